// The setup dialogs' behaviour, owned by no toolkit.
#include "setup/dialog_model.h"

#include <strings.h>

#include <cstring>

const char DIALOG_CAPTION[] = "Corvane Software QD Server 6.0.1 Setup";

namespace {
// Rows appear in this order. The labels use "&" for the mnemonic and "&&" for a literal ampersand.
constexpr DialogRow data_source_rows[] = {
    {CONTROL_NAME, "Data Source &Name:", 11},          {CONTROL_DESCRIPTION, "Des&cription:", 30},
    {CONTROL_DATABASE, "&Database Name:", 49},         {CONTROL_UID, "Default &User ID:", 68},
    {CONTROL_PASSWORD, "Default P&assword:", 87},      {CONTROL_SERVER, "&Server Name:", 106},
    {CONTROL_SERVERPORT, "Server &Port Number:", 125}, {CONTROL_LOCALPORT, "&Local Port Number:", 144},
    {CONTROL_ENCRYPTION, "&Encryption:", 162},
};
// This layout has no description row, so dialog_edit returns null for that control whenever this
// layout is open.
constexpr DialogRow file_data_source_rows[] = {
    {CONTROL_NAME, "File DSN:", 11},
    {CONTROL_DATABASE, "&Database Name:", 30},
    {CONTROL_UID, "Default &User ID:", 49},
    {CONTROL_PASSWORD, "Default P&assword:", 68},
    {CONTROL_SERVER, "&Server Name:", 87},
    {CONTROL_SERVERPORT, "Server &Port Number:", 106},
    {CONTROL_LOCALPORT, "&Local Port Number:", 125},
    {CONTROL_ENCRYPTION, "&Encryption:", 143},
};
constexpr DialogTemplate templates[] = {
    {DIALOG_DATA_SOURCE, 251, 204, data_source_rows, 9, 181},
    {DIALOG_FILE_DATA_SOURCE, 251, 190, file_data_source_rows, 8, 162},
};

// The settings slot each edit control shows, from 403 on.
constexpr int edit_slots[EDIT_COUNT] = {SETTING_DSN,        SETTING_DESCRIPTION, SETTING_DATABASE,
                                        SETTING_UID,        SETTING_PASSWORD,    SETTING_SERVER,
                                        SETTING_SERVERPORT, SETTING_LOCALPORT};

// Typing limits; the password field has none of its own.
struct EditLimit {
    int control;
    int32_t limit;
};
// Every control listed is present in both layouts, which lets initialise dereference dialog_edit's
// result without a check.
constexpr EditLimit edit_limits[] = {{CONTROL_DATABASE, 255},
                                     {CONTROL_UID, 100},
                                     {CONTROL_SERVER, 100},
                                     {CONTROL_SERVERPORT, 32},
                                     {CONTROL_LOCALPORT, 32}};

// Keeps the shorter of value and limit, and never more than SETTING_VALUE_SIZE - 1 bytes. A limit
// of 0 means no limit. memmove lets value overlap text.
void store(char (&text)[SETTING_VALUE_SIZE], std::string_view value, int32_t limit) {
    size_t n = value.size();
    if (limit > 0 && n > static_cast<size_t>(limit)) n = limit;
    if (n > SETTING_VALUE_SIZE - 1) n = SETTING_VALUE_SIZE - 1;
    if (n) std::memmove(text, value.data(), n);
    text[n] = '\0';
}

// False for a control that is absent from the layout.
bool filled(DialogModel& dialog, int control) {
    const DialogEdit* edit = dialog_edit(dialog, control);
    return edit && edit->text[0] != '\0';
}

// Copies each present edit's setting into the model; absent edits are left empty. Encryption is
// checked only for "Yes" in any case. OK starts enabled and is recomputed only when the name,
// database or server text changes.
void initialise(DialogModel& dialog) {
    DsnSettings& settings = *dialog.settings;
    for (int i = 0; i < EDIT_COUNT; ++i) {
        DialogEdit& edit = dialog.edits[i];
        edit.enabled = edit.present;
        edit.limit = 0;
        store(edit.text, edit.present ? setting(settings, edit_slots[i]) : "", 0);
    }
    dialog.encryption_checked = strcasecmp(setting(settings, SETTING_ENCRYPTION), "Yes") == 0;
    // In the file dialog the name, and the description when its row exists, cannot be typed into.
    // Elsewhere they get typing limits.
    if (settings.file_dsn) {
        dialog_edit(dialog, CONTROL_NAME)->enabled = false;
        if (DialogEdit* description = dialog_edit(dialog, CONTROL_DESCRIPTION)) description->enabled = false;
    } else {
        dialog_edit(dialog, CONTROL_NAME)->limit = MAX_DSN_NAME;
        if (DialogEdit* description = dialog_edit(dialog, CONTROL_DESCRIPTION)) description->limit = 255;
    }
    for (const EditLimit& l : edit_limits) dialog_edit(dialog, l.control)->limit = l.limit;
    dialog.ok_enabled = true;
}

void read_back(DialogModel& dialog) {
    DsnSettings& settings = *dialog.settings;
    for (int i = 0; i < EDIT_COUNT; ++i)
        if (dialog.edits[i].present) set_setting(&settings, edit_slots[i], dialog.edits[i].text);
    set_setting(&settings, SETTING_ENCRYPTION, dialog.encryption_checked ? "Yes" : "No");
}

int32_t floor_half(int32_t x) {
    // Rounds toward minus infinity, where plain division would round toward zero: 5 gives 2, and
    // -3 gives -2 rather than -1. A dialog larger than its parent is therefore shifted by the same
    // rule in both directions.
    return x >= 0 ? x / 2 : -((1 - x) / 2);
}
}  // namespace

// Null for an unknown id, which makes dialog_open fail.
const DialogTemplate* dialog_template(int id) {
    for (const DialogTemplate& t : templates)
        if (t.id == id) return &t;
    return nullptr;
}

DialogEdit* dialog_edit(DialogModel& dialog, int control) {
    // Null outside the edit range, or for a control that the open layout lacks.
    if (control < FIRST_EDIT || control >= FIRST_EDIT + EDIT_COUNT) return nullptr;
    DialogEdit* edit = &dialog.edits[control - FIRST_EDIT];
    return edit->present ? edit : nullptr;
}

// Must come before any other call on the model: it resets the model, marks which edits the layout
// shows, then runs DIALOG_INIT.
bool dialog_open(DialogModel& dialog, int id, DsnSettings* settings) {
    const DialogTemplate* layout = dialog_template(id);
    if (!layout || !settings) return false;
    dialog = {};
    dialog.layout = layout;
    dialog.settings = settings;
    for (int r = 0; r < layout->row_count; ++r) {
        const int control = layout->rows[r].control;
        if (control >= FIRST_EDIT && control < FIRST_EDIT + EDIT_COUNT)
            dialog.edits[control - FIRST_EDIT].present = true;
    }
    setup_dialog_proc(dialog, DIALOG_INIT, 0);
    return true;
}

int setup_dialog_proc(DialogModel& dialog, DialogMessage message, int control) {
    switch (message) {
        case DIALOG_INIT:
            initialise(dialog);
            return 0;
        case DIALOG_TEXT_CHANGED:
            // Only these three fields affect OK. The server is always required, and the database
            // stands in for the name in the file dialog.
            if (control == CONTROL_NAME || control == CONTROL_DATABASE || control == CONTROL_SERVER) {
                // In the file dialog the name cannot be edited: the database name stands in for it.
                const int named = dialog.settings->file_dsn ? CONTROL_DATABASE : CONTROL_NAME;
                dialog.ok_enabled = filled(dialog, named) && filled(dialog, CONTROL_SERVER);
            }
            return 0;
        case DIALOG_COMMAND_OK:
            read_back(dialog);
            return IDOK;
        case DIALOG_COMMAND_CANCEL:
            return IDCANCEL;
    }
    return 0;
}

void dialog_set_text(DialogModel& dialog, int control, std::string_view text) {
    DialogEdit* edit = dialog_edit(dialog, control);
    // Text for an absent or disabled edit is dropped, and OK is not recomputed.
    if (!edit || !edit->enabled) return;
    store(edit->text, text, edit->limit);
    setup_dialog_proc(dialog, DIALOG_TEXT_CHANGED, control);
}

DialogRect centre_dialog(DialogRect dialog, DialogRect parent, DialogRect desktop) {
    const int32_t width = dialog.right - dialog.left;
    const int32_t height = dialog.bottom - dialog.top;
    // A 300x200 dialog over a parent at {0, 0, 1280, 1024} gets left 490 and top 412.
    int32_t left = parent.left + floor_half((parent.right - parent.left) - width);
    int32_t top = parent.top + floor_half((parent.bottom - parent.top) - height);
    // The dialog is pulled back inside the desktop's right and bottom edges. It is then clamped at
    // 0 rather than at the desktop's own left and top, so a dialog larger than the desktop ends up
    // pinned at 0.
    if (top + height > desktop.bottom) top = desktop.bottom - height;
    if (left + width > desktop.right) left = desktop.right - width;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    return {left, top, left + width, top + height};
}

void mnemonic_label(const char* text, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const bool escaped_amp = p[0] == '&' && p[1] == '&';
        // "&&" becomes "&", a single "&" becomes "_", and "_" is doubled so that GTK shows it
        // literally. "Des&cription:" becomes "Des_cription:".
        const char* piece = escaped_amp ? "&" : *p == '&' ? "_" : *p == '_' ? "__" : nullptr;
        const char single[2] = {*p, '\0'};
        if (!piece) piece = single;
        const size_t len = std::strlen(piece);
        // The loop stops before a piece that does not fit whole, so a doubled "__" is never split.
        if (n + len > size - 1) break;
        std::memcpy(out + n, piece, len);
        n += len;
        if (escaped_amp) ++p;
    }
    out[n] = '\0';
}

void latin1_to_utf8(std::string_view text, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    for (unsigned char c : text) {
        if (c == '\0') break;
        // Bytes from 0x80 up take two bytes: 0xE9 becomes 0xC3 0xA9. A character that does not fit
        // ends the output rather than being cut in half.
        const size_t len = c < 0x80 ? 1 : 2;
        if (n + len > size - 1) break;
        if (len == 1) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = static_cast<char>(0xC0 | (c >> 6));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out[n] = '\0';
}

void utf8_to_latin1(std::string_view text, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    size_t i = 0;
    while (i < text.size() && text[i] != '\0' && n < size - 1) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, and a stray continuation byte counts as one
        // byte. Each sequence produces exactly one output byte.
        size_t len = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 1;
        // A sequence cut off by the end of text is shortened to the bytes that remain.
        if (i + len > text.size()) len = text.size() - i;
        unsigned code = c;
        // Three and four bytes are beyond Latin-1 anyway.
        bool valid = len == 1 && c < 0x80;
        if (len == 2) {
            const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
            // A lead byte below 0xC2 would encode a value under 0x80 in two bytes, so it yields
            // "?". "C3 A9" decodes to 0xE9.
            valid = (c1 & 0xC0) == 0x80 && c >= 0xC2;
            code = ((c & 0x1F) << 6) | (c1 & 0x3F);
        }
        out[n++] = valid && code <= 0xFF ? static_cast<char>(code) : '?';
        i += len;
    }
    out[n] = '\0';
}
