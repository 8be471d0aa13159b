// The setup dialogs with GTK 3, loaded with dlopen on first use: the driver never links a
// toolkit, and where GTK or a display is missing no dialog is shown. The few GTK and GDK
// calls used are declared here, so the build needs no toolkit headers. The caller's window
// handle only says that a dialog may be shown: GTK cannot use it as a parent, so each dialog
// is a modal top-level window centred on the screen.
#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "setup/dialogs.h"

namespace {
using GtkWidget = void;
using gboolean = int;
using GCallback = void (*)();
// Laid out to match the rectangle that gdk_monitor_get_geometry fills in.
struct GdkRectangle {
    int x, y, width, height;
};
struct GtkRequisition {
    int width, height;
};
constexpr int GTK_RESPONSE_OK = -5;
constexpr int GTK_RESPONSE_CANCEL = -6;
constexpr int GTK_DIALOG_MODAL = 1;
constexpr int GTK_MESSAGE_WARNING = 1;
constexpr int GTK_BUTTONS_OK = 1;
constexpr int GTK_ALIGN_START = 1;
// Dialog units of the templates in pixels, for the font the templates name.
constexpr int pixels_x(int units) {
    // Integer arithmetic, so 65 units give 97 pixels and 140 give 210.
    return units * 3 / 2;
}

// Each field is filled by load_gtk from the symbols table, through its byte offset. None may be
// called before load_gtk has returned non-null.
struct Gtk {
    gboolean (*init_check)(int*, char***);
    GtkWidget* (*dialog_new)();
    GtkWidget* (*dialog_get_content_area)(GtkWidget*);
    GtkWidget* (*dialog_add_button)(GtkWidget*, const char*, int);
    void (*dialog_set_default_response)(GtkWidget*, int);
    void (*dialog_set_response_sensitive)(GtkWidget*, int, gboolean);
    int (*dialog_run)(GtkWidget*);
    GtkWidget* (*message_dialog_new)(GtkWidget*, int, int, int, const char*, ...);
    void (*window_set_title)(GtkWidget*, const char*);
    void (*window_set_modal)(GtkWidget*, gboolean);
    void (*window_set_resizable)(GtkWidget*, gboolean);
    void (*window_move)(GtkWidget*, int, int);
    GtkWidget* (*grid_new)();
    void (*grid_attach)(GtkWidget*, GtkWidget*, int, int, int, int);
    void (*grid_set_row_spacing)(GtkWidget*, unsigned);
    void (*grid_set_column_spacing)(GtkWidget*, unsigned);
    void (*container_add)(GtkWidget*, GtkWidget*);
    void (*container_set_border_width)(GtkWidget*, unsigned);
    GtkWidget* (*label_new_with_mnemonic)(const char*);
    void (*label_set_mnemonic_widget)(GtkWidget*, GtkWidget*);
    void (*label_set_xalign)(GtkWidget*, float);
    GtkWidget* (*entry_new)();
    void (*entry_set_text)(GtkWidget*, const char*);
    const char* (*entry_get_text)(GtkWidget*);
    void (*entry_set_max_length)(GtkWidget*, int);
    void (*entry_set_visibility)(GtkWidget*, gboolean);
    void (*entry_set_activates_default)(GtkWidget*, gboolean);
    GtkWidget* (*check_button_new)();
    void (*toggle_button_set_active)(GtkWidget*, gboolean);
    gboolean (*toggle_button_get_active)(GtkWidget*);
    void (*widget_set_sensitive)(GtkWidget*, gboolean);
    void (*widget_set_size_request)(GtkWidget*, int, int);
    void (*widget_set_halign)(GtkWidget*, int);
    void (*widget_show_all)(GtkWidget*);
    void (*widget_destroy)(GtkWidget*);
    void (*widget_get_preferred_size)(GtkWidget*, GtkRequisition*, GtkRequisition*);
    gboolean (*events_pending)();
    gboolean (*main_iteration)();
    unsigned long (*signal_connect_data)(void*, const char*, GCallback, void*, void*, int);
    void* (*display_get_default)();
    void* (*display_get_primary_monitor)(void*);
    void* (*display_get_monitor)(void*, int);
    void (*monitor_get_geometry)(void*, GdkRectangle*);
};

// A symbol's exported name and the byte offset of the Gtk field that receives its address.
struct Symbol {
    const char* name;
    size_t offset;
};
#define QD_GTK_SYMBOL(field, name) \
    { name, offsetof(Gtk, field) }
// Every entry must resolve: one missing symbol makes load_gtk give up, and no dialog is shown.
constexpr Symbol symbols[] = {
    QD_GTK_SYMBOL(init_check, "gtk_init_check"),
    QD_GTK_SYMBOL(dialog_new, "gtk_dialog_new"),
    QD_GTK_SYMBOL(dialog_get_content_area, "gtk_dialog_get_content_area"),
    QD_GTK_SYMBOL(dialog_add_button, "gtk_dialog_add_button"),
    QD_GTK_SYMBOL(dialog_set_default_response, "gtk_dialog_set_default_response"),
    QD_GTK_SYMBOL(dialog_set_response_sensitive, "gtk_dialog_set_response_sensitive"),
    QD_GTK_SYMBOL(dialog_run, "gtk_dialog_run"),
    QD_GTK_SYMBOL(message_dialog_new, "gtk_message_dialog_new"),
    QD_GTK_SYMBOL(window_set_title, "gtk_window_set_title"),
    QD_GTK_SYMBOL(window_set_modal, "gtk_window_set_modal"),
    QD_GTK_SYMBOL(window_set_resizable, "gtk_window_set_resizable"),
    QD_GTK_SYMBOL(window_move, "gtk_window_move"),
    QD_GTK_SYMBOL(grid_new, "gtk_grid_new"),
    QD_GTK_SYMBOL(grid_attach, "gtk_grid_attach"),
    QD_GTK_SYMBOL(grid_set_row_spacing, "gtk_grid_set_row_spacing"),
    QD_GTK_SYMBOL(grid_set_column_spacing, "gtk_grid_set_column_spacing"),
    QD_GTK_SYMBOL(container_add, "gtk_container_add"),
    QD_GTK_SYMBOL(container_set_border_width, "gtk_container_set_border_width"),
    QD_GTK_SYMBOL(label_new_with_mnemonic, "gtk_label_new_with_mnemonic"),
    QD_GTK_SYMBOL(label_set_mnemonic_widget, "gtk_label_set_mnemonic_widget"),
    QD_GTK_SYMBOL(label_set_xalign, "gtk_label_set_xalign"),
    QD_GTK_SYMBOL(entry_new, "gtk_entry_new"),
    QD_GTK_SYMBOL(entry_set_text, "gtk_entry_set_text"),
    QD_GTK_SYMBOL(entry_get_text, "gtk_entry_get_text"),
    QD_GTK_SYMBOL(entry_set_max_length, "gtk_entry_set_max_length"),
    QD_GTK_SYMBOL(entry_set_visibility, "gtk_entry_set_visibility"),
    QD_GTK_SYMBOL(entry_set_activates_default, "gtk_entry_set_activates_default"),
    QD_GTK_SYMBOL(check_button_new, "gtk_check_button_new"),
    QD_GTK_SYMBOL(toggle_button_set_active, "gtk_toggle_button_set_active"),
    QD_GTK_SYMBOL(toggle_button_get_active, "gtk_toggle_button_get_active"),
    QD_GTK_SYMBOL(widget_set_sensitive, "gtk_widget_set_sensitive"),
    QD_GTK_SYMBOL(widget_set_size_request, "gtk_widget_set_size_request"),
    QD_GTK_SYMBOL(widget_set_halign, "gtk_widget_set_halign"),
    QD_GTK_SYMBOL(widget_show_all, "gtk_widget_show_all"),
    QD_GTK_SYMBOL(widget_destroy, "gtk_widget_destroy"),
    QD_GTK_SYMBOL(widget_get_preferred_size, "gtk_widget_get_preferred_size"),
    QD_GTK_SYMBOL(events_pending, "gtk_events_pending"),
    QD_GTK_SYMBOL(main_iteration, "gtk_main_iteration"),
    QD_GTK_SYMBOL(signal_connect_data, "g_signal_connect_data"),
    QD_GTK_SYMBOL(display_get_default, "gdk_display_get_default"),
    QD_GTK_SYMBOL(display_get_primary_monitor, "gdk_display_get_primary_monitor"),
    QD_GTK_SYMBOL(display_get_monitor, "gdk_display_get_monitor"),
    QD_GTK_SYMBOL(monitor_get_geometry, "gdk_monitor_get_geometry"),
};
#undef QD_GTK_SYMBOL

// Dialogs are modal and GTK is not thread-safe: one at a time in the process.
std::mutex gtk_mutex;

// GTK 3 with every symbol, and a display; null otherwise. Loaded once, never unloaded (a
// toolkit cannot be).
const Gtk* load_gtk() {
    static Gtk gtk;
    // Stays false after a failed load, so the next call tries dlopen and every dlsym again.
    static bool loaded = false;
    if (!loaded) {
        // Another major version of GTK in the process cannot live beside this one.
        for (const char* other : {"libgtk-x11-2.0.so.0", "libgtk-4.so.1"}) {
            // RTLD_NOLOAD only finds a library that is already loaded. The dlclose undoes the
            // reference that this check took.
            if (void* h = dlopen(other, RTLD_LAZY | RTLD_NOLOAD)) {
                dlclose(h);
                return nullptr;
            }
        }
        // RTLD_NOW resolves everything at load time, so a broken library fails here rather than in
        // the middle of a dialog.
        void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        for (const Symbol& s : symbols) {
            void* address = dlsym(library, s.name);
            if (!address) return nullptr;
            // Copies the bytes of the address into the function-pointer field, with no cast
            // between object and function pointers.
            std::memcpy(reinterpret_cast<char*>(&gtk) + s.offset, &address, sizeof address);
        }
        loaded = true;
    }
    // No display now may be one later: asked each time.
    return gtk.init_check(nullptr, nullptr) ? &gtk : nullptr;
}

void flush_events(const Gtk& gtk) {
    // The cap of 1000 iterations keeps a steady stream of events from holding the caller. Pending
    // work, such as that of a destroyed window, is handled before the dialog call returns.
    for (int i = 0; i < 1000 && gtk.events_pending(); ++i) gtk.main_iteration();
}

// The screen of the default display (its first monitor when none is primary).
bool screen_rect(const Gtk& gtk, DialogRect* out) {
    // Turns the monitor's x, y, width and height into left, top, right and bottom. A monitor at
    // 1920,0 sized 1280x1024 gives {1920, 0, 3200, 1024}.
    void* display = gtk.display_get_default();
    if (!display) return false;
    void* monitor = gtk.display_get_primary_monitor(display);
    if (!monitor) monitor = gtk.display_get_monitor(display, 0);
    if (!monitor) return false;
    GdkRectangle r{};
    gtk.monitor_get_geometry(monitor, &r);
    *out = {r.x, r.y, r.x + r.width, r.y + r.height};
    // A zero-sized geometry counts as no screen, and the caller then skips placement.
    return r.width > 0 && r.height > 0;
}

// With no parent to centre on, the screen is both the parent and the desktop.
void centre_on_screen(const Gtk& gtk, GtkWidget* window) {
    // Without a screen the window is left where GTK puts it.
    DialogRect screen;
    if (!screen_rect(gtk, &screen)) return;
    GtkRequisition size{};
    // The natural size after the contents are built stands for the window as a rectangle at the
    // origin. centre_dialog then returns the top-left corner.
    gtk.widget_get_preferred_size(window, nullptr, &size);
    const DialogRect at = centre_dialog({0, 0, size.width, size.height}, screen, screen);
    gtk.window_move(window, at.left, at.top);
}

// State for one gtk_run, on its stack. It is passed as callback data to every "changed" handler,
// so it must outlive dialog_run. Entries for controls that the layout lacks stay null.
struct GtkDialog {
    const Gtk* gtk;
    DialogModel* model;
    GtkWidget* window;
    GtkWidget* edits[EDIT_COUNT];
    GtkWidget* check;
};

void sync_edit(GtkDialog& d, int index) {
    char text[SETTING_VALUE_SIZE];
    // GTK gives UTF-8, while the model holds Latin-1. Characters outside Latin-1 arrive as "?".
    utf8_to_latin1(d.gtk->entry_get_text(d.edits[index]), text, sizeof text);
    // Goes through the model, which applies the control's limit and recomputes whether OK is
    // allowed.
    dialog_set_text(*d.model, FIRST_EDIT + index, text);
}

void on_changed(GtkWidget* entry, void* data) {
    GtkDialog& d = *static_cast<GtkDialog*>(data);
    // The entry is found by pointer among the edits, since one handler serves them all.
    for (int i = 0; i < EDIT_COUNT; ++i)
        if (d.edits[i] == entry) sync_edit(d, i);
    // Mirrors the model's verdict on the OK button after every keystroke.
    d.gtk->dialog_set_response_sensitive(d.window, GTK_RESPONSE_OK, d.model->ok_enabled);
}

void add_row(GtkDialog& d, GtkWidget* grid, const DialogRow& row, int line) {
    const Gtk& gtk = *d.gtk;
    char label_text[64];
    // Turns the template's "&" mnemonics into GTK's "_" form.
    mnemonic_label(row.label, label_text, sizeof label_text);
    GtkWidget* label = gtk.label_new_with_mnemonic(label_text);
    gtk.label_set_xalign(label, 1.0f);
    gtk.widget_set_size_request(label, pixels_x(65), -1);
    GtkWidget* field;
    if (row.control == CONTROL_ENCRYPTION) {
        // The encryption row is the only one that is not a text entry. d.check is read back when
        // OK is pressed.
        field = d.check = gtk.check_button_new();
        gtk.toggle_button_set_active(field, d.model->encryption_checked);
        gtk.widget_set_halign(field, GTK_ALIGN_START);
    } else {
        const int index = row.control - FIRST_EDIT;
        const DialogEdit& edit = d.model->edits[index];
        field = d.edits[index] = gtk.entry_new();
        // Twice the setting size, because each Latin-1 byte can become two UTF-8 bytes.
        char text[SETTING_VALUE_SIZE * 2];
        latin1_to_utf8(edit.text, text, sizeof text);
        gtk.entry_set_text(field, text);
        // A limit of 0 means the model sets none, and GTK's default is kept.
        if (edit.limit > 0) gtk.entry_set_max_length(field, edit.limit);
        if (row.control == CONTROL_PASSWORD) gtk.entry_set_visibility(field, false);
        gtk.entry_set_activates_default(field, true);
        gtk.widget_set_sensitive(field, edit.enabled);
        gtk.widget_set_size_request(field, pixels_x(140), -1);
        // Connected only after the initial text is set, so filling the entry does not run
        // on_changed.
        gtk.signal_connect_data(field, "changed", reinterpret_cast<GCallback>(on_changed), &d, nullptr, 0);
    }
    gtk.label_set_mnemonic_widget(label, field);
    gtk.grid_attach(grid, label, 0, line, 1, 1);
    gtk.grid_attach(grid, field, 1, line, 1, 1);
}

// Returns IDOK or IDCANCEL from the model, or -1 when GTK or a display is unavailable. The mutex
// serializes every use of GTK in the process.
int gtk_run(DialogModel& model) {
    std::lock_guard<std::mutex> hold(gtk_mutex);
    const Gtk* gtk = load_gtk();
    if (!gtk) return -1;
    // The edits start null, and add_row fills only those that the layout shows.
    GtkDialog d{gtk, &model, gtk->dialog_new(), {}, nullptr};
    gtk->window_set_title(d.window, DIALOG_CAPTION);
    gtk->window_set_modal(d.window, true);
    gtk->window_set_resizable(d.window, false);
    GtkWidget* grid = gtk->grid_new();
    gtk->grid_set_row_spacing(grid, 6);
    gtk->grid_set_column_spacing(grid, 8);
    gtk->container_set_border_width(grid, 10);
    // Rows go onto the grid in template order, with the row index as the grid line.
    for (int r = 0; r < model.layout->row_count; ++r) add_row(d, grid, model.layout->rows[r], r);
    gtk->container_add(gtk->dialog_get_content_area(d.window), grid);
    gtk->dialog_add_button(d.window, "OK", GTK_RESPONSE_OK);
    gtk->dialog_add_button(d.window, "Cancel", GTK_RESPONSE_CANCEL);
    gtk->dialog_set_default_response(d.window, GTK_RESPONSE_OK);
    // The OK button starts in the state that dialog_open left in the model.
    gtk->dialog_set_response_sensitive(d.window, GTK_RESPONSE_OK, model.ok_enabled);
    // Only the contents are shown here; dialog_run shows the window itself.
    gtk->widget_show_all(grid);

    centre_on_screen(*gtk, d.window);

    int ended = IDCANCEL;
    // Any other response, including closing the window, counts as a cancel. ok_enabled is checked
    // again so that OK is taken only when the model allows it.
    if (gtk->dialog_run(d.window) == GTK_RESPONSE_OK && model.ok_enabled) {
        for (int i = 0; i < EDIT_COUNT; ++i)
            if (d.edits[i]) sync_edit(d, i);
        model.encryption_checked = gtk->toggle_button_get_active(d.check);
        ended = setup_dialog_proc(model, DIALOG_COMMAND_OK, 1);
    } else {
        ended = setup_dialog_proc(model, DIALOG_COMMAND_CANCEL, 2);
    }
    // Destroyed and flushed under the lock, so the next dialog starts with no leftover events.
    gtk->widget_destroy(d.window);
    flush_events(*gtk);
    return ended;
}

// Returns false, with nothing shown, when GTK or a display is unavailable.
bool gtk_warn(const char* caption, const char* text) {
    std::lock_guard<std::mutex> hold(gtk_mutex);
    const Gtk* gtk = load_gtk();
    if (!gtk) return false;
    char utf8[512];
    latin1_to_utf8(text, utf8, sizeof utf8);
    GtkWidget* box =
        gtk->message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", utf8);
    latin1_to_utf8(caption, utf8, sizeof utf8);
    gtk->window_set_title(box, utf8);
    centre_on_screen(*gtk, box);
    gtk->dialog_run(box);
    gtk->widget_destroy(box);
    flush_events(*gtk);
    return true;
}
}  // namespace

// The run and warn entry points that the setup code calls through, in that order.
const DialogToolkit gtk_dialog_toolkit = {gtk_run, gtk_warn};
