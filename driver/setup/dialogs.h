// The setup dialogs on screen: the model of dialog_model.h rendered by a toolkit that is
// loaded at run time, so that the driver works unchanged where none is installed.
#pragma once
#include "setup/dialog_model.h"

struct DialogToolkit {
    // Runs the modal dialog of an opened model until OK or Cancel: IDOK or IDCANCEL, or -1
    // when no dialog can be shown.
    int (*run)(DialogModel& dialog);
    // A modal warning box with an OK button; false when it cannot be shown.
    bool (*warn)(const char* caption, const char* text);
};
// GTK 3, found with dlopen on first use.
extern const DialogToolkit gtk_dialog_toolkit;
// Puts another toolkit in place (tests script the user with one) and returns the former.
DialogToolkit set_dialog_toolkit(DialogToolkit toolkit);

// Shows template id over settings->window and the settings: IDOK (the settings hold what
// was read back), IDCANCEL, or -1 when no dialog could be shown (no window, no display, no
// toolkit).
int run_setup_dialog(int id, DsnSettings* settings);
// The warning box of a failed registration, over window; nothing without a window.
void show_warning(void* window, const char* caption, const char* text);
