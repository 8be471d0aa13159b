// ConfigDSN, the SAVEFILE path and the setup library's properties against a project-local
// odbc.ini, through unixODBC's real installer library. A scripted toolkit stands in for the
// user where a window is given; tests/e2e/setup_dialogs.sh does the same with GTK on a
// virtual display.
#include <gtest/gtest.h>
#include <odbcinstext.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/core.h"
#include "odbc_config.h"
#include "scripted_peer.h"
#include "setup/dialogs.h"
#include "setup/file_dsn.h"

namespace {
using Keys = std::map<std::string, std::string>;
using Ini = std::map<std::string, Keys>;

// Strips spaces and tabs from both ends and a carriage return from the end only; " a = b\r" gives
// "a = b", and an all-blank line gives "".
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads an odbc.ini into section, key and value; lines starting with # or ; are skipped, lines
// without = are ignored, and a repeated key keeps its last value.
Ini read_ini(const std::string& path) {
    Ini ini;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Without a closing bracket the rest of the line becomes the section name.
            section = line.substr(1, line.find(']') - 1);
            // Touching the section creates it even with no keys, so an empty section still counts
            // when two Ini maps are compared.
            ini[section];
        } else if (size_t eq = line.find('='); eq != std::string::npos) {
            // Keys before any section land under the empty name; keys are case-sensitive, so
            // "Server Port" and "ServerPort" stay separate.
            ini[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        }
    }
    return ini;
}

// Builds an ODBC attribute list: every entry ends in a NUL and one more NUL closes the list, so an
// empty vector yields a list whose first entry is already empty.
std::string attribute_list(const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& e : entries) list += e + '\0';
    return list + '\0';
}

// The installer's errors as "code: message", oldest first (the installer's own come before ours).
std::vector<std::string> installer_errors() {
    std::vector<std::string> out;
    // The installer keeps error records numbered 1 to 8; reading stops at the first number that
    // returns no record.
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char message[512] = "";
        WORD length = 0;
        if (!SQL_SUCCEEDED(SQLInstallerError(i, &code, message, sizeof message, &length))) break;
        out.push_back(std::to_string(code) + ": " + message);
    }
    return out;
}
// The driver's error: the last one.
std::string installer_error() {
    std::vector<std::string> all = installer_errors();
    return all.empty() ? "" : all.back();
}

// The user in front of the dialog: what was shown, what is typed, which button is pressed.
struct User {
    int press = IDOK;  // IDOK, IDCANCEL, or -1: no dialog can be shown
    // Control id and text pairs, typed in this order after the shown values are recorded.
    std::vector<std::pair<int, std::string>> typing;
    bool toggle_encryption = false;
    // Counts the dialogs actually run, so a test can prove none was shown.
    int shown = 0;
    int template_id = 0;
    // Each edit control's text as the driver filled it, before any typing.
    std::map<int, std::string> seen;
    // The encryption box's state before toggle_encryption is applied.
    bool seen_checked = false;
    std::vector<std::string> warnings;
};
// The toolkit callbacks take no user data, so they reach the current test's User through this
// pointer, set in SetUp and cleared in TearDown.
User* user = nullptr;

// Acts out one dialog: returns -1 when press is negative, otherwise records what was shown, types,
// may flip the box, and ends through setup_dialog_proc, so the driver's own button handling
// decides the result.
int scripted_run(DialogModel& dialog) {
    if (user->press < 0) return -1;
    ++user->shown;
    user->template_id = dialog.layout->id;
    // Controls missing from the layout are skipped, so seen holds only the edits the template has.
    for (int c = FIRST_EDIT; c < FIRST_EDIT + EDIT_COUNT; ++c)
        if (DialogEdit* e = dialog_edit(dialog, c)) user->seen[c] = e->text;
    user->seen_checked = dialog.encryption_checked;
    for (auto& [control, text] : user->typing) dialog_set_text(dialog, control, text);
    if (user->toggle_encryption) dialog.encryption_checked = !dialog.encryption_checked;
    // OK is only pressed while the driver leaves it enabled; otherwise the dialog is cancelled.
    if (user->press == IDOK && dialog.ok_enabled) return setup_dialog_proc(dialog, DIALOG_COMMAND_OK, IDOK);
    return setup_dialog_proc(dialog, DIALOG_COMMAND_CANCEL, IDCANCEL);
}

// Records the warning text, ignores the first argument, and returns true.
bool scripted_warn(const char*, const char* text) {
    user->warnings.push_back(text);
    return true;
}

int window_stand_in;  // a window handle is only ever compared with null
// Tests pass this handle when a dialog may run and nullptr when none may.
HWND const window = reinterpret_cast<HWND>(&window_stand_in);

struct Setup : ::testing::Test {
    qdtest::TempOdbcConfig config;
    User person;
    DialogToolkit former{};
    void SetUp() override {
        // The built library is both the driver and its Setup library, so the installer can load
        // ConfigDSN from it in ThroughSQLConfigDataSource.
        config.add_driver("QD6 Test", QD_DRIVER_LIBRARY);
        config.set("ODBCINST.INI", "QD6 Test", "Setup", QD_DRIVER_LIBRARY);
        user = &person;
        // The toolkit in place before the test is kept and restored in TearDown.
        former = set_dialog_toolkit({scripted_run, scripted_warn});
        SQLValidDSN("clear");  // empties the installer's error list
    }
    void TearDown() override {
        set_dialog_toolkit(former);
        user = nullptr;
        // Every block the driver allocated during the test must be freed by its end.
        EXPECT_EQ(heap_live_blocks(), 0);
    }
    BOOL config_dsn(HWND w, WORD request, const std::vector<std::string>& entries) {
        const std::string list = attribute_list(entries);
        return ConfigDSN(w, request, "QD6 Test", list.c_str());
    }
    // Rereads the file on each call, so the result shows what is on disk at that moment.
    Ini ini() { return read_ini(config.odbc_ini()); }
};

TEST_F(Setup, RequestsWithoutAWindow) {
    // With a null window no dialog runs. A later DSN=a=b is refused although DSN=Sales came first,
    // and a 32-character name fails instead of being cut to 31.
    struct Case {
        const char* what;
        WORD request;
        std::vector<std::string> entries;
        BOOL result;
        Ini expected;
        const char* error;  // the start of the installer's error
    } cases[] = {
        {"remove", ODBC_REMOVE_DSN, {"DSN=Sales"}, 1, Ini{{"Other", {{"Driver", "QD6 Test"}}}}, ""},
        {"remove without a name", ODBC_REMOVE_DSN, {"Server=x"}, 0, {}, "9: No data source name"},
        {"add writes only what was given",
         ODBC_ADD_DSN,
         {"DSN=New", "Server=h1"},
         1,
         Ini{{"New", {{"Driver", "QD6 Test"}, {"Server", "h1"}}}},
         ""},
        {"add without a name", ODBC_ADD_DSN, {"Server=h1"}, 0, {}, "9: No data source name"},
        {"a name of 31 characters",
         ODBC_ADD_DSN,
         {"DSN=" + std::string(31, 'n')},
         1,
         Ini{{std::string(31, 'n'), {{"Driver", "QD6 Test"}}}},
         ""},
        {"a name of 32 characters is never cut",
         ODBC_ADD_DSN,
         {"DSN=" + std::string(32, 'n')},
         0,
         {},
         "9: Data source name longer than 31 characters"},
        {"removing a long name removes no other",
         ODBC_REMOVE_DSN,
         {"DSN=Sales" + std::string(30, 'x')},
         0,
         {},
         "9: Data source name longer than 31"},
        {"a bracket", ODBC_ADD_DSN, {"DSN=a]b"}, 0, {}, "9: Data source name contains"},
        {"an equals sign", ODBC_CONFIG_DSN, {"DSN=Sales", "DSN=a=b"}, 0, {}, "9: Data source name contains"},
        {"a semicolon", ODBC_ADD_DSN, {"DSN=a;b"}, 0, {}, "9: Data source name contains"},
        {"a line break in a value",
         ODBC_ADD_DSN,
         {"DSN=New", "Server=h\n[Other]"},
         0,
         {},
         "8: The data source \"New\" cannot be written: Value contains a line break"},
        {"the installer refuses the name", ODBC_ADD_DSN, {"DSN=a(b"}, 0, {}, "18: The data source \"a(b\""},
    };
    for (const Case& c : cases) {
        config.add_dsn("Sales", {{"Server", "s"}});
        config.add_dsn("Other", {});
        config.set("ODBC.INI", "Sales", "Driver", "QD6 Test");
        // The configuration is written afresh for each case; only what a case names changes.
        Ini before = ini();
        // Emptied per case, so the last error comes from this case only.
        SQLValidDSN("clear");
        EXPECT_EQ(config_dsn(nullptr, c.request, c.entries), c.result) << c.what;
        Ini after = ini();
        Ini expected = before;
        // A successful removal drops Sales; each section named in expected then replaces the whole
        // section, and a failing case names none, so its file must be unchanged.
        if (c.request == ODBC_REMOVE_DSN && c.result) expected.erase("Sales");
        for (auto& [name, keys] : c.expected) expected[name] = keys;
        EXPECT_EQ(after, expected) << c.what;
        // Compares only a prefix; an empty expected error matches anything, so successful cases do
        // not check the error list.
        EXPECT_EQ(installer_error().substr(0, std::strlen(c.error)), c.error) << c.what;
        EXPECT_TRUE(person.warnings.empty()) << c.what;
    }
    EXPECT_EQ(person.shown, 0);
}

TEST_F(Setup, AStoredPasswordHidesTheUsersFileFromOthers) {
    const std::string file = config.odbc_ini();
    struct stat st {};
    // The file starts readable by others so that narrowing it is visible.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(config_dsn(nullptr, ODBC_ADD_DSN, {"DSN=Open", "Server=h1"}));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "no password, nothing to hide";
    // A Password key narrows the file to owner read and write.
    EXPECT_TRUE(config_dsn(nullptr, ODBC_ADD_DSN, {"DSN=Kept", "Password=pw"}));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ini()["Kept"]["Password"], "pw");
}

TEST_F(Setup, ChangingKeepsWhatWasNotGiven) {
    config.add_dsn("Sales", {{"Server", "s"}, {"Database", "d"}, {"Server Port", "5"}, {"Trace", "Yes"}});
    // "Server Port", spelled with a space, gives way to ServerPort; Database and Trace, absent
    // from the list, keep their values, and map comparison ignores key order.
    EXPECT_TRUE(config_dsn(nullptr, ODBC_CONFIG_DSN, {"DSN=Sales", "ServerPort=7", "Description=new"}));
    EXPECT_EQ(ini()["Sales"], (Keys{{"Driver", "QD6 Test"},
                                    {"Server", "s"},
                                    {"Database", "d"},
                                    {"Trace", "Yes"},
                                    {"ServerPort", "7"},
                                    {"Description", "new"}}));
}

// The dialog has no field for these, so an accepted dialog must not blank what a list stored.
TEST_F(Setup, KeysOutsideTheDialogAreWrittenWhenNamedAndKeptOtherwise) {
    // Keys are matched without regard to case and stored in the driver's spelling: charset is
    // written as Charset.
    EXPECT_TRUE(
        config_dsn(nullptr, ODBC_ADD_DSN,
                   {"DSN=Wide", "Server=s", "charset=UTF-8", "TrimTrailingBlanks=Yes", "Pipeline=64"}));
    EXPECT_EQ(ini()["Wide"], (Keys{{"Driver", "QD6 Test"},
                                   {"Server", "s"},
                                   {"Charset", "UTF-8"},
                                   {"TrimTrailingBlanks", "Yes"},
                                   {"Pipeline", "64"}}));
    person.typing = {{CONTROL_SERVER, "s2"}};
    // The dialog changes only Server; Pipeline from the list replaces the stored 64, and the two
    // keys named nowhere keep their values.
    ASSERT_TRUE(config_dsn(window, ODBC_CONFIG_DSN, {"DSN=Wide", "Pipeline=8"})) << installer_error();
    const Keys after = ini()["Wide"];
    EXPECT_EQ(after.at("Server"), "s2");
    EXPECT_EQ(after.at("Charset"), "UTF-8");
    EXPECT_EQ(after.at("TrimTrailingBlanks"), "Yes");
    EXPECT_EQ(after.at("Pipeline"), "8");
}

TEST_F(Setup, AttributeListEndsAtItsEmptyEntry) {
    // The empty entry after DSN=Sales ends the list, so Server=evil is never read.
    const char list[] = "DSN=Sales\0\0Server=evil\0";
    EXPECT_TRUE(ConfigDSN(nullptr, ODBC_ADD_DSN, "QD6 Test", list));
    EXPECT_EQ(ini()["Sales"], (Keys{{"Driver", "QD6 Test"}}));
    // A null attribute list fails instead of adding anything.
    EXPECT_FALSE(ConfigDSN(nullptr, ODBC_ADD_DSN, "QD6 Test", nullptr));
}

TEST_F(Setup, DialogShowsTheEntriesAndWritesEveryField) {
    config.add_dsn("Sales", {{"Server", "s"},
                             {"Server Port", "5"},
                             {"Local Port", "6"},
                             {"Database", "d"},
                             {"UID", "u"},
                             {"Password", "p"},
                             {"Description", "desc"},
                             {"Trace", "Yes"}});
    // Typing an empty UID writes UID as empty instead of keeping u.
    person.typing = {{CONTROL_UID, ""}, {CONTROL_SERVER, "s2"}};
    // The list's own values win over the entries.
    ASSERT_TRUE(config_dsn(window, ODBC_CONFIG_DSN, {"DSN=Sales", "Database=fromlist"})) << installer_error();
    EXPECT_EQ(person.template_id, DIALOG_DATA_SOURCE);
    EXPECT_EQ(person.seen, (std::map<int, std::string>{{CONTROL_NAME, "Sales"},
                                                       {CONTROL_DESCRIPTION, "desc"},
                                                       {CONTROL_DATABASE, "fromlist"},
                                                       {CONTROL_UID, "u"},
                                                       {CONTROL_PASSWORD, "p"},
                                                       {CONTROL_SERVER, "s"},
                                                       {CONTROL_SERVERPORT, "5"},
                                                       {CONTROL_LOCALPORT, "6"}}));
    // No Encryption entry: the box starts checked.
    EXPECT_TRUE(person.seen_checked);
    // The spaced keys are rewritten as ServerPort and LocalPort, Trace is kept, and the checked
    // box writes Encryption=Yes.
    EXPECT_EQ(ini()["Sales"], (Keys{{"Driver", "QD6 Test"},
                                    {"Trace", "Yes"},
                                    {"Database", "fromlist"},
                                    {"Description", "desc"},
                                    {"UID", ""},
                                    {"Password", "p"},
                                    {"Server", "s2"},
                                    {"ServerPort", "5"},
                                    {"LocalPort", "6"},
                                    {"Encryption", "Yes"}}));
}

TEST_F(Setup, RenamingInTheDialog) {
    // Each case renames Sales through the dialog; std::map lists sections sorted, so Other comes
    // first, and the typed section must carry Server, Database and Encryption across.
    struct Case {
        const char* what;
        WORD request;
        const char* typed;
        std::vector<std::string> sections;
        const char* pipeline;  // a key no dialog shows, kept by a rename
    } cases[] = {
        {"configure renames", ODBC_CONFIG_DSN, "Sales2", {"Other", "Sales2"}, "64"},
        {"a change of case removes nothing", ODBC_CONFIG_DSN, "SALES", {"Other", "SALES"}, "64"},
        // The listed name may belong to an unrelated data source: adding never removes it.
        {"add keeps the listed one", ODBC_ADD_DSN, "Sales2", {"Other", "Sales", "Sales2"}, ""},
    };
    for (const Case& c : cases) {
        config.add_dsn("Sales",
                       {{"Server", "s"}, {"Database", "d"}, {"Encryption", "No"}, {"Pipeline", "64"}});
        config.add_dsn("Other", {{"Server", "o"}});
        person.typing = {{CONTROL_NAME, c.typed}};
        ASSERT_TRUE(config_dsn(window, c.request, {"DSN=Sales"})) << c.what << installer_error();
        Ini after = ini();
        std::vector<std::string> sections;
        // Sections are gathered before the lookups below, since operator[] on after adds a missing
        // name.
        for (auto& [name, keys] : after) sections.push_back(name);
        EXPECT_EQ(sections, c.sections) << c.what;
        EXPECT_EQ(after[c.typed]["Server"], "s") << c.what;
        EXPECT_EQ(after[c.typed]["Database"], "d") << c.what;
        EXPECT_EQ(after[c.typed]["Encryption"], "No") << c.what;
        // operator[] yields "" for an absent key, so the add case passes when Pipeline is left out
        // of the new section or written empty.
        EXPECT_EQ(after[c.typed]["Pipeline"], c.pipeline) << c.what;
        EXPECT_EQ(after["Other"]["Server"], "o") << c.what;
    }
}

TEST_F(Setup, DialogEndingsThatWriteNothing) {
    // Each case is an ADD with a window that must fail and leave the file as before: cancel gives
    // code 16, an unshowable dialog 11, OK with no name 9, a name refused by the installer 18, one
    // containing a bracket 8.
    struct Case {
        const char* what;
        int press;
        std::vector<std::string> entries;
        std::vector<std::pair<int, std::string>> typing;
        const char* error;
    } cases[] = {
        {"cancel", IDCANCEL, {"DSN=Sales"}, {{CONTROL_SERVER, "changed"}}, "16: "},
        {"no dialog can be shown", -1, {"DSN=Sales"}, {}, "11: The setup dialog could not be shown"},
        {"OK at once with no name", IDOK, {}, {}, "9: No data source name"},
        {"a name the installer refuses", IDOK, {"DSN=Sales"}, {{CONTROL_NAME, "a(b"}}, "18: "},
        {"a name that would corrupt odbc.ini", IDOK, {"DSN=Sales"}, {{CONTROL_NAME, "a]b"}}, "8: "},
    };
    config.add_dsn("Sales", {{"Server", "s"}});
    const Ini before = ini();
    for (const Case& c : cases) {
        person.press = c.press;
        person.typing = c.typing;
        // Warnings are cleared before each case, so the count checked after the loop comes from
        // the last case.
        person.warnings.clear();
        SQLValidDSN("clear");
        EXPECT_FALSE(config_dsn(window, ODBC_ADD_DSN, c.entries)) << c.what;
        EXPECT_EQ(ini(), before) << c.what;
        EXPECT_EQ(installer_error().substr(0, std::strlen(c.error)), c.error) << c.what;
    }
    // Only the refused names were worth a warning box, each naming the data source.
    ASSERT_EQ(person.warnings.size(), 1u);
    EXPECT_NE(person.warnings[0].find("a]b"), std::string::npos) << person.warnings[0];
}

TEST_F(Setup, RefusedRegistrationWarnsOnlyWithAWindow) {
    // The list names no DSN, so the typed a(b is the name handed on.
    person.typing = {{CONTROL_NAME, "a(b"}};
    EXPECT_FALSE(config_dsn(window, ODBC_ADD_DSN, {"Server=s"}));
    ASSERT_EQ(person.warnings.size(), 1u);
    EXPECT_EQ(person.warnings[0], "The data source \"a(b\" could not be registered with the ODBC installer.");
    person.warnings.clear();
    // The same name from the list alone, without a window, fails with no warning.
    EXPECT_FALSE(config_dsn(nullptr, ODBC_ADD_DSN, {"DSN=a(b", "Server=s"}));
    EXPECT_TRUE(person.warnings.empty());
    // No section was ever written, so the file holds nothing.
    EXPECT_EQ(ini(), Ini{});
}

TEST_F(Setup, NewDataSourceStartsEncrypted) {
    struct Case {
        std::vector<std::string> entries;
        bool checked;
    } cases[] = {{{}, true}, {{"Encryption=No"}, false}};
    for (const Case& c : cases) {
        // Cancelling ends each dialog; only the box state seen when it opened matters here, not
        // the return.
        person.press = IDCANCEL;
        config_dsn(window, ODBC_ADD_DSN, c.entries);
        EXPECT_EQ(person.seen_checked, c.checked);
    }
    person.press = IDOK;
    person.typing = {{CONTROL_NAME, "Fresh"}, {CONTROL_SERVER, "h"}};
    ASSERT_TRUE(config_dsn(window, ODBC_ADD_DSN, {}));
    EXPECT_EQ(ini()["Fresh"]["Encryption"], "Yes");
    EXPECT_EQ(ini()["Fresh"]["Server"], "h");
    // operator[] gives "" for an absent key, so this holds whether Database was written empty or
    // left out.
    EXPECT_EQ(ini()["Fresh"]["Database"], "");
}

TEST_F(Setup, RealToolkitWithoutADisplayShowsNothing) {
    // The GTK toolkit replaces the scripted one; TearDown restores the scripted toolkit's
    // predecessor.
    set_dialog_toolkit(gtk_dialog_toolkit);
    const char* display = std::getenv("DISPLAY");
    // DISPLAY is copied before unsetenv, which may invalidate the pointer getenv returned.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    config.add_dsn("Sales", {{"Server", "s"}});
    const Ini before = ini();
    // With neither display variable set the dialog cannot be shown, so the call fails with code 11
    // and writes nothing.
    EXPECT_FALSE(config_dsn(window, ODBC_CONFIG_DSN, {"DSN=Sales"}));
    EXPECT_EQ(installer_error().substr(0, 3), "11:");
    EXPECT_EQ(ini(), before);
    // Only DISPLAY is put back, and only when it was set.
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

// Through the installer library as an application reaches it: the Setup entry names the built
// library, which the installer loads on its own.
TEST_F(Setup, ThroughSQLConfigDataSource) {
    // Without DISPLAY the window case below cannot show a dialog.
    unsetenv("DISPLAY");
    auto configure = [](WORD request, const std::vector<std::string>& entries, HWND w = nullptr) {
        const std::string list = attribute_list(entries);
        // SQLConfigDataSource loads the Setup library named in odbcinst.ini and calls its
        // ConfigDSN.
        return SQLConfigDataSource(w, request, "QD6 Test", list.c_str());
    };
    ASSERT_TRUE(configure(ODBC_ADD_DSN, {"DSN=x", "Server=127.0.0.1", "ServerPort=9", "Database=sample"}))
        << installer_error();
    EXPECT_EQ(
        ini()["x"],
        (Keys{{"Driver", "QD6 Test"}, {"Server", "127.0.0.1"}, {"ServerPort", "9"}, {"Database", "sample"}}));
    ASSERT_TRUE(configure(ODBC_CONFIG_DSN, {"DSN=x", "ServerPort=10"}));
    EXPECT_EQ(ini()["x"]["ServerPort"], "10");
    EXPECT_EQ(ini()["x"]["Database"], "sample");

    // A 40-character name is refused with the same message ConfigDSN gives when called directly.
    EXPECT_FALSE(configure(ODBC_ADD_DSN, {"DSN=" + std::string(40, 'y')}));
    EXPECT_EQ(installer_error(), "9: Data source name longer than 31 characters");
    // A window but no display: nothing shown, nothing written, and the installer says why.
    EXPECT_FALSE(configure(ODBC_CONFIG_DSN, {"DSN=x", "ServerPort=11"}, window));
    EXPECT_EQ(installer_error().substr(0, 3), "11:");
    EXPECT_EQ(ini()["x"]["ServerPort"], "10");

    ASSERT_TRUE(configure(ODBC_REMOVE_DSN, {"DSN=x"}));
    EXPECT_EQ(ini().count("x"), 0u);
    // Removing with an empty list has no name and fails.
    EXPECT_FALSE(configure(ODBC_REMOVE_DSN, {}));
}

// unixODBC's data-source editors ask the setup library for its keys.
TEST_F(Setup, PropertiesForTheInstallersEditors) {
    // The installer fills a list linked through pNext, one node per key; no key may appear twice.
    HODBCINSTPROPERTY first = nullptr;
    char driver[] = "QD6 Test";
    ASSERT_EQ(ODBCINSTConstructProperties(driver, &first), ODBCINST_SUCCESS) << installer_error();
    std::map<std::string, int> types;
    std::map<std::string, std::string> values;
    std::vector<std::string> choices;
    for (HODBCINSTPROPERTY p = first; p; p = p->pNext) {
        EXPECT_EQ(types.count(p->szName), 0u) << "twice: " << p->szName;
        types[p->szName] = p->nPromptType;
        values[p->szName] = p->szValue;
        // aPromptData is a null-terminated array of the list box's choices.
        if (std::string(p->szName) == "Encryption" && p->aPromptData)
            for (char** c = p->aPromptData; *c; ++c) choices.push_back(*c);
    }
    for (const char* key : {"Server", "ServerPort", "LocalPort", "Database", "UID", "Description"})
        EXPECT_EQ(types[key], ODBCINST_PROMPTTYPE_TEXTEDIT) << key;
    EXPECT_EQ(types["Password"], ODBCINST_PROMPTTYPE_TEXTEDIT_PASSWORD);
    EXPECT_EQ(types["Encryption"], ODBCINST_PROMPTTYPE_LISTBOX);
    EXPECT_EQ(types["TrimTrailingBlanks"], ODBCINST_PROMPTTYPE_LISTBOX);
    EXPECT_EQ(types["Charset"], ODBCINST_PROMPTTYPE_TEXTEDIT);
    EXPECT_EQ(types["Pipeline"], ODBCINST_PROMPTTYPE_TEXTEDIT);
    EXPECT_EQ(values["Encryption"], "Yes");
    EXPECT_EQ(choices, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(ODBCINSTDestructProperties(&first), ODBCINST_SUCCESS);
}

// SQLDriverConnect with SAVEFILE, on the driver's own handles.
struct SaveFile : Setup {
    // The handles come from the driver itself, with no driver manager between, so conn() can reach
    // its state.
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    std::string dir = qdtest::make_temp_dir("qd-filedsn-");
    void SetUp() override {
        Setup::SetUp();
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        // ODBC requires the version attribute on the environment before a connection is allocated
        // on it.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    }
    void TearDown() override {
        // Disconnects before freeing, and frees the connection before its environment.
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        qdtest::remove_tree(dir);
        Setup::TearDown();
    }
    // Connects with NOPROMPT into a 520-byte buffer filled with '#', offering only size bytes, so
    // a write past size shows up.
    SQLRETURN connect(HWND w, std::string text, std::string* out = nullptr, SQLSMALLINT size = 512) {
        char buf[520];
        std::memset(buf, '#', sizeof buf);
        SQLSMALLINT length = -1;
        SQLRETURN rc = SQLDriverConnect(dbc, w, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                        reinterpret_cast<SQLCHAR*>(buf), size, &length, SQL_DRIVER_NOPROMPT);
        EXPECT_EQ(buf[size], '#') << "written past the buffer";
        // strnlen caps the copy at size in case no terminator was written.
        if (out) *out = std::string(buf, strnlen(buf, size));
        if (SQL_SUCCEEDED(rc)) {
            // On success the reported length is the full answer's: equal to what reached the
            // buffer, or larger when the answer was cut.
            EXPECT_GE(length, static_cast<SQLSMALLINT>(strnlen(buf, size)));
        }
        return rc;
    }
    ConnHandle* conn() const { return static_cast<ConnHandle*>(dbc); }
};

TEST_F(SaveFile, NewFileDataSource) {
    const std::string file = dir + "/new.dsn";
    std::string out;
    // Without FILEDSN the dialog opens with the file's base name as its name and that name minus
    // .dsn as Database.
    ASSERT_EQ(connect(window, "DRIVER={QD};SAVEFILE=" + file, &out), SQL_SUCCESS)
        << qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(person.template_id, DIALOG_FILE_DATA_SOURCE);
    EXPECT_EQ(person.seen[CONTROL_NAME], "new.dsn");
    EXPECT_EQ(person.seen[CONTROL_DATABASE], "new");
    EXPECT_TRUE(person.seen_checked);
    // The answer keeps DRIVER first, adds the dialog's keys and ends with SAVEFILE.
    EXPECT_EQ(out, "DRIVER={QD};Encryption=Yes;Database=new;SAVEFILE=" + file + ";");
    // A file dialog leaves the connection driver-only, with no data source name.
    EXPECT_EQ(conn()->connection_state, CONN_DRIVER_ONLY);
    EXPECT_EQ(conn()->data_source_name, nullptr);
}

TEST_F(SaveFile, WhatTheUserTypesIsAnswered) {
    const std::string file = dir + "/typed.dsn";
    person.typing = {
        {CONTROL_SERVER, "h"}, {CONTROL_UID, "bob"}, {CONTROL_PASSWORD, "pw"}, {CONTROL_SERVERPORT, "9"}};
    person.toggle_encryption = true;
    std::string out;
    // PWD is no key of the dialog; UID from the string is.
    ASSERT_EQ(connect(window, "SAVEFILE=" + file + ";PWD=secret;uid=al;LocalPort=0", &out), SQL_SUCCESS);
    // The lowercase uid from the string fills the UID field, PWD does not fill the password field,
    // and LocalPort=0 shows unchanged.
    EXPECT_EQ(person.seen[CONTROL_UID], "al");
    EXPECT_EQ(person.seen[CONTROL_PASSWORD], "");
    EXPECT_EQ(person.seen[CONTROL_LOCALPORT], "0");
    // The toggled box writes Encryption=No, typed values replace shown ones, and PWD=secret from
    // the string does not appear.
    EXPECT_EQ(out,
              "Encryption=No;LocalPort=0;ServerPort=9;Server=h;Database=typed;Password=pw;UID=bob;SAVEFILE=" +
                  file + ";");
}

TEST_F(SaveFile, TypedSeparatorNeverAddsKeysToTheAnswer) {
    const std::string file = dir + "/sep.dsn";
    // A semicolon in a typed value would split the answer into a further SERVER key; such a value
    // fails with IM008 instead.
    person.typing = {{CONTROL_SERVER, "h"}, {CONTROL_PASSWORD, "pw;SERVER=elsewhere"}};
    std::string out = "untouched";
    EXPECT_EQ(connect(window, "SAVEFILE=" + file, &out), SQL_ERROR);
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc).substr(0, 5), "IM008");
    EXPECT_EQ(out.find("elsewhere"), std::string::npos);
    // The failure leaves the connection out of the driver-only state.
    EXPECT_NE(conn()->connection_state, CONN_DRIVER_ONLY);
}

TEST_F(SaveFile, ExistingFileFillsTheDialog) {
    const std::string file = dir + "/old.dsn";
    // The file has Encryption=No, so the box opens unchecked; its values fill fields the string
    // does not give.
    std::ofstream(file) << "[ODBC]\nDRIVER=QD6 Test\nDatabase=fromfile\nServer=filehost\nUID=fileuser\n"
                           "Password=filepw\nServerPort=1\nEncryption=No\n";
    std::string out;
    person.press = IDOK;
    ASSERT_EQ(connect(window, "FILEDSN=" + file + ";SAVEFILE=" + file + ";SERVER=stringhost", &out),
              SQL_SUCCESS);
    EXPECT_EQ(person.seen[CONTROL_NAME], "old.dsn");
    EXPECT_EQ(person.seen[CONTROL_DATABASE], "fromfile");
    // SERVER in the string wins over Server in the file.
    EXPECT_EQ(person.seen[CONTROL_SERVER], "stringhost");
    EXPECT_EQ(person.seen[CONTROL_UID], "fileuser");
    EXPECT_EQ(person.seen[CONTROL_PASSWORD], "filepw");
    EXPECT_EQ(person.seen[CONTROL_SERVERPORT], "1");
    EXPECT_FALSE(person.seen_checked);
    // DRIVER from the file is not echoed; FILEDSN and SAVEFILE from the string close the answer in
    // their order.
    EXPECT_EQ(out,
              "Encryption=No;ServerPort=1;Server=stringhost;Database=fromfile;Password=filepw;UID=fileuser;"
              "FILEDSN=" +
                  file + ";SAVEFILE=" + file + ";");
}

TEST_F(SaveFile, CancelFailureAndTruncation) {
    const std::string text = "DRIVER={QD};SAVEFILE=C:\\dsn\\new.dsn";
    person.press = IDCANCEL;
    // Cancel returns SQL_NO_DATA and leaves the connection unconnected.
    EXPECT_EQ(connect(window, text), SQL_NO_DATA);
    EXPECT_EQ(conn()->connection_state, CONN_NOT_CONNECTED);

    SQLINTEGER native = 0;
    // A null window cannot show the dialog, so the call fails with IM008 and native error -1, and
    // shown stays 1.
    EXPECT_EQ(connect(nullptr, text), SQL_ERROR);
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc, &native),
              "IM008 [Kelo Software][QD6 ODBC Driver]Dialog failed");
    EXPECT_EQ(native, -1);
    EXPECT_EQ(person.shown, 1);

    person.press = IDOK;
    std::string out;
    // A 20-byte area holds 19 characters and a terminator: "DRIVER={QD};" is 12 and "Encrypt" 7,
    // and the cut is reported as 01004.
    EXPECT_EQ(connect(window, text, &out, 20), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(out, "DRIVER={QD};Encrypt");
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc),
              "01004 [Kelo Software][QD6 ODBC Driver]String data, right truncated");
    // The name is taken after the last backslash, so new.dsn shows for a backslash path too.
    EXPECT_EQ(person.seen[CONTROL_NAME], "new.dsn");
    // A connection in use is not turned into a file-dialog connection.
    EXPECT_EQ(connect(window, text), SQL_ERROR);
    // The truncated success left the connection driver-only, which counts as in use.
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc).substr(0, 5), "08002");
}

TEST_F(SaveFile, LongConnectionStringsFitTheirArea) {
    // Recognised keys well beyond the usual area: nothing is cut into the answer or past it.
    const std::string big(3000, 'b');
    std::string out;
    person.press = IDOK;
    ASSERT_EQ(connect(window, "DRIVER={" + big + "};SAVEFILE=" + dir + "/x.dsn;SERVER=" + big + ";UID=" + big,
                      &out, 512),
              SQL_SUCCESS_WITH_INFO);
    // The dialog's server field holds at most 255 characters of the value.
    EXPECT_EQ(person.seen[CONTROL_SERVER], big.substr(0, 255));
    // The answer is cut to the 512-byte area, hence SQL_SUCCESS_WITH_INFO, and still starts with
    // the driver key.
    EXPECT_EQ(out.substr(0, 9), "DRIVER={b");
}
}  // namespace

// Outside the anonymous namespace yet in the same file, so the fixture is still visible.
TEST_F(SaveFile, SettingsOutsideTheDialogReachTheSavedFile) {
    const std::string file = dir + "/wide.dsn";
    // The file has no Encryption key, so the answer carries Encryption=Yes; TrimTrailingBlanks
    // comes only from the file.
    std::ofstream(file) << "[ODBC]\nDRIVER=QD6 Test\nDatabase=d\nTrimTrailingBlanks=Yes\nPipeline=4\n";
    std::string out;
    person.press = IDOK;
    // The string's values win over the file's, as for the dialog's own keys.
    ASSERT_EQ(connect(window, "FILEDSN=" + file + ";SAVEFILE=" + file + ";Charset=UTF-8;Pipeline=64", &out),
              SQL_SUCCESS)
        << qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc);
    // Pipeline=64 from the string replaces the file's 4, and Charset, given only in the string, is
    // added.
    EXPECT_EQ(out, "Encryption=Yes;Database=d;Charset=UTF-8;TrimTrailingBlanks=Yes;Pipeline=64;FILEDSN=" +
                       file + ";SAVEFILE=" + file + ";");
}
