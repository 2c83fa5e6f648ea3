/*
 * Builds and drives the program's undecorated main window: a focusable drawing area painted and
 * fed input through the callbacks, with a read-only log text view laid over it in a GtkOverlay and
 * positioned by place_log. Signal handlers are static Impl members that get the Impl as user data,
 * most of them generated by signal_forward from a callbacks member. A press callback may return a
 * move or edge-resize action, which starts the window manager's drag. One popup window at a time
 * can be shown above the window; it grabs the seat, closes on an outside or non-left press, and
 * its destroy handler clears state and calls closed. The main window's destroy handler nulls the
 * widget pointers, and most methods test them and do nothing once the window is gone.
 */
#include "platform/gtk/shell_window.h"

#include <gtk/gtk.h>

#include "platform/canvas/cairo_canvas.h"
#include "platform/gtk/signal_forward.h"
#include "platform/gtk/toolkit.h"

namespace pelmo::platform {

namespace forward = signal_forward;

struct ShellWindow::Impl {
  ShellWindowCallbacks callbacks;
  // Scales sizes through s(v) = (v*dpi+48)/96 and is given to the canvas in measure_text.
  int dpi = 96;
  GtkWidget *window = nullptr;
  // Holds the drawing area as its main child and the log scroller as an overlay child.
  GtkWidget *overlay = nullptr;
  GtkWidget *area = nullptr;
  GtkWidget *log_scroller = nullptr;
  GtkWidget *log_view = nullptr;
  GtkTextBuffer *log_buffer = nullptr;
  // Null whenever no popup is shown; popup_destroyed resets it.
  GtkWidget *popup = nullptr;
  GtkWidget *popup_area = nullptr;
  // Moved out and cleared when the popup is destroyed.
  PopupCallbacks popup_callbacks;
  // Kept up to date from window-state events; toggle_maximize picks its action from it.
  bool maximised = false;
  // Set by scroll_log_to_end. While it is true, every change of the vertical adjustment jumps to
  // the bottom.
  bool follow_log_end = true;

  // Keeps the log at its last line once the view knows its new size.
  static void on_log_adjustment_changed(GtkAdjustment *adjustment, gpointer data) {
    // upper minus page_size is the largest value the adjustment takes, which puts the last line at
    // the bottom of the view. For example, upper 900 and page 300 give 600.
    if (static_cast<Impl *>(data)->follow_log_end) {
      gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment) -
                                               gtk_adjustment_get_page_size(adjustment));
    }
  }

  using Calls = ShellWindowCallbacks;
  static constexpr auto on_draw = forward::paint<&Impl::callbacks, &Calls::paint>;
  static constexpr auto on_size_allocate =
      forward::size_allocate<&Impl::callbacks, &Calls::resized>;
  static constexpr auto on_motion = forward::motion<&Impl::callbacks, &Calls::motion>;
  static constexpr auto on_leave = forward::leave<&Impl::callbacks, &Calls::leave>;
  static constexpr auto on_release = forward::left_release<&Impl::callbacks, &Calls::release>;

  static gboolean on_configure(GtkWidget *widget, GdkEvent *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    if (self->callbacks.resized && width > 0 && height > 0) {
      self->callbacks.resized(width, height);
    }
    return FALSE;
  }
  static gboolean on_press(GtkWidget *, GdkEventButton *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    // Only single left presses reach the callback; other buttons and the double- and triple-click
    // events fall through with FALSE.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !self->callbacks.press) {
      return FALSE;
    }
    // The callback decides what the press means. Move, or a resize action, hands the drag to the
    // window manager at the root position, with the event's time.
    const PressAction action =
        self->callbacks.press(static_cast<int>(event->x), static_cast<int>(event->y));
    const int rx = static_cast<int>(event->x_root);
    const int ry = static_cast<int>(event->y_root);
    GtkWindow *window = GTK_WINDOW(self->window);
    // Indexed by the action's distance from ResizeLeft, so the PressAction values from ResizeLeft
    // on must keep this order: left, right, top, bottom, then the four corners. For example,
    // ResizeLeft gives index 0, WEST.
    static constexpr GdkWindowEdge kEdges[] = {
        GDK_WINDOW_EDGE_WEST,       GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_NORTH,
        GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH_EAST,
        GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH_EAST};
    if (action == PressAction::Move) {
      gtk_window_begin_move_drag(window, 1, rx, ry, event->time);
    } else if (action != PressAction::None) {
      const int index = static_cast<int>(action) - static_cast<int>(PressAction::ResizeLeft);
      gtk_window_begin_resize_drag(window, kEdges[index], 1, rx, ry, event->time);
    }
    // Any press that reached the callback is consumed, even when the callback returned None.
    return TRUE;
  }
  static gboolean on_key(GtkWidget *, GdkEventKey *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (!self->callbacks.menu_key) {
      return FALSE;
    }
    // Only F10 (passed as 0) and Alt+F, Alt+C and Alt+S (passed as the upper-case letter) are
    // taken; every other key propagates. The keyval is upper-cased first, so Alt+f and Alt+F both
    // give 'F'.
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    const guint key = gdk_keyval_to_upper(event->keyval);
    if (key == GDK_KEY_F10) {
      self->callbacks.menu_key(0);
      return TRUE;
    }
    if (alt && (key == GDK_KEY_F || key == GDK_KEY_C || key == GDK_KEY_S)) {
      self->callbacks.menu_key(static_cast<char>(key));
      return TRUE;
    }
    return FALSE;
  }
  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    // A close request only notifies close_requested.
    if (self->callbacks.close_requested) {
      self->callbacks.close_requested();
    }
    return TRUE; // the close chain destroys the window itself
  }
  static void on_destroy(GtkWidget *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    // Nulls the pointers that the methods test, so a destroyed window turns them into no-ops;
    // overlay is left as it is.
    self->window = nullptr;
    self->area = nullptr;
    self->log_view = nullptr;
    self->log_scroller = nullptr;
    self->log_buffer = nullptr;
  }
  static gboolean on_state(GtkWidget *, GdkEventWindowState *event, gpointer data) {
    // Only the maximised bit of each state change is kept.
    static_cast<Impl *>(data)->maximised =
        (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  // Popup.
  static constexpr auto popup_draw = forward::paint<&Impl::popup_callbacks, &PopupCallbacks::paint>;
  static constexpr auto popup_motion =
      forward::motion<&Impl::popup_callbacks, &PopupCallbacks::motion>;
  static constexpr auto popup_leave =
      forward::leave<&Impl::popup_callbacks, &PopupCallbacks::leave>;
  // Presses and releases reach the popup from its drawing area's own window or, through the
  // grab, from anywhere on screen: "inside" is decided on screen coordinates.
  static gboolean popup_button(GtkWidget *widget, GdkEventButton *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    GdkWindow *gdk = gtk_widget_get_window(widget);
    int ox = 0;
    int oy = 0;
    if (gdk != nullptr) {
      // Origin of the popup's window on screen; with no GdkWindow the offsets stay 0.
      gdk_window_get_origin(gdk, &ox, &oy);
    }
    const int x = static_cast<int>(event->x_root) - ox;
    const int y = static_cast<int>(event->y_root) - oy;
    // For example, a popup at 500,300 sized 200x100 and a press at root 650,320 give 150,20, which
    // is inside; a press at root x 720 gives 220, which is outside.
    const bool inside = x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(widget) &&
                        y < gtk_widget_get_allocated_height(widget);
    // Any press outside, or of another button, closes the popup and is swallowed.
    if (event->type == GDK_BUTTON_PRESS && (!inside || event->button != 1)) {
      self->close_popup_now();
      return TRUE;
    }
    // Only a left release inside reaches the callback, in popup coordinates; every button event is
    // consumed either way.
    if (event->type == GDK_BUTTON_RELEASE && event->button == 1 && inside &&
        self->popup_callbacks.release) {
      self->popup_callbacks.release(x, y);
    }
    return TRUE;
  }
  static gboolean popup_key(GtkWidget *, GdkEventKey *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    // Maps keys to codes for the callback: 0 Escape, 1 Return or keypad Enter, 2 Space, 3 Up, 4
    // Down. All other keys are swallowed without a call, and Escape does not close the popup here.
    int key = -1;
    switch (event->keyval) {
    case GDK_KEY_Escape:
      key = 0;
      break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      key = 1;
      break;
    case GDK_KEY_space:
      key = 2;
      break;
    case GDK_KEY_Up:
      key = 3;
      break;
    case GDK_KEY_Down:
      key = 4;
      break;
    default:
      break;
    }
    if (key >= 0 && self->popup_callbacks.key) {
      self->popup_callbacks.key(key);
    }
    return TRUE;
  }
  static void popup_destroyed(GtkWidget *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    self->popup = nullptr;
    self->popup_area = nullptr;
    // The callbacks are moved to a local before closed runs, so that if closed opens a new popup
    // and assigns new popup_callbacks, the function object that is running is not replaced while
    // it runs.
    PopupCallbacks callbacks = std::move(self->popup_callbacks);
    // A moved-from std::function is valid but in an unspecified state, hence the explicit reset.
    self->popup_callbacks = {};
    if (callbacks.closed) {
      callbacks.closed();
    }
  }
  void close_popup_now() {
    // Releases the default seat's grab before destroying the popup; destroy runs popup_destroyed,
    // which nulls popup and calls closed. Does nothing when no popup is shown.
    if (popup != nullptr) {
      GdkDisplay *display = gdk_display_get_default();
      if (display != nullptr) {
        gdk_seat_ungrab(gdk_display_get_default_seat(display));
      }
      gtk_widget_destroy(popup);
    }
  }
};

ShellWindow::ShellWindow(const std::string &title, int x, int y, int width, int height, int dpi,
                         ShellWindowCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
  // Builds the tree window, overlay, drawing area and log scroller with its text view, then
  // connects the handlers; nothing is shown until show().
  Impl &d = *impl_;
  d.callbacks = std::move(callbacks);
  d.dpi = dpi;
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d.window), title.c_str());
  // Undecorated: moving and resizing go through the press callback's actions.
  gtk_window_set_decorated(GTK_WINDOW(d.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(d.window), width, height);
  gtk_window_move(GTK_WINDOW(d.window), x, y);
  gtk_widget_set_app_paintable(d.window, TRUE);

  d.overlay = gtk_overlay_new();
  d.area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(d.area, TRUE);
  // Without these masks the drawing area would not receive pointer, button, leave or key events.
  gtk_widget_add_events(d.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                    GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                    GDK_KEY_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(d.overlay), d.area);

  d.log_buffer = gtk_text_buffer_new(nullptr);
  d.log_view = gtk_text_view_new_with_buffer(d.log_buffer);
  // The view holds its own reference to the buffer, so after this unref the view owns it and
  // log_buffer is only borrowed.
  g_object_unref(d.log_buffer);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(d.log_view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(d.log_view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(d.log_view), GTK_WRAP_NONE);
  // Rounds to the nearest pixel at the given dpi. At 144 dpi, s(10) = (1440+48)/96 = 15 and s(13)
  // = (1872+48)/96 = 20.
  auto s = [dpi](int v) { return (v * dpi + 48) / 96; };
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(d.log_view), s(10));
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(d.log_view), s(8));
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(d.log_view), s(6));
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(d.log_view), s(6));
  GtkCssProvider *css = gtk_css_provider_new();
  const std::string style =
      "textview, textview text { background-color: rgb(42,47,51); color: rgb(198,208,228); "
      "font-family: 'DejaVu Sans Mono'; font-size: " +
      std::to_string(s(13)) + "px; }";
  gtk_css_provider_load_from_data(css, style.c_str(), -1, nullptr);
  // The provider is attached to the log view's own style context, so no other widget takes these
  // colours.
  gtk_style_context_add_provider(gtk_widget_get_style_context(d.log_view), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  d.log_scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(d.log_scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(d.log_scroller), d.log_view);
  // changed fires when the adjustment's upper or page size change, for example after text is
  // appended or the view is resized; that is when the jump to the end must be redone.
  g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(d.log_scroller)),
                   "changed", G_CALLBACK(Impl::on_log_adjustment_changed), &d);
  // Aligned to the top-left, so the margins set by place_log act as its position inside the
  // overlay.
  gtk_widget_set_halign(d.log_scroller, GTK_ALIGN_START);
  gtk_widget_set_valign(d.log_scroller, GTK_ALIGN_START);
  // show_all in show() skips the scroller, so the log stays hidden until place_log makes it
  // visible; the text view itself is shown now, so it appears together with its scroller.
  gtk_widget_set_no_show_all(d.log_scroller, TRUE);
  gtk_widget_show(d.log_view);
  gtk_overlay_add_overlay(GTK_OVERLAY(d.overlay), d.log_scroller);
  gtk_container_add(GTK_CONTAINER(d.window), d.overlay);

  g_signal_connect(d.area, "draw", G_CALLBACK(Impl::on_draw), &d);
  g_signal_connect(d.area, "size-allocate", G_CALLBACK(Impl::on_size_allocate), &d);
  g_signal_connect(d.area, "motion-notify-event", G_CALLBACK(Impl::on_motion), &d);
  g_signal_connect(d.area, "leave-notify-event", G_CALLBACK(Impl::on_leave), &d);
  g_signal_connect(d.area, "button-press-event", G_CALLBACK(Impl::on_press), &d);
  g_signal_connect(d.area, "button-release-event", G_CALLBACK(Impl::on_release), &d);
  g_signal_connect(d.window, "key-press-event", G_CALLBACK(Impl::on_key), &d);
  g_signal_connect(d.window, "delete-event", G_CALLBACK(Impl::on_delete), &d);
  g_signal_connect(d.window, "destroy", G_CALLBACK(Impl::on_destroy), &d);
  g_signal_connect(d.window, "window-state-event", G_CALLBACK(Impl::on_state), &d);
}

ShellWindow::~ShellWindow() {
  // The popup is closed first, which runs its closed callback, and then the main window is
  // destroyed.
  impl_->close_popup_now();
  destroy();
}

void ShellWindow::show() {
  if (impl_->window != nullptr) {
    gtk_widget_show_all(impl_->window);
    gtk_widget_grab_focus(impl_->area);
  }
}

bool ShellWindow::alive() const { return impl_->window != nullptr; }

void ShellWindow::destroy() {
  // on_destroy nulls the window pointer, so a second call only repeats the popup check.
  impl_->close_popup_now();
  if (impl_->window != nullptr) {
    gtk_widget_destroy(impl_->window);
  }
}

void ShellWindow::queue_repaint() {
  if (impl_->area != nullptr) {
    gtk_widget_queue_draw(impl_->area);
  }
}

void ShellWindow::flush_paint() {
  if (impl_->window == nullptr) {
    return;
  }
  queue_repaint();
  // Let the frame clock paint what is queued (bounded, so a busy loop cannot hold us here).
  for (int i = 0; i < 100 && gtk_events_pending(); ++i) {
    gtk_main_iteration_do(FALSE);
  }
  gdk_display_flush(gdk_display_get_default());
}

int ShellWindow::measure_text(const std::string &text, FontRole role) {
  // Measures on a throwaway 1x1 image surface, so widths can be had before the window is realised;
  // the result depends on the text, the role and the stored dpi.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t *cr = cairo_create(surface);
  CairoCanvas canvas(cr, impl_->dpi);
  const int width = canvas.text_width(text, role);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return width;
}

void ShellWindow::place_log(const CanvasRect &rect, bool visible) {
  if (impl_->log_scroller == nullptr) {
    return;
  }
  // Positions the log by margins inside the overlay. Width and height are clamped to at least 1,
  // and a rectangle with bottom at or above top hides the log. For example, 10,200,410,500 gives a
  // 400x300 box at 10,200.
  gtk_widget_set_margin_start(impl_->log_scroller, rect.left);
  gtk_widget_set_margin_top(impl_->log_scroller, rect.top);
  gtk_widget_set_size_request(impl_->log_scroller, std::max(1, rect.right - rect.left),
                              std::max(1, rect.bottom - rect.top));
  gtk_widget_set_visible(impl_->log_scroller, visible && rect.bottom > rect.top);
}

void ShellWindow::append_log_line(const std::string &text, Colour colour, std::size_t max_lines) {
  GtkTextBuffer *buffer = impl_->log_buffer;
  if (buffer == nullptr) {
    return;
  }
  // Each distinct colour gets one tag, named c plus six hex digits, created on first use and
  // reused after that. For example, red 255, green 128, blue 0 give tag "cff8000" with foreground
  // "#ff8000".
  char name[16];
  g_snprintf(name, sizeof name, "c%02x%02x%02x", colour.red, colour.green, colour.blue);
  GtkTextTagTable *table = gtk_text_buffer_get_tag_table(buffer);
  GtkTextTag *tag = gtk_text_tag_table_lookup(table, name);
  if (tag == nullptr) {
    char colour_text[16];
    g_snprintf(colour_text, sizeof colour_text, "#%02x%02x%02x", colour.red, colour.green,
               colour.blue);
    tag = gtk_text_buffer_create_tag(buffer, name, "foreground", colour_text, nullptr);
  }
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // A newline goes before every line except the first, so the buffer never ends in an empty line.
  const std::string line = (gtk_text_buffer_get_char_count(buffer) > 0 ? "\n" : "") + text;
  gtk_text_buffer_insert_with_tags(buffer, &end, line.data(), static_cast<gint>(line.size()), tag,
                                   nullptr);
  const gint lines = gtk_text_buffer_get_line_count(buffer);
  if (static_cast<std::size_t>(lines) > max_lines) {
    GtkTextIter start;
    GtkTextIter cut;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_text_buffer_get_iter_at_line(buffer, &cut, lines - static_cast<gint>(max_lines));
    gtk_text_buffer_delete(buffer, &start, &cut);
  }
  scroll_log_to_end();
}

void ShellWindow::scroll_log_to_end() {
  if (impl_->log_view == nullptr) {
    return;
  }
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(impl_->log_buffer, &end);
  // Moves the cursor to the end, turns following back on, and applies the jump now instead of
  // waiting for the next adjustment change.
  gtk_text_buffer_place_cursor(impl_->log_buffer, &end);
  impl_->follow_log_end = true;
  GtkAdjustment *adjustment =
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(impl_->log_scroller));
  Impl::on_log_adjustment_changed(adjustment, impl_.get());
}

std::size_t ShellWindow::log_line_count() const {
  // An empty buffer still counts one line, so zero characters is checked first to return 0.
  if (impl_->log_buffer == nullptr || gtk_text_buffer_get_char_count(impl_->log_buffer) == 0) {
    return 0;
  }
  return static_cast<std::size_t>(gtk_text_buffer_get_line_count(impl_->log_buffer));
}

std::string ShellWindow::log_text() const {
  if (impl_->log_buffer == nullptr) {
    return {};
  }
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(impl_->log_buffer, &start, &end);
  // FALSE leaves hidden text out.
  gchar *text = gtk_text_buffer_get_text(impl_->log_buffer, &start, &end, FALSE);
  std::string out(text != nullptr ? text : "");
  g_free(text);
  return out;
}

void ShellWindow::set_sensitive(bool sensitive) {
  if (impl_->window != nullptr) {
    gtk_widget_set_sensitive(impl_->window, sensitive);
  }
}

void ShellWindow::minimize() {
  if (impl_->window != nullptr) {
    gtk_window_iconify(GTK_WINDOW(impl_->window));
  }
}

void ShellWindow::toggle_maximize() {
  if (impl_->window == nullptr) {
    return;
  }
  if (impl_->maximised) {
    gtk_window_unmaximize(GTK_WINDOW(impl_->window));
  } else {
    gtk_window_maximize(GTK_WINDOW(impl_->window));
  }
}

bool ShellWindow::maximized() const { return impl_->maximised; }

void ShellWindow::present() {
  if (impl_->window != nullptr) {
    gtk_window_present(GTK_WINDOW(impl_->window));
  }
}

// False with x and y untouched while the area has no GdkWindow. Otherwise x and y are written
// relative to the area's window, and the result tells whether the left button is held.
bool ShellWindow::left_button_pointer(int &x, int &y) const {
  if (impl_->area == nullptr) {
    return false;
  }
  GdkWindow *gdk = gtk_widget_get_window(impl_->area);
  GdkDisplay *display = gdk_display_get_default();
  if (gdk == nullptr || display == nullptr) {
    return false;
  }
  GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, &x, &y, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

void ShellWindow::size(int &width, int &height) const {
  // Reports 0x0 once the area is gone.
  width = impl_->area != nullptr ? gtk_widget_get_allocated_width(impl_->area) : 0;
  height = impl_->area != nullptr ? gtk_widget_get_allocated_height(impl_->area) : 0;
}

int ShellWindow::show_message(const std::string &text, const std::string &caption, MessageIcon icon,
                              int buttons, bool second_default,
                              const std::function<bool()> &should_end) {
  return run_message_box(impl_->window, text, caption, icon, buttons, second_default, should_end);
}

std::vector<std::string> ShellWindow::choose_files(const std::string &title) {
  std::vector<std::string> paths;
  // An open chooser with multiple selection and no filters; a cancel gives an empty list.
  GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
      title.c_str(), impl_->window != nullptr ? GTK_WINDOW(impl_->window) : nullptr,
      GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList *files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList *item = files; item != nullptr; item = item->next) {
      paths.emplace_back(static_cast<const char *>(item->data));
    }
    g_slist_free_full(files, g_free);
  }
  g_object_unref(chooser);
  return paths;
}

namespace {

// Copies each name and pattern, keeping their order.
std::vector<ChooserFilter> chooser_filters(const std::vector<ShellWindow::FileFilter> &filters) {
  std::vector<ChooserFilter> out;
  for (const ShellWindow::FileFilter &filter : filters) {
    out.push_back({filter.name, filter.pattern});
  }
  return out;
}

} // namespace

bool ShellWindow::choose_save_file(const std::string &title, const std::vector<FileFilter> &filters,
                                   const std::string &default_extension,
                                   const std::string &initial_name, std::string &path) {
  return run_save_file_chooser(impl_->window, title, chooser_filters(filters), default_extension,
                               initial_name, path);
}

bool ShellWindow::choose_open_file(const std::string &title, const std::vector<FileFilter> &filters,
                                   std::string &path) {
  // An empty initial folder is never a directory, so the chooser keeps its own start.
  return run_open_file_chooser(impl_->window, title, chooser_filters(filters), {}, path);
}

bool ShellWindow::show_popup(
    const CanvasRect &anchor, int width, int height,
    const std::function<void(int &, int &, const CanvasRect &, const CanvasRect &)> &place,
    PopupCallbacks callbacks) {
  // Replaces any open popup, then places the new one: the anchor is moved from window to screen
  // coordinates, the popup starts below the anchor's left edge, and place may move it within the
  // monitor's work area. For example, anchor 20,40,120,60 in a window at 300,200 becomes
  // 320,240,420,260 and the popup starts at 320,260.
  Impl &d = *impl_;
  if (d.window == nullptr) {
    return false;
  }
  // Closing first runs the old popup's closed callback before the new callbacks are stored.
  d.close_popup_now();
  GdkWindow *gdk = gtk_widget_get_window(d.window);
  int ox = 0;
  int oy = 0;
  if (gdk != nullptr) {
    gdk_window_get_origin(gdk, &ox, &oy);
  }
  const CanvasRect on_screen{anchor.left + ox, anchor.top + oy, anchor.right + ox,
                             anchor.bottom + oy};
  int x = on_screen.left;
  int y = on_screen.bottom;
  place(x, y, on_screen, monitor_work_area());
  d.popup_callbacks = std::move(callbacks);
  d.popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_transient_for(GTK_WINDOW(d.popup), GTK_WINDOW(d.window));
  gtk_window_set_default_size(GTK_WINDOW(d.popup), width, height);
  gtk_window_move(GTK_WINDOW(d.popup), x, y);
  d.popup_area = gtk_drawing_area_new();
  gtk_widget_set_size_request(d.popup_area, width, height);
  gtk_widget_add_events(d.popup_area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                          GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
  gtk_container_add(GTK_CONTAINER(d.popup), d.popup_area);
  g_signal_connect(d.popup_area, "draw", G_CALLBACK(Impl::popup_draw), &d);
  g_signal_connect(d.popup_area, "motion-notify-event", G_CALLBACK(Impl::popup_motion), &d);
  g_signal_connect(d.popup_area, "leave-notify-event", G_CALLBACK(Impl::popup_leave), &d);
  // Button and key handlers sit on the popup window itself, which the seat grab makes the target
  // for input from outside the program's windows.
  g_signal_connect(d.popup, "button-press-event", G_CALLBACK(Impl::popup_button), &d);
  g_signal_connect(d.popup, "button-release-event", G_CALLBACK(Impl::popup_button), &d);
  g_signal_connect(d.popup, "key-press-event", G_CALLBACK(Impl::popup_key), &d);
  g_signal_connect(d.popup, "destroy", G_CALLBACK(Impl::popup_destroyed), &d);
  gtk_widget_add_events(d.popup,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
  gtk_widget_show_all(d.popup);
  GdkWindow *popup_gdk = gtk_widget_get_window(d.popup);
  GdkDisplay *display = gdk_display_get_default();
  if (popup_gdk != nullptr && display != nullptr) {
    // The grab covers every input capability with owner_events TRUE, so events over this program's
    // own windows still go to those windows and only the rest go to the popup; close_popup_now
    // releases it.
    gdk_seat_grab(gdk_display_get_default_seat(display), popup_gdk, GDK_SEAT_CAPABILITY_ALL, TRUE,
                  nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

void ShellWindow::close_popup() { impl_->close_popup_now(); }
bool ShellWindow::popup_open() const { return impl_->popup != nullptr; }
void ShellWindow::repaint_popup() {
  if (impl_->popup_area != nullptr) {
    gtk_widget_queue_draw(impl_->popup_area);
  }
}

namespace {

// False, with x and y untouched, while the widget is null or has no GdkWindow.
bool widget_origin(GtkWidget *widget, int &x, int &y) {
  GdkWindow *gdk = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
  if (gdk == nullptr) {
    return false;
  }
  gdk_window_get_origin(gdk, &x, &y);
  return true;
}

} // namespace

bool ShellWindow::screen_origin(int &x, int &y) const { return widget_origin(impl_->area, x, y); }

bool ShellWindow::popup_screen_origin(int &x, int &y) const {
  return widget_origin(impl_->popup_area, x, y);
}

// Opaque owner handles for the dialog functions; the first is null once the window is destroyed,
// the second whenever no popup is shown.
void *ShellWindow::toplevel_handle() const { return impl_->window; }
void *ShellWindow::popup_handle() const { return impl_->popup; }

bool ShellWindow::write_png(const std::string &path) {
  if (impl_->window == nullptr) {
    return false;
  }
  // Paints what is queued first, so the image shows the current state.
  flush_paint();
  return write_window_png(impl_->window, path);
}

void *ShellWindow::overlay_handle() const { return impl_->overlay; }

} // namespace pelmo::platform
