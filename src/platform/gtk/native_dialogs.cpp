/*
 * Runs the toolkit's modal dialogs over an opaque owner pointer, which as_window turns into a
 * GtkWindow or null, so a null or non-window owner just gives a dialog without a parent. File
 * choosers are built by new_chooser and given filters by add_filters, which splits semicolon lists
 * and adds each pattern in lower and upper case; they are then run and released by run_chooser or
 * inline. Each run blocks in a nested main loop until it is answered. Message boxes get an icon
 * and a compact caption bar, and they can be ended from outside by a 100 ms poll of should_end.
 * The rest wraps the clipboard, the file manager, monitor work areas and window sensitivity, plus
 * a read-out of a shown chooser's state for tests.
 */
#include "platform/gtk/native_dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>

#include <sys/stat.h>

#include "platform/gtk/toolkit.h"

namespace pelmo::platform {
namespace {

// Null for a null pointer or for any object that is not a GtkWindow, so such handles fall back to
// an unparented dialog.
GtkWindow *as_window(void *owner) {
  return owner != nullptr && GTK_IS_WINDOW(owner) ? GTK_WINDOW(owner) : nullptr;
}

// "*.pelmocolor" also as "*.PELMOCOLOR": the file system compares names exactly.
void add_pattern(GtkFileFilter *filter, const std::string &pattern) {
  // The pattern exactly as given is always added first.
  gtk_file_filter_add_pattern(filter, pattern.c_str());
  std::string lower = pattern;
  std::string upper = pattern;
  // ASCII-only case mapping: bytes outside A-Z and a-z, UTF-8 sequences included, are copied
  // unchanged. For example, "*.Png" gives "*.png" and "*.PNG".
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // A variant equal to the original is skipped: "*.Png" ends with three patterns, "*.png" with two
  // ("*.PNG" added), and "*" with one.
  for (const std::string *other : {&lower, &upper}) {
    if (*other != pattern) {
      gtk_file_filter_add_pattern(filter, other->c_str());
    }
  }
}

// A filter's pattern may list several, "*.png;*.jpg".
void add_filters(GtkFileChooser *chooser, const std::vector<ChooserFilter> &filters) {
  for (const ChooserFilter &entry : filters) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, valid_text(entry.name).c_str());
    std::size_t start = 0;
    // start steps one past each ';', so the last piece is handled too. For "*.png;*.jpg" (11
    // bytes) the pieces are [0,5) and [6,11), then start becomes 12 and the loop ends. Empty
    // pieces from ";;" or a trailing ';' fail end > start and are skipped.
    while (start <= entry.pattern.size()) {
      const std::size_t end = std::min(entry.pattern.find(';', start), entry.pattern.size());
      if (end > start) {
        add_pattern(filter, entry.pattern.substr(start, end - start));
      }
      start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
  }
}

// Runs the chooser modally and drops the caller's reference to it whatever the answer. path is
// written only for an accepted name that is non-empty and valid UTF-8; otherwise it is left
// unchanged and false is returned.
bool run_chooser(GtkFileChooserNative *chooser, std::string &path) {
  bool chosen = false;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (name != nullptr && name[0] != '\0' && g_utf8_validate(name, -1, nullptr)) {
      path = name;
      chosen = true;
    }
    g_free(name);
  }
  g_object_unref(chooser);
  return chosen;
}

// Null accept and cancel labels let the toolkit use its default button texts.
GtkFileChooserNative *new_chooser(void *owner, const std::string &title,
                                  GtkFileChooserAction action) {
  return gtk_file_chooser_native_new(valid_text(title).c_str(), as_window(owner), action, nullptr,
                                     nullptr);
}

// An empty path, or one that stat cannot read, counts as no directory, so callers then leave the
// chooser at its own starting folder. stat follows symbolic links.
bool is_directory(const std::string &path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A running message box and what may end it.
struct BoxWatch {
  GtkWidget *dialog;
  // The watch lives on run_message_box's stack and its timeout is removed before that function
  // returns, so this pointer is only read while should_end exists.
  const std::function<bool()> *should_end;
};

// Polled every 100 ms while the box runs. Answering DELETE_EVENT makes gtk_dialog_run return as
// though the box were closed, which run_message_box turns into 0. Returning CONTINUE keeps the
// poll going until run_message_box removes the source.
gboolean end_box_when_asked(gpointer data) {
  const auto *watch = static_cast<const BoxWatch *>(data);
  if ((*watch->should_end)()) {
    gtk_dialog_response(GTK_DIALOG(watch->dialog), GTK_RESPONSE_DELETE_EVENT);
  }
  return G_SOURCE_CONTINUE;
}

// The kind's icon before the text, as the system's message boxes show one; Yes and No ask.
void show_box_icon(GtkWidget *dialog, MessageIcon icon, int buttons) {
  // Error and Warning pick their icons whatever the buttons are. Otherwise a Yes/No box (buttons
  // 2) shows the question icon, and any other button set shows the information icon.
  const char *name = icon == MessageIcon::Error     ? "dialog-error-symbolic"
                     : icon == MessageIcon::Warning ? "dialog-warning-symbolic"
                     : buttons == 2                 ? "dialog-question-symbolic"
                                                    : "dialog-information-symbolic";
  GtkWidget *text = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  // The image goes into the box that holds the message area; if the dialog's layout has no such
  // box, the dialog is left without an icon.
  GtkWidget *row = gtk_widget_get_parent(text);
  if (!GTK_IS_BOX(row)) {
    return;
  }
  GtkWidget *image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  // pack_start places the image after the existing children, so it is moved to index 0 to sit
  // before the text.
  gtk_box_reorder_child(GTK_BOX(row), image, 0);
  gtk_widget_show(image);
}

} // namespace

int run_message_box(void *owner, const std::string &text, const std::string &caption,
                    MessageIcon icon, int buttons, bool second_default,
                    const std::function<bool()> &should_end) {
  // Only Error and Warning get their own message types; anything else is shown as INFO.
  const GtkMessageType type = icon == MessageIcon::Error     ? GTK_MESSAGE_ERROR
                              : icon == MessageIcon::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  // "%s" keeps the text plain: names never become markup or format directives.
  GtkWidget *dialog = gtk_message_dialog_new(as_window(owner), GTK_DIALOG_MODAL, type,
                                             buttons == 2   ? GTK_BUTTONS_YES_NO
                                             : buttons == 1 ? GTK_BUTTONS_OK_CANCEL
                                                            : GTK_BUTTONS_OK,
                                             "%s", valid_text(text).c_str());
  // The title is set before add_caption_bar, which reads the window's title when it builds the
  // bar.
  gtk_window_set_title(GTK_WINDOW(dialog), valid_text(caption).c_str());
  show_box_icon(dialog, icon, buttons);
  add_caption_bar(dialog);
  // The caller's default button takes the focus and Enter: a question whose Yes destroys
  // something answers No to a hasty Enter.
  const gint affirm = buttons == 2 ? GTK_RESPONSE_YES : GTK_RESPONSE_OK;
  const gint decline = buttons == 2 ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL;
  // With buttons 0 there is only OK, so second_default is ignored. For example, buttons 2 with
  // second_default true makes No the default.
  const gint chosen = second_default && buttons != 0 ? decline : affirm;
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), chosen);
  // If the dialog has no button for that response, only the default response is set.
  if (GtkWidget *button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), chosen)) {
    gtk_widget_grab_focus(button);
  }
  BoxWatch watch{dialog, &should_end};
  // No poll is started for an empty should_end. An id of 0 marks that case, since GLib source ids
  // are never 0.
  const guint source = should_end ? g_timeout_add(100, end_box_when_asked, &watch) : 0U;
  // Blocks in a nested main loop until a button, the close box or end_box_when_asked answers.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (source != 0U) {
    g_source_remove(source);
  }
  gtk_widget_destroy(dialog);
  // Cancel, No, the close box and an ended box all give 0.
  return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ? 1 : 0;
}

bool run_open_file_chooser(void *owner, const std::string &title,
                           const std::vector<ChooserFilter> &filters,
                           const std::string &initial_folder, std::string &path) {
  GtkFileChooserNative *chooser = new_chooser(owner, title, GTK_FILE_CHOOSER_ACTION_OPEN);
  add_filters(GTK_FILE_CHOOSER(chooser), filters);
  // The initial folder is applied only when it names an existing directory.
  if (is_directory(initial_folder)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), initial_folder.c_str());
  }
  return run_chooser(chooser, path);
}

bool run_open_files_chooser(void *owner, const std::string &title,
                            const std::vector<ChooserFilter> &filters,
                            std::vector<std::string> &paths) {
  // Cleared first, so a cancel leaves paths empty and the return value follows from that.
  paths.clear();
  GtkFileChooserNative *chooser = new_chooser(owner, title, GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  add_filters(GTK_FILE_CHOOSER(chooser), filters);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList *names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList *item = names; item != nullptr; item = item->next) {
      const auto *name = static_cast<const gchar *>(item->data);
      // Empty names are dropped.
      if (name != nullptr && name[0] != '\0') {
        paths.emplace_back(name);
      }
    }
    g_slist_free_full(names, g_free);
  }
  g_object_unref(chooser);
  return !paths.empty();
}

bool run_save_file_chooser(void *owner, const std::string &title,
                           const std::vector<ChooserFilter> &filters,
                           const std::string &default_extension, const std::string &initial_name,
                           std::string &path) {
  GtkFileChooserNative *chooser = new_chooser(owner, title, GTK_FILE_CHOOSER_ACTION_SAVE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  // An initial name is split at its last '/'. The part before it sets the folder, but only if that
  // folder exists; the part after it becomes the proposed name. For example, "/tmp/out/a.csv"
  // proposes "a.csv" in /tmp/out, while "/a.csv" gives an empty folder part, so only the name is
  // set.
  if (!initial_name.empty()) {
    const std::size_t slash = initial_name.find_last_of('/');
    if (slash != std::string::npos && is_directory(initial_name.substr(0, slash))) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                          initial_name.substr(0, slash).c_str());
    }
    const std::string leaf =
        slash == std::string::npos ? initial_name : initial_name.substr(slash + 1);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), valid_text(leaf).c_str());
  }
  add_filters(GTK_FILE_CHOOSER(chooser), filters);
  if (!run_chooser(chooser, path)) {
    return false;
  }
  // Only the leaf is checked for a dot, so a dot in a folder name does not count. With default
  // "csv", "/data.v2/report" becomes "/data.v2/report.csv", while "report.tar" and ".profile" stay
  // as they are.
  const std::size_t slash = path.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!default_extension.empty() && leaf.find('.') == std::string::npos) {
    path += "." + default_extension;
  }
  return true;
}

bool run_folder_chooser(void *owner, const std::string &title, const std::string &initial_folder,
                        std::string &path) {
  // Same flow as the open chooser, but with the folder action; run_chooser returns the chosen
  // folder's path.
  GtkFileChooserNative *chooser = new_chooser(owner, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  if (is_directory(initial_folder)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), initial_folder.c_str());
  }
  return run_chooser(chooser, path);
}

void set_clipboard_text(const std::string &text) {
  // Without a started toolkit there is no display to hold a clipboard, so the call does nothing.
  if (!toolkit_started()) {
    return;
  }
  // The clipboard object belongs to the display, not to a window; store() also hands the text
  // to a clipboard manager, where one runs, for after the program has gone.
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const std::string valid = valid_text(text);
  gtk_clipboard_set_text(clipboard, valid.data(), static_cast<gint>(valid.size()));
  gtk_clipboard_store(clipboard);
}

std::string clipboard_text() {
  if (!toolkit_started()) {
    return {};
  }
  // wait_for_text blocks, running the main loop, until the clipboard's owner answers. A null
  // result, meaning no text, becomes an empty string.
  gchar *text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out(text != nullptr ? text : "");
  g_free(text);
  return out;
}

bool show_folder(void *owner, const std::string &path, std::string *error) {
  // Every failure returns false and, when error is given, stores a message there: the path is no
  // existing directory, it cannot become a file URI, or the desktop refuses to show it.
  const auto fail = [&](const std::string &text) {
    if (error != nullptr) {
      *error = text;
    }
    return false;
  };
  if (!is_directory(path)) {
    return fail("not an existing folder: " + path);
  }
  GError *failure = nullptr;
  // The file URI is handed to the desktop's default handler for it, which opens the folder.
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, &failure);
  if (uri == nullptr) {
    const std::string text = failure != nullptr ? failure->message : "no file URI";
    // The GError is freed only after its message has been copied into text.
    g_clear_error(&failure);
    return fail(text);
  }
  const gboolean shown = gtk_show_uri_on_window(as_window(owner), uri, GDK_CURRENT_TIME, &failure);
  g_free(uri);
  if (!shown) {
    const std::string text = failure != nullptr ? failure->message : "cannot open the folder";
    g_clear_error(&failure);
    return fail(text);
  }
  return true;
}

CanvasRect owner_work_area(void *owner) {
  GtkWindow *window = as_window(owner);
  // Falls back to monitor_work_area when the owner is no window, has no GdkWindow yet, or its
  // monitor cannot be found.
  GdkWindow *gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  GdkDisplay *display = gdk_display_get_default();
  if (gdk == nullptr || display == nullptr) {
    return monitor_work_area();
  }
  GdkMonitor *monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (monitor == nullptr) {
    return monitor_work_area();
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // CanvasRect holds left, top, right and bottom, so width and height are added to the origin. For
  // example, a 1920x1050 area at 0,30 gives 0,30,1920,1080.
  return {area.x, area.y, area.x + area.width, area.y + area.height};
}

int add_caption_bar(void *window) {
  GtkWindow *gtk = as_window(window);
  // Non-windows get no bar and a height of 0.
  if (gtk == nullptr) {
    return 0;
  }
  // A compact bar: the dialogs are small and their caption is one line.
  static const bool styled = [] {
    GtkCssProvider *css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "headerbar.pelmo-caption { min-height: 0; padding: 2px 4px 2px 10px; }\n"
        "headerbar.pelmo-caption .title { font-weight: bold; }\n"
        "headerbar.pelmo-caption button.titlebutton { min-height: 0; min-width: 0; padding: 3px; }"
        "\n",
        -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    return true;
  }();
  // The flag exists only to make the initialiser run.
  static_cast<void>(styled);
  GtkWidget *bar = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "pelmo-caption");
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(gtk));
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  // Only a close button, on the right: the layout has no minimise or maximise buttons.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
  gtk_widget_show(bar);
  gtk_window_set_titlebar(gtk, bar);
  int height = 0;
  // The bar's natural height is returned; its minimum height is not asked for.
  gtk_widget_get_preferred_height(bar, nullptr, &height);
  return height;
}

void set_owner_sensitive(void *owner, bool sensitive) {
  if (GtkWindow *window = as_window(owner)) {
    gtk_widget_set_sensitive(GTK_WIDGET(window), sensitive ? TRUE : FALSE);
  }
}

bool window_sensitive(void *window) {
  GtkWindow *gtk = as_window(window);
  // False for a null or non-window handle. It reads the widget's own sensitive flag, not the flags
  // of its parents.
  return gtk != nullptr && gtk_widget_get_sensitive(GTK_WIDGET(gtk));
}

namespace {

// Key under which a chooser keeps a copy of its location entry's text; the object owns the copy
// and frees it.
constexpr const char *kSettledText = "pelmo-settled-text";

// Depth-first search that returns the widget itself if it is a tree view, else the first tree view
// found among mapped children, so hidden branches of the chooser are skipped.
GtkTreeView *find_tree_view(GtkWidget *widget) {
  if (GTK_IS_TREE_VIEW(widget)) {
    return GTK_TREE_VIEW(widget);
  }
  GtkTreeView *found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    // forall: the chooser's parts are internal children, which foreach does not visit.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget *child, gpointer data) {
          auto *result = static_cast<GtkTreeView **>(data);
          // Once a match is found, the remaining siblings are passed over.
          if (*result == nullptr && gtk_widget_get_mapped(child)) {
            *result = find_tree_view(child);
          }
        },
        &found);
  }
  return found;
}

// Text of the window's focused widget, but only when that widget is a mapped GtkEntry. The pointer
// belongs to the entry.
const char *focused_entry_text(GtkWindow *window) {
  GtkWidget *focus = gtk_window_get_focus(window);
  return focus != nullptr && gtk_widget_get_mapped(focus) && GTK_IS_ENTRY(focus)
             ? gtk_entry_get_text(GTK_ENTRY(focus))
             : nullptr;
}

// Connected to selection-changed. It stores a copy of the focused entry's text, or an empty string
// when no entry has focus; the new copy replaces the old one, which is freed.
void remember_settled_text(GtkFileChooser *chooser, gpointer) {
  const char *text = focused_entry_text(GTK_WINDOW(chooser));
  g_object_set_data_full(G_OBJECT(chooser), kSettledText, g_strdup(text != nullptr ? text : ""),
                         g_free);
}

// Copies and frees a string that GLib allocated; null gives an empty string.
std::string take_string(gchar *text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

} // namespace

bool view_file_chooser(const std::string &title, ChooserView &view) {
  // Reset first, so on false every field holds its default.
  view = ChooserView{};
  GList *windows = gtk_window_list_toplevels();
  GtkWindow *chooser = nullptr;
  for (GList *item = windows; item != nullptr; item = item->next) {
    GtkWindow *window = GTK_WINDOW(item->data);
    const gchar *caption = gtk_window_get_title(window);
    // The first mapped file-chooser toplevel whose title equals title exactly is taken.
    if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
        caption != nullptr && title == caption) {
      chooser = window;
      break;
    }
  }
  g_list_free(windows);
  if (chooser == nullptr) {
    return false;
  }
  // On the first sighting of this chooser, the settled text starts empty and the handler is
  // connected. The stored data then marks that this was done, so repeated polls do not connect it
  // again.
  if (g_object_get_data(G_OBJECT(chooser), kSettledText) == nullptr) {
    g_object_set_data_full(G_OBJECT(chooser), kSettledText, g_strdup(""), g_free);
    g_signal_connect(chooser, "selection-changed", G_CALLBACK(remember_settled_text), nullptr);
  }
  // Points at the stored copy and is copied into the std::string at once.
  view.entry_text_settled =
      static_cast<const char *>(g_object_get_data(G_OBJECT(chooser), kSettledText));
  if (const char *text = focused_entry_text(chooser)) {
    view.entry_focused = true;
    view.entry_text = text;
  }
  if (GtkTreeView *list = find_tree_view(GTK_WIDGET(chooser))) {
    // list_focused compares the window's focus with the tree view that was found; list_rows counts
    // only the model's top-level rows.
    view.list_focused = gtk_window_get_focus(chooser) == GTK_WIDGET(list);
    if (GtkTreeModel *model = gtk_tree_view_get_model(list)) {
      view.list_rows = gtk_tree_model_iter_n_children(model, nullptr);
    }
  }
  view.folder = take_string(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
  GSList *names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
  for (GSList *item = names; item != nullptr; item = item->next) {
    // Names are copied before the list and its strings are freed.
    view.selected.emplace_back(static_cast<const gchar *>(item->data));
  }
  g_slist_free_full(names, g_free);
  return true;
}

void present_owner(void *owner) {
  if (GtkWindow *window = as_window(owner)) {
    gtk_window_present(window);
  }
}

} // namespace pelmo::platform
