/*
 * Gives each test process a private ODBC configuration directory and lets a TempOdbcConfig fill
 * its odbcinst.ini and odbc.ini with sections. process_dir creates the directory and sets the
 * environment variables during static initialization, before main. Each TempOdbcConfig then saves
 * and repoints ODBCSYSINI and ODBCINI, keeps its sections in memory, and rewrites the whole file
 * after every set. After each write, a throwaway private-profile write empties the installer
 * library's cache. The destructor empties both files and restores the saved variables.
 */
#include "odbc_config.h"

#include <odbcinst.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qdtest {
namespace {
// Records whether the variable was set at all, so restore_env can tell "unset" apart from "set to
// empty".
std::pair<bool, std::string> save_env(const char* name) {
    const char* v = std::getenv(name);
    return {v != nullptr, v ? v : ""};
}

void restore_env(const char* name, const std::pair<bool, std::string>& old) {
    if (old.first)
        setenv(name, old.second.c_str(), 1);
    else
        unsetenv(name);
}

// The installer library keeps what it read in a cache that only a write empties: without
// this, a changed file would go unnoticed by the driver for the rest of the process.
void flush_installer_cache(const std::string& dir) {
    // The write goes to a separate flush.ini in the same directory, leaving the test's own files
    // untouched.
    SQLWritePrivateProfileString("qdtest", "flush", "1", (dir + "/flush.ini").c_str());
}
}  // namespace

// mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string, and the
// modified pattern is the returned path.
std::string make_temp_dir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Errors land in ec and are dropped, so removing a missing path does nothing and never throws.
void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

namespace {
// The installer library reads ODBCSYSINI once per process, so the directory is one per
// process, set before main and emptied again by each configuration when it ends.
struct ProcessDir {
    std::string path = make_temp_dir("qd-odbc-");
    ProcessDir() {
        // Each file is created or truncated to empty; the temporary stream closes at the end of
        // its statement.
        for (const char* name : {"/odbcinst.ini", "/odbc.ini"}) std::ofstream(path + name, std::ios::trunc);
        setenv("ODBCSYSINI", path.c_str(), 1);
        setenv("ODBCINI", (path + "/odbc.ini").c_str(), 1);
    }
    ~ProcessDir() { remove_tree(path); }
};
ProcessDir& process_dir() {
    static ProcessDir dir;
    return dir;
}
// Initializing this namespace-scope constant calls process_dir during static initialization, so
// the variables are set before main and before any test code runs.
const bool latched_before_main = (process_dir(), true);
}  // namespace

// dir_ is the shared process directory. Writing both files from the still-empty sections clears
// anything an earlier configuration left behind.
TempOdbcConfig::TempOdbcConfig() : dir_(process_dir().path) {
    (void)latched_before_main;
    old_sysini_ = save_env("ODBCSYSINI");
    old_ini_ = save_env("ODBCINI");
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", odbc_ini().c_str(), 1);
    write(odbcinst_ini(), odbcinst_);
    write(odbc_ini(), odbc_);
}

// The files are emptied rather than deleted, because the directory serves every later
// configuration in the process.
TempOdbcConfig::~TempOdbcConfig() {
    write(odbcinst_ini(), {});
    write(odbc_ini(), {});
    restore_env("ODBCSYSINI", old_sysini_);
    restore_env("ODBCINI", old_ini_);
}

void TempOdbcConfig::add_driver(const std::string& name, const std::string& library) {
    set("ODBCINST.INI", name, "Driver", library);
}

// Driver is set first, so it is the first key of the section. The other keys follow in the given
// order, and each set rewrites the file.
void TempOdbcConfig::add_dsn(const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& keys,
                             const std::string& driver) {
    set("ODBC.INI", name, "Driver", driver);
    for (auto& [k, v] : keys) set("ODBC.INI", name, k, v);
}

TempOdbcConfig::Sections& TempOdbcConfig::sections_of(const std::string& file) {
    // Any name other than ODBCINST.INI, compared without regard to case, selects odbc.ini.
    return strcasecmp(file.c_str(), "ODBCINST.INI") == 0 ? odbcinst_ : odbc_;
}

// Linear searches keep sections and keys in first-insertion order. A repeated key replaces its
// value in place: setting Server twice leaves one Server line holding the second value.
void TempOdbcConfig::set(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value) {
    Sections& sections = sections_of(file);
    auto s = sections.begin();
    while (s != sections.end() && s->first != section) ++s;
    if (s == sections.end()) {
        sections.push_back({section, {}});
        s = sections.end() - 1;
    }
    auto k = s->second.begin();
    while (k != s->second.end() && k->first != key) ++k;
    if (k == s->second.end())
        s->second.push_back({key, value});
    else
        k->second = value;
    // The target path follows from which member sections_of returned, compared by address.
    write(&sections == &odbcinst_ ? odbcinst_ini() : odbc_ini(), sections);
}

void TempOdbcConfig::write(const std::string& path, const Sections& sections) {
    std::ofstream out(path, std::ios::trunc);
    for (auto& [name, keys] : sections) {
        out << "[" << name << "]\n";
        for (auto& [k, v] : keys) out << k << " = " << v << "\n";
        out << "\n";
    }
    // The stream is closed before the flush so its bytes have reached the file when the library
    // reads it again.
    out.close();
    flush_installer_cache(dir_);
}

}  // namespace qdtest
