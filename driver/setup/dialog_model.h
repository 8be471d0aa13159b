// The setup dialogs without a toolkit: the two templates, the state of their controls,
// the dialog procedure that fills, limits, enables and reads them back, and the centring
// rule. A toolkit layer (dialogs.h) renders the model and feeds it the user's actions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup/dsn_settings.h"

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

inline constexpr int DIALOG_DATA_SOURCE = 1001;
inline constexpr int DIALOG_FILE_DATA_SOURCE = 1002;

enum DialogControlId : int {
    CONTROL_NAME = 403,
    CONTROL_DESCRIPTION = 404,
    CONTROL_DATABASE = 405,
    CONTROL_UID = 406,
    CONTROL_PASSWORD = 407,
    CONTROL_SERVER = 408,
    CONTROL_SERVERPORT = 409,
    CONTROL_LOCALPORT = 410,
    CONTROL_ENCRYPTION = 411,
};
inline constexpr int FIRST_EDIT = CONTROL_NAME;
inline constexpr int EDIT_COUNT = CONTROL_LOCALPORT - CONTROL_NAME + 1;

extern const char DIALOG_CAPTION[];

// One row of a template: a right-aligned label beside an edit field or the check box.
// Positions and sizes are in dialog units.
struct DialogRow {
    int control;
    const char* label;  // with its "&" mnemonic
    int y;
};
struct DialogTemplate {
    int id;
    int width, height;
    const DialogRow* rows;  // top to bottom
    int row_count;
    int button_y;
};
// The template of 1001 or 1002; null for any other id.
const DialogTemplate* dialog_template(int id);

struct DialogEdit {
    bool present;  // the template has the control
    bool enabled;
    int32_t limit;  // characters; 0 = none of its own
    char text[SETTING_VALUE_SIZE];
};

struct DialogModel {
    const DialogTemplate* layout;
    DsnSettings* settings;
    DialogEdit edits[EDIT_COUNT];  // controls 403 to 410
    bool encryption_checked;       // control 411
    bool ok_enabled;
};
// The edit control id (403 to 410), or null.
DialogEdit* dialog_edit(DialogModel& dialog, int control);

enum DialogMessage { DIALOG_INIT, DIALOG_TEXT_CHANGED, DIALOG_COMMAND_OK, DIALOG_COMMAND_CANCEL };
// The dialog procedure of both templates. DIALOG_INIT fills the controls from the settings and
// sets limits and enabling; DIALOG_TEXT_CHANGED (control = the edit that changed) updates OK;
// OK reads the controls back into the settings. Returns IDOK or IDCANCEL when the dialog ends,
// else 0.
int setup_dialog_proc(DialogModel& dialog, DialogMessage message, int control);
// Prepares a model of template id over settings and sends DIALOG_INIT; false for an unknown id.
bool dialog_open(DialogModel& dialog, int id, DsnSettings* settings);
// What typing does: the edit's text becomes text cut to its limit (and to 255), then
// DIALOG_TEXT_CHANGED. A disabled or absent control does not change.
void dialog_set_text(DialogModel& dialog, int control, std::string_view text);

struct DialogRect {
    int32_t left, top, right, bottom;
};
// Where a dialog of this rectangle goes: centred on the parent's client rectangle (screen
// coordinates), moved up and left to stay inside the desktop, never above or left of 0.
// The size is kept.
DialogRect centre_dialog(DialogRect dialog, DialogRect parent_client, DialogRect desktop);

// A label's "&" mnemonic in the "_" form of toolkits that use it ("&&" is a plain "&",
// a plain "_" is doubled). out always ends with a NUL.
void mnemonic_label(const char* text, char* out, size_t size);
// Values are 8-bit (Latin-1) text; toolkits speak UTF-8. Both stop at the first NUL or the
// end of the view, store at most size - 1 bytes and a NUL, and never split a character.
// Characters beyond Latin-1 become "?".
void latin1_to_utf8(std::string_view text, char* out, size_t size);
void utf8_to_latin1(std::string_view text, char* out, size_t size);
