// A temporary ODBC configuration for one test: odbcinst.ini and odbc.ini in a temporary
// directory, with ODBCSYSINI and ODBCINI pointing at it. unixODBC reads ODBCSYSINI only
// once per process, so a program that links this file gets one such directory before main
// (empty files: tests never see the machine's own configuration), and each TempOdbcConfig
// fills the files while it lives and empties them when it ends. One at a time.
//
//     qdtest::TempOdbcConfig config;
//     config.add_driver("QD6 Test", QD_DRIVER_LIBRARY);
//     config.add_dsn("Sales", {{"Server", "127.0.0.1"}, {"ServerPort", "9999"}});
//     config.set("ODBCINST.INI", "QD6ODBC", "DefaultPassword", "OTHER");
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qdtest {

// Makes a fresh directory in the system temporary directory and returns its path.
std::string make_temp_dir(const std::string& prefix);
// Removes a directory tree made by make_temp_dir.
void remove_tree(const std::string& path);

class TempOdbcConfig {
  public:
    TempOdbcConfig();
    ~TempOdbcConfig();
    TempOdbcConfig(const TempOdbcConfig&) = delete;
    TempOdbcConfig& operator=(const TempOdbcConfig&) = delete;

    const std::string& dir() const { return dir_; }
    std::string odbcinst_ini() const { return dir_ + "/odbcinst.ini"; }
    std::string odbc_ini() const { return dir_ + "/odbc.ini"; }

    // Registers a driver section in odbcinst.ini.
    void add_driver(const std::string& name, const std::string& library);
    // Adds a data source section to odbc.ini with these keys, in order.
    void add_dsn(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys,
                 const std::string& driver = "QD6 Test");
    // Sets one key of a section in "ODBC.INI" or "ODBCINST.INI" (the files are rewritten).
    void set(const std::string& file, const std::string& section, const std::string& key,
             const std::string& value);

  private:
    using Sections = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
    void write(const std::string& path, const Sections& sections);
    Sections& sections_of(const std::string& file);

    std::string dir_;
    Sections odbcinst_, odbc_;
    std::pair<bool, std::string> old_sysini_, old_ini_;
};

}  // namespace qdtest
