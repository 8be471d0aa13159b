// Which toolkit shows the setup dialogs.
#include "setup/dialogs.h"

namespace {
// Empty until a test puts one in place: GTK then.
DialogToolkit replaced{};
const DialogToolkit& active() {
    return replaced.run ? replaced : gtk_dialog_toolkit;
}
}  // namespace

DialogToolkit set_dialog_toolkit(DialogToolkit toolkit) {
    DialogToolkit former = active();
    replaced = toolkit;
    return former;
}

int run_setup_dialog(int id, DsnSettings* settings) {
    if (!settings || !settings->window) return -1;
    DialogModel dialog;
    if (!dialog_open(dialog, id, settings)) return -1;
    return active().run(dialog);
}

void show_warning(void* window, const char* caption, const char* text) {
    if (window && active().warn) active().warn(caption, text);
}
