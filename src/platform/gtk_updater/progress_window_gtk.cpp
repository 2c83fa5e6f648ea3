/*
 * Draws the updater's progress window and runs its message boxes, link opening and clipboard on
 * GTK 3. show() stores the Scene in Impl, builds the window on first use (a fixed container
 * holding a drawing area and one button), applies the scene's caption, sizes and button state, and
 * then handles pending events so the change appears without the caller running a main loop. The
 * draw handler paints fills and then texts from the stored copy, so every redraw shows the last
 * scene given. Clicks and close requests only set flags, which the caller polls through
 * take_click() and iconified(). The destroy signal clears the widget pointers, so the next show()
 * builds a new window.
 */
#include "platform/gtk_updater/progress_window_gtk.h"

#include <gtk/gtk.h>

namespace pelmo::platform {

namespace {

// Scene channels run from 0 to 255 and cairo takes 0.0 to 1.0, so a red of 128 becomes about
// 0.502.
void set_colour(cairo_t *cr, SceneColour colour) {
  cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// Lays the text out in Sans at the requested size and weight, bounded by the rectangle's width,
// and draws it from the rectangle's left edge; empty text draws nothing.
void draw_text(cairo_t *cr, const SceneText &text) {
  if (text.text.empty()) {
    return;
  }
  PangoLayout *layout = pango_cairo_create_layout(cr);
  PangoFontDescription *font = pango_font_description_new();
  pango_font_description_set_family(font, "Sans");
  // Pango sizes count 1/PANGO_SCALE of a point, so 10.5 points becomes 10.5 * 1024 = 10752.
  pango_font_description_set_size(font, static_cast<int>(text.points * PANGO_SCALE));
  pango_font_description_set_weight(font, static_cast<PangoWeight>(text.weight));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.text.c_str(), -1);
  // Ellipsizing and centring both act within this width, which is given in Pango units like the
  // size.
  pango_layout_set_width(layout, text.rect.width() * PANGO_SCALE);
  if (text.wrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    // Wrapped text may take as many lines as fit the rectangle's height; the height of 0 in the
    // other branch keeps the layout to a single line.
    pango_layout_set_height(layout, text.rect.height() * PANGO_SCALE);
  } else {
    pango_layout_set_height(layout, 0); // one line
  }
  if (text.ellipsis) {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_alignment(layout, text.centre ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // Single-line text is centred vertically: in a rectangle 30 px high with a 16 px line, top is
  // rect.top + 7. Wrapped text starts at the rectangle's top.
  const int top = text.wrap ? text.rect.top : text.rect.top + (text.rect.height() - height) / 2;
  // Save and restore keep this text's clip and colour from carrying over to the next item that
  // on_draw paints.
  cairo_save(cr);
  if (text.clip) {
    cairo_rectangle(cr, text.rect.left, text.rect.top, text.rect.width(), text.rect.height());
    cairo_clip(cr);
  }
  set_colour(cr, text.colour);
  cairo_move_to(cr, text.rect.left, top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

} // namespace

// Holds the widgets (null before create() and after the window is destroyed), the last scene, and
// the flags that signal handlers set for the caller to read.
struct GtkProgressWindow::Impl {
  GtkWidget *window = nullptr;
  GtkWidget *fixed = nullptr;
  GtkWidget *area = nullptr;
  GtkWidget *button = nullptr;
  Scene scene;
  bool clicked = false;
  // Set on the first close request and never cleared, even if the window is restored later.
  bool iconified = false;

  // Fills are painted in vector order, so later ones cover earlier ones, and all texts come after
  // all fills. Returning TRUE stops any further draw handlers.
  static gboolean on_draw(GtkWidget *, cairo_t *cr, gpointer user) {
    const Scene &scene = static_cast<Impl *>(user)->scene;
    for (const SceneFill &fill : scene.fills) {
      set_colour(cr, fill.colour);
      if (fill.frame_only) {
        cairo_set_line_width(cr, 1.0);
        // The half-pixel inset puts the 1 px line on whole pixels: a fill at left 10 with width
        // 100 strokes from x 10.5 to 109.5, which lights pixels 10 through 109.
        cairo_rectangle(cr, fill.rect.left + 0.5, fill.rect.top + 0.5, fill.rect.width() - 1.0,
                        fill.rect.height() - 1.0);
        cairo_stroke(cr);
      } else {
        cairo_rectangle(cr, fill.rect.left, fill.rect.top, fill.rect.width(), fill.rect.height());
        cairo_fill(cr);
      }
    }
    for (const SceneText &text : scene.texts) {
      draw_text(cr, text);
    }
    return TRUE;
  }

  static void on_clicked(GtkButton *, gpointer user) { static_cast<Impl *>(user)->clicked = true; }

  // Closing only minimises: the update goes on.
  static gboolean on_delete(GtkWidget *widget, GdkEvent *, gpointer user) {
    // Returning TRUE keeps the window from being destroyed, and the flag lets the caller see that
    // a close was asked for.
    gtk_window_iconify(GTK_WINDOW(widget));
    static_cast<Impl *>(user)->iconified = true;
    return TRUE;
  }

  // Clearing the pointers makes exists() false and lets show() build a fresh window, whichever
  // path destroyed it.
  static void on_destroy(GtkWidget *, gpointer user) {
    auto *self = static_cast<Impl *>(user);
    self->window = nullptr;
    self->fixed = nullptr;
    self->area = nullptr;
    self->button = nullptr;
  }

  // The button is created unseen and with an empty label; apply() places it, labels it and decides
  // whether it is shown. Returns false when no display can be opened.
  bool create() {
    if (!updater_toolkit_start()) {
      return false;
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) {
      return false;
    }
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // Impl is passed as user data, so it must outlive the window; the destructor destroys the
    // window while impl_ still exists.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    fixed = gtk_fixed_new();
    area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(on_draw), this);
    gtk_fixed_put(GTK_FIXED(fixed), area, 0, 0);
    button = gtk_button_new_with_label("");
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), this);
    gtk_fixed_put(GTK_FIXED(fixed), button, 0, 0);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show(fixed);
    gtk_widget_show(area);
    return true;
  }

  // Requires a window from create(). The queued draw makes on_draw paint the scene show() has just
  // stored, even when the area's size is unchanged.
  void apply() {
    gtk_window_set_title(GTK_WINDOW(window), scene.caption.c_str());
    gtk_widget_set_size_request(area, scene.width, scene.height);
    gtk_button_set_label(GTK_BUTTON(button), scene.button.label.c_str());
    gtk_widget_set_size_request(button, scene.button.rect.width(), scene.button.rect.height());
    gtk_fixed_move(GTK_FIXED(fixed), button, scene.button.rect.left, scene.button.rect.top);
    gtk_widget_set_sensitive(button, scene.button.enabled ? TRUE : FALSE);
    gtk_widget_set_visible(button, scene.button.visible ? TRUE : FALSE);
    gtk_widget_show(window);
    gtk_widget_queue_draw(area);
  }
};

// The function-local static runs gtk_init_check once per process and remembers a failure, so later
// calls return false without trying again.
bool updater_toolkit_start() {
  static const bool started = [] {
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
      return false;
    }
    // Its window is drawn dark; its message boxes take the theme's dark variant to match.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    return true;
  }();
  return started;
}

GtkProgressWindow::GtkProgressWindow() : impl_(std::make_unique<Impl>()) {}

// Destroying here, before impl_ is freed, lets on_destroy write into an Impl that still exists.
GtkProgressWindow::~GtkProgressWindow() { destroy(); }

bool GtkProgressWindow::show(const Scene &scene) {
  // The scene is stored even when creating the window then fails.
  impl_->scene = scene;
  if (impl_->window == nullptr && !impl_->create()) {
    return false;
  }
  impl_->apply();
  pump();
  return true;
}

// Returns at once when the toolkit cannot start; otherwise it handles events until none are
// waiting, never blocking.
void GtkProgressWindow::pump() {
  if (!updater_toolkit_start()) {
    return;
  }
  while (gtk_events_pending()) {
    gtk_main_iteration_do(FALSE);
  }
}

// Reading the flag clears it, so each click is reported once, and several clicks between two calls
// read as one.
bool GtkProgressWindow::take_click() {
  const bool clicked = impl_->clicked;
  impl_->clicked = false;
  return clicked;
}

void GtkProgressWindow::destroy() {
  if (impl_->window != nullptr) {
    gtk_widget_destroy(impl_->window);
    // A second call does nothing, because on_destroy has already cleared the window pointer.
    pump();
  }
}

bool GtkProgressWindow::exists() const { return impl_->window != nullptr; }

bool GtkProgressWindow::iconified() const { return impl_->iconified; }

// Acts only as a user could: a hidden or disabled button is not clicked.
void GtkProgressWindow::click_button_for_test() {
  if (impl_->button != nullptr && gtk_widget_get_visible(impl_->button) &&
      gtk_widget_get_sensitive(impl_->button)) {
    gtk_button_clicked(GTK_BUTTON(impl_->button));
  }
}

void GtkProgressWindow::request_close_for_test() {
  if (impl_->window == nullptr) {
    return;
  }
  // Builds the delete event a window manager would send, so on_delete runs as it would for a real
  // close; the extra reference on the GdkWindow is the one gdk_event_free drops.
  GdkEvent *event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(impl_->window)));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Copies the whole toplevel surface, caption area excluded, into a PNG; returns false before the
// window exists, after it is destroyed, or when the pixels cannot be read or written.
bool GtkProgressWindow::save_screenshot(const std::string &path) {
  if (impl_->area == nullptr) {
    return false;
  }
  GdkWindow *surface = gtk_widget_get_window(impl_->window);
  if (surface == nullptr) {
    return false;
  }
  GdkPixbuf *pixbuf = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                 gdk_window_get_height(surface));
  if (pixbuf == nullptr) {
    return false;
  }
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return saved;
}

// Runs a modal dialog with no parent; gtk_dialog_run blocks until it is answered. Any response
// other than OK, Yes or No, such as closing the dialog, becomes cancel, and so does having no
// display.
BoxAnswer show_message_box(const std::string &caption, const std::string &text, BoxKind kind,
                           BoxButtons buttons) {
  if (!updater_toolkit_start()) {
    return BoxAnswer::cancel;
  }
  GtkWidget *dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, kind == BoxKind::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING,
      buttons == BoxButtons::ok ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  if (buttons == BoxButtons::yes_no_cancel) {
    // For yes_no_cancel the dialog is created with no buttons, and these three are added here.
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES, "_No", GTK_RESPONSE_NO,
                           "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
  }
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Handling the events after destruction removes the dialog from the screen before the caller
  // goes on.
  while (gtk_events_pending()) {
    gtk_main_iteration_do(FALSE);
  }
  switch (response) {
  case GTK_RESPONSE_OK:
    return BoxAnswer::ok;
  case GTK_RESPONSE_YES:
    return BoxAnswer::yes;
  case GTK_RESPONSE_NO:
    return BoxAnswer::no;
  default:
    return BoxAnswer::cancel;
  }
}

// An empty link or no display gives false; otherwise the result is whether the desktop accepted
// the request to open it.
bool open_link_in_browser(const std::string &link) {
  if (link.empty() || !updater_toolkit_start()) {
    return false;
  }
  return gtk_show_uri_on_window(nullptr, link.c_str(), GDK_CURRENT_TIME, nullptr) != FALSE;
}

bool copy_text_to_clipboard(const std::string &text) {
  if (text.empty() || !updater_toolkit_start()) {
    return false;
  }
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) {
    return false;
  }
  gtk_clipboard_set_text(clipboard, text.c_str(), -1);
  // Asks a clipboard manager, if there is one, to keep the text after this process exits.
  gtk_clipboard_store(clipboard);
  return true;
}

} // namespace pelmo::platform
