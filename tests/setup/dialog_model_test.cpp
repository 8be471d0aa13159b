// Attribute lists, the setup dialogs' behaviour and their placement, without a display.
#include "setup/dialog_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "setup/dsn_settings.h"

using namespace std::string_literals;

namespace {
// An attribute list from its entries: each with its NUL, and the empty entry at the end.
std::string attribute_list(const std::vector<std::string>& entries) {
    // Each entry is followed by its NUL and the list by one more, so it ends in a double NUL. No
    // entries give a single NUL, which is just the closing empty entry.
    std::string list;
    for (const std::string& e : entries) list += e + '\0';
    return list + '\0';
}

// "Key=value" for each slot that the list gave.
std::map<std::string, std::string> given(const DsnSettings& s) {
    std::map<std::string, std::string> out;
    for (int slot = 0; slot < SETTING_COUNT; ++slot)
        if (s.settings[slot].given) out[setting_keys[slot]] = s.settings[slot].value;
    return out;
}

// Parsing stops at the first entry with no '=', while unknown keys such as "Driver" or an
// over-long name are skipped and parsing goes on. Values are cut to 255 characters, only the first
// '=' splits, a later key wins whatever its case, and an entry with an empty key is skipped.
TEST(Attributes, Parsing) {
    using M = std::map<std::string, std::string>;
    const std::string long_value(300, 'v');
    struct Case {
        std::vector<std::string> entries;
        M expected;
    } cases[] = {
        // Parsing stops at the entry without "=": UID is never reached.
        {{"dsn=Sales", "SERVER=host1", "word", "UID=bob"}, M{{"DSN", "Sales"}, {"Server", "host1"}}},
        {{"ABCDEFGHIJKLMNOP=1", "Driver=QD", "UID=u"}, M{{"UID", "u"}}},
        {{"Server=" + long_value}, M{{"Server", long_value.substr(0, 255)}}},
        {{"Server=a=b"}, M{{"Server", "a=b"}}},
        {{"server=one", "SERVER=two"}, M{{"Server", "two"}}},
        {{"Password="}, M{{"Password", ""}}},
        {{"=x", "Database=d"}, M{{"Database", "d"}}},
        {{"filedsn=f", "SaveFile=s", "Encryption=No", "LOCALPORT=0", "serverport=9", "Description=x y"},
         M{{"FileDSN", "f"},
           {"SaveFile", "s"},
           {"Encryption", "No"},
           {"LocalPort", "0"},
           {"ServerPort", "9"},
           {"Description", "x y"}}},
        {{}, M{}},
    };
    for (const Case& c : cases) {
        DsnSettings s{};
        const std::string list = attribute_list(c.entries);
        parse_attributes(list.c_str(), &s);
        // The entry count tells which case failed.
        EXPECT_EQ(given(s), c.expected) << c.entries.size();
    }
    DsnSettings s{};
    // A null list leaves every slot unset.
    parse_attributes(nullptr, &s);
    EXPECT_EQ(given(s), M{});
}

TEST(Attributes, NothingPastTheEmptyEntryOrTheViewIsRead) {
    // What follows the terminating empty entry is another list's business.
    const char list[] = "DSN=a\0\0Server=evil\0";
    // "DSN=a" and its NUL take 6 bytes and the closing empty entry 1 more, giving 7.
    EXPECT_EQ(attribute_list_length(list), 7);
    DsnSettings s{};
    parse_attributes(list, &s);
    EXPECT_EQ(given(s), (std::map<std::string, std::string>{{"DSN", "a"}}));
    // A view that ends inside an entry keeps what lies inside it.
    const std::string text = "UID=bob\0Server=h"s;
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        DsnSettings v{};
        const std::string copy = text.substr(0, cut);  // a heap block of exactly cut bytes
        parse_attribute_view(std::string_view(copy.data(), cut), &v);
        // "UID=" takes 4 bytes, so from cut 4 the slot counts as given, with whatever value lies
        // before the cut. Server's '=' ends at byte 15 (8 bytes for "UID=bob" and its NUL, then 7
        // for "Server=").
        EXPECT_EQ(v.settings[SETTING_UID].given, cut >= 4 ? 1 : 0) << cut;
        EXPECT_EQ(v.settings[SETTING_SERVER].given, cut >= 15 ? 1 : 0) << cut;
    }
}

// A name may have up to 31 characters and may contain blanks, but not '[', ']', '=', ';' or a
// newline. A value may contain '=', ';' and brackets, but a CR or LF would split it over lines of
// the file and is rejected.
TEST(Attributes, NamesAndValuesThatWouldCorruptOdbcIni) {
    struct Case {
        std::string name;
        bool valid;
    } names[] = {
        {"Sales", true},
        {std::string(31, 'n'), true},
        {std::string(32, 'n'), false},
        {"a[b", false},
        {"a]b", false},
        {"a=b", false},
        {"a;b", false},
        {"a\nb", false},
        {"with blank", true},
    };
    for (const Case& c : names) EXPECT_EQ(invalid_dsn_name(c.name) == nullptr, c.valid) << c.name;
    // The rejection message for a name that is too long states the 31-character limit.
    EXPECT_NE(std::string(invalid_dsn_name(std::string(32, 'n'))).find("31"), std::string::npos);
    EXPECT_EQ(invalid_setting_value("a=b;[c]"), nullptr);
    EXPECT_NE(invalid_setting_value("host\nDriver=other"), nullptr);
    EXPECT_NE(invalid_setting_value("host\r"), nullptr);
}

// open() adds parsed entries to settings without clearing it, so tests that reopen the dialog
// reset settings = {} first to drop the previous case's slots.
struct Dialog : ::testing::Test {
    DsnSettings settings{};
    DialogModel dialog{};
    void open(int id, std::vector<std::string> entries, bool file = false) {
        const std::string list = attribute_list(entries);
        parse_attributes(list.c_str(), &settings);
        settings.file_dsn = file;
        ASSERT_TRUE(dialog_open(dialog, id, &settings));
    }
    // The result of dialog_edit is used without a null check, so text() is only for controls the
    // open template has.
    std::string text(int control) { return dialog_edit(dialog, control)->text; }
};

// Id 1003 has no template. The file dialog has one row fewer because it lacks the description. In
// both dialogs the rows run top to bottom, the encryption box comes last and the buttons sit below
// it.
TEST_F(Dialog, TemplatesHaveTheirRows) {
    EXPECT_EQ(dialog_template(1003), nullptr);
    const DialogTemplate* data = dialog_template(DIALOG_DATA_SOURCE);
    const DialogTemplate* file = dialog_template(DIALOG_FILE_DATA_SOURCE);
    ASSERT_TRUE(data && file);
    EXPECT_EQ(data->row_count, 9);
    EXPECT_EQ(file->row_count, 8);
    EXPECT_STREQ(data->rows[0].label, "Data Source &Name:");
    EXPECT_STREQ(file->rows[0].label, "File DSN:");
    for (const DialogTemplate* t : {data, file}) {
        for (int r = 1; r < t->row_count; ++r) EXPECT_LT(t->rows[r - 1].y, t->rows[r].y);
        EXPECT_EQ(t->rows[t->row_count - 1].control, CONTROL_ENCRYPTION);
        EXPECT_GT(t->button_y, t->rows[t->row_count - 1].y);
    }
    for (int r = 0; r < file->row_count; ++r) EXPECT_NE(file->rows[r].control, CONTROL_DESCRIPTION);
}

TEST_F(Dialog, FillsEachControlFromItsSlot) {
    open(DIALOG_DATA_SOURCE, {"DSN=Sales", "Description=d", "Database=db", "UID=u", "Password=p", "Server=s",
                              "ServerPort=1", "LocalPort=2", "Encryption=yes"});
    const std::map<int, std::string> expected = {{CONTROL_NAME, "Sales"},   {CONTROL_DESCRIPTION, "d"},
                                                 {CONTROL_DATABASE, "db"},  {CONTROL_UID, "u"},
                                                 {CONTROL_PASSWORD, "p"},   {CONTROL_SERVER, "s"},
                                                 {CONTROL_SERVERPORT, "1"}, {CONTROL_LOCALPORT, "2"}};
    for (auto& [control, value] : expected) EXPECT_EQ(text(control), value) << control;
    EXPECT_TRUE(dialog.encryption_checked);
    // OK starts enabled because both a name and a server were given.
    EXPECT_TRUE(dialog.ok_enabled);
}

// Only "yes" in any case ticks the box, so "1" does not. On OK the box is written back as exactly
// "Yes" or "No", whatever spelling came in.
TEST_F(Dialog, EncryptionBoxFollowsYesIgnoringCase) {
    struct Case {
        const char* value;
        bool checked;
        const char* after_ok;
    } cases[] = {{"yes", true, "Yes"},
                 {"YES", true, "Yes"},
                 {"1", false, "No"},
                 {"No", false, "No"},
                 {"", false, "No"}};
    for (const Case& c : cases) {
        // Resetting gives each case empty slots before the next list is parsed.
        settings = {};
        open(DIALOG_DATA_SOURCE, {std::string("Encryption=") + c.value});
        EXPECT_EQ(dialog.encryption_checked, c.checked) << c.value;
        EXPECT_EQ(setup_dialog_proc(dialog, DIALOG_COMMAND_OK, 0), IDOK);
        EXPECT_STREQ(setting(settings, SETTING_ENCRYPTION), c.after_ok) << c.value;
    }
}

// Typing limits per control: name 31, user and server 100, both ports 32, and 255 for the rest.
TEST_F(Dialog, TypingStopsAtEachLimit) {
    const std::string typed(300, 'x');
    struct Case {
        int control;
        size_t kept;
    } data_source[] = {{CONTROL_NAME, 31},       {CONTROL_DESCRIPTION, 255}, {CONTROL_DATABASE, 255},
                       {CONTROL_UID, 100},       {CONTROL_PASSWORD, 255},    {CONTROL_SERVER, 100},
                       {CONTROL_SERVERPORT, 32}, {CONTROL_LOCALPORT, 32}};
    open(DIALOG_DATA_SOURCE, {});
    for (const Case& c : data_source) {
        dialog_set_text(dialog, c.control, typed);
        EXPECT_EQ(text(c.control).size(), c.kept) << c.control;
    }
    // A value that came from odbc.ini is shown whole; only typing is limited.
    settings = {};
    // 150 characters exceed the 100 allowed for typing into the user field, yet the value parsed
    // from the list stays whole.
    open(DIALOG_DATA_SOURCE, {"UID=" + std::string(150, 'u')});
    EXPECT_EQ(text(CONTROL_UID).size(), 150u);
}

// In the file dialog the name control is disabled and typing into it changes nothing. The
// description control is missing, so dialog_edit returns null and setting its text has no effect.
TEST_F(Dialog, FileDialogLocksTheNameAndHasNoDescription) {
    open(DIALOG_FILE_DATA_SOURCE, {"DSN=new.dsn", "Server=h"}, true);
    EXPECT_FALSE(dialog_edit(dialog, CONTROL_NAME)->enabled);
    EXPECT_EQ(dialog_edit(dialog, CONTROL_DESCRIPTION), nullptr);
    dialog_set_text(dialog, CONTROL_NAME, "other.dsn");
    dialog_set_text(dialog, CONTROL_DESCRIPTION, "ignored");
    EXPECT_EQ(text(CONTROL_NAME), "new.dsn");
    // The data-source dialog disables neither.
    settings = {};
    open(DIALOG_DATA_SOURCE, {"DSN=Sales"});
    EXPECT_TRUE(dialog_edit(dialog, CONTROL_NAME)->enabled);
    EXPECT_TRUE(dialog_edit(dialog, CONTROL_DESCRIPTION)->enabled);
}

// ok_enabled is recomputed after every edit. The data-source dialog needs a non-empty name and
// server, and the user field does not count. The file dialog needs a database and a server.
TEST_F(Dialog, OkNeedsANameAndAServer) {
    struct Step {
        int control;
        const char* typed;
        bool ok_after;
    };
    struct Case {
        int id;
        bool file;
        std::vector<Step> steps;
    } cases[] = {
        {DIALOG_DATA_SOURCE,
         false,
         {{CONTROL_SERVER, "", false},
          {CONTROL_DATABASE, "db", false},
          {CONTROL_SERVER, "h", true},
          {CONTROL_NAME, "", false},
          {CONTROL_NAME, "n", true},
          {CONTROL_UID, "", true}}},
        // The database name stands in for the name that cannot be edited.
        {DIALOG_FILE_DATA_SOURCE,
         true,
         {{CONTROL_DATABASE, "", false},
          {CONTROL_SERVER, "", false},
          {CONTROL_DATABASE, "db", false},
          {CONTROL_SERVER, "h", true}}},
    };
    for (const Case& c : cases) {
        settings = {};
        // Every case starts with a name, a server and a database, so OK is enabled when the dialog
        // opens.
        open(c.id, {"DSN=n", "Server=s", "Database=d"}, c.file);
        EXPECT_TRUE(dialog.ok_enabled);
        for (const Step& step : c.steps) {
            dialog_set_text(dialog, step.control, step.typed);
            EXPECT_EQ(dialog.ok_enabled, step.ok_after)
                << c.id << " " << step.control << " '" << step.typed << "'";
        }
    }
}

// Cancel returns IDCANCEL and leaves settings exactly as parsed, despite the edits. OK copies each
// control back, an emptied description included, keeps the untouched server and writes the box as
// "Yes".
TEST_F(Dialog, OkReadsBackAndCancelChangesNothing) {
    open(DIALOG_DATA_SOURCE, {"DSN=Sales", "Description=old", "Server=s", "Encryption=No"});
    dialog_set_text(dialog, CONTROL_NAME, "Sales2");
    dialog_set_text(dialog, CONTROL_DESCRIPTION, "");
    dialog_set_text(dialog, CONTROL_SERVERPORT, "9584");
    // The box is set on the model directly, since dialog_set_text handles only edit controls here.
    dialog.encryption_checked = true;
    EXPECT_EQ(setup_dialog_proc(dialog, DIALOG_COMMAND_CANCEL, 0), IDCANCEL);
    EXPECT_STREQ(setting(settings, SETTING_DSN), "Sales");
    EXPECT_STREQ(setting(settings, SETTING_DESCRIPTION), "old");
    EXPECT_STREQ(setting(settings, SETTING_ENCRYPTION), "No");

    EXPECT_EQ(setup_dialog_proc(dialog, DIALOG_COMMAND_OK, 0), IDOK);
    EXPECT_STREQ(setting(settings, SETTING_DSN), "Sales2");
    EXPECT_STREQ(setting(settings, SETTING_DESCRIPTION), "");
    EXPECT_STREQ(setting(settings, SETTING_SERVERPORT), "9584");
    EXPECT_STREQ(setting(settings, SETTING_SERVER), "s");
    EXPECT_STREQ(setting(settings, SETTING_ENCRYPTION), "Yes");
}

// The 300 x 200 dialog is centred on its parent, with halves rounded down even when negative, then
// moved onto the desktop. For example, parent 500..599 gives 500 + floor(-201 / 2) = 399. Near the
// corner, left 850 and bottom 850 are pulled back until the right edge is 1024 and the bottom 768.
// On the whole screen it lands at (1024 - 300) / 2 = 362 and (768 - 200) / 2 = 284.
TEST(CentreDialog, StaysOnTheDesktop) {
    const DialogRect desktop{0, 0, 1024, 768};
    struct Case {
        const char* where;
        DialogRect parent;
        DialogRect expected;  // for a dialog of 300 x 200
    } cases[] = {
        {"centred", {100, 100, 500, 400}, {150, 150, 450, 350}},
        {"odd difference rounds down", {0, 0, 301, 201}, {0, 0, 300, 200}},
        {"smaller parent", {400, 300, 500, 350}, {300, 225, 600, 425}},
        {"negative odd difference rounds down", {500, 500, 599, 599}, {399, 449, 699, 649}},
        {"near the lower right corner", {900, 650, 1100, 850}, {724, 568, 1024, 768}},
        {"partly off the left edge", {-300, 100, 100, 400}, {0, 150, 300, 350}},
        {"partly off the top", {100, -300, 400, 0}, {100, 0, 400, 200}},
        {"the whole screen", desktop, {362, 284, 662, 484}},
    };
    for (const Case& c : cases) {
        const DialogRect r = centre_dialog({10, 20, 310, 220}, c.parent, desktop);
        EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<int>{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
            << c.where;
    }
    // Larger than the desktop: the top left corner stays visible.
    const DialogRect big = centre_dialog({0, 0, 2000, 1000}, desktop, desktop);
    EXPECT_EQ(big.left, 0);
    EXPECT_EQ(big.top, 0);
    EXPECT_EQ(big.right, 2000);
}

// '&' marks a mnemonic and becomes '_', "&&" becomes a literal '&', and an existing '_' is doubled
// so it is not taken as a mnemonic. The output is cut to fit its buffer with a NUL.
TEST(DialogText, MnemonicsAndCharacterSets) {
    struct Case {
        const char* in;
        const char* out;
    } labels[] = {{"Data Source &Name:", "Data Source _Name:"},
                  {"File DSN:", "File DSN:"},
                  {"A && B", "A & B"},
                  {"snake_case &x", "snake__case _x"}};
    for (const Case& c : labels) {
        char out[64];
        mnemonic_label(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out);
    }
    char tiny[4];
    mnemonic_label("a_b_c", tiny, sizeof tiny);
    // Four bytes hold "a", the doubled underscore and the NUL.
    EXPECT_STREQ(tiny, "a__");

    char utf8[16];
    // A Latin-1 byte above 0x7F becomes two UTF-8 bytes.
    latin1_to_utf8("caf\xe9", utf8, sizeof utf8);
    EXPECT_STREQ(utf8, "caf\xc3\xa9");
    // No character is split at the end of the room.
    latin1_to_utf8("ab\xe9", utf8, 4);
    // "ab" plus a two-byte character and a NUL would need 5 bytes, so with only 4 the character is
    // dropped whole.
    EXPECT_STREQ(utf8, "ab");
    char latin1[16];
    utf8_to_latin1("caf\xc3\xa9 \xe2\x82\xac", latin1, sizeof latin1);
    // A character outside Latin-1 becomes '?', and so does a lone lead byte at the end of the
    // input, as the next call shows. A 4-byte buffer keeps three characters and the NUL.
    EXPECT_STREQ(latin1, "caf\xe9 ?");
    utf8_to_latin1("\xc3", latin1, sizeof latin1);
    EXPECT_STREQ(latin1, "?");
    utf8_to_latin1("abcdef", latin1, 4);
    EXPECT_STREQ(latin1, "abc");
}
}  // namespace
