/*
 * Glue between the program and GTK on X11: starting the toolkit, running and pumping its main
 * loop, scheduling work from timers, signals, file descriptors and other threads, and querying or
 * capturing windows and the screen. The X11 queries check that the toolkit started and that the
 * display is X11, flush pending requests so the server sees the toolkit's latest state, and in
 * several places trap errors so a window that vanished does not abort the program. Veiling stores
 * a window's earlier position as object data under one key, and window_viewable and
 * read_window_pixels treat a veiled toplevel as not visible. Actions handed to GLib sources live
 * on the heap and are freed through each source's destroy notify.
 */
#include "platform/gtk/toolkit.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <mutex>
#include <string>

namespace pelmo::platform {
namespace {

// Set once toolkit_start succeeds; later calls return early, and the display queries below check
// it before touching the default display.
bool g_started = false;

// Heap box for an action passed to a GLib source as user data; free_callback deletes it when the
// source is removed.
struct Callback {
  std::function<void()> action;
};

// Shared dispatch for the signal and descriptor watches; returning CONTINUE keeps the source until
// remove_watch removes it.
gboolean run_callback(gpointer data) {
  static_cast<Callback *>(data)->action();
  return G_SOURCE_CONTINUE;
}

void free_callback(gpointer data) { delete static_cast<Callback *>(data); }

// Adapts run_callback to the descriptor watch's signature; the descriptor and condition are
// dropped, so the action must read the descriptor itself.
gboolean run_fd_callback(gint, GIOCondition, gpointer data) { return run_callback(data); }

} // namespace

// Returns the text unchanged when it is valid UTF-8; otherwise g_utf8_make_valid replaces the
// invalid bytes with U+FFFD, and a null result gives an empty string.
std::string valid_text(const std::string &text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text;
  }
  gchar *fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed != nullptr ? fixed : "");
  g_free(fixed);
  return out;
}

// A second call returns true without initialising again. On failure `error`, when not null, gets a
// short message and g_started stays false, so a later call tries again.
bool toolkit_start(std::string *error) {
  if (g_started) {
    return true;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error != nullptr) {
      *error = "cannot open display";
    }
    return false;
  }
  // The program is dark throughout: the toolkit's own windows (choosers, forms, boxes, the
  // pages' drop-down lists) take the theme's dark variant.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_started = true;
  return true;
}

bool toolkit_started() { return g_started; }

// Rounds the reported resolution to the nearest whole number, e.g. 96.4 gives 96 and 120.6 gives
// 121; with no screen or a resolution of zero or less it falls back to 96.
int screen_font_dpi() {
  GdkScreen *screen = gdk_screen_get_default();
  const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1.0;
  return resolution > 0 ? static_cast<int>(resolution + 0.5) : 96;
}

// Work area of the monitor under the pointer, else the primary monitor, else the first one, as
// edges with right and bottom exclusive. With no display or monitor it is a fixed 1024 by 768 area
// at the origin.
CanvasRect monitor_work_area() {
  GdkDisplay *display = gdk_display_get_default();
  if (display == nullptr) {
    return {0, 0, 1024, 768};
  }
  GdkMonitor *monitor = nullptr;
  GdkSeat *seat = gdk_display_get_default_seat(display);
  GdkDevice *pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer != nullptr) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (monitor == nullptr) {
    monitor = gdk_display_get_primary_monitor(display);
  }
  if (monitor == nullptr) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) {
    return {0, 0, 1024, 768};
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // GdkRectangle holds origin and size while CanvasRect holds edges, so x 0 and width 1920 give
  // right 1920.
  return {area.x, area.y, area.x + area.width, area.y + area.height};
}

void run_main_loop() { gtk_main(); }

// gtk_main_quit without a running gtk_main is an error, so the level is checked first; with no
// loop running this does nothing.
void quit_main_loop() {
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

// Pumps the default context, blocking for each event, until `done` is true or the timeout passes;
// a timeout of zero or less becomes 1 ms. The timer writes into the local `timed_out`, so it has
// to be gone before this returns.
bool run_loop_until(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  bool timed_out = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count() > 0 ? timeout.count() : 1),
      [](gpointer flag) -> gboolean {
        *static_cast<bool *>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  // The answer is the one that ended the loop: asking again could see a state that has moved on.
  bool finished = done();
  // A blocking iteration waits for some ready source; the timer guarantees that one becomes ready.
  while (!finished && !timed_out) {
    g_main_context_iteration(nullptr, TRUE);
    finished = done();
  }
  // A timer that fired returned G_SOURCE_REMOVE and its id no longer exists, so it is removed only
  // when it has not fired.
  if (!timed_out) {
    g_source_remove(timer);
  }
  return finished;
}

bool run_loop_until(const std::function<bool()> &done, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds every) {
  // The ticker's empty action only wakes the blocking iteration every `every` ms, so `done` is
  // asked again when no other event arrives; its source is removed when `ask` goes out of scope.
  const LoopTicker ask(every, [] {});
  return run_loop_until(done, timeout);
}

void run_loop_until_idle() {
  // Bounded: a blinking caret or an animation is always ready again.
  const auto run_ready = [] {
    // At most 200 non-blocking iterations, stopping early once nothing was dispatched.
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  };
  run_ready();
  // Syncing makes the X server handle every request sent so far and return its events, which the
  // second pass then dispatches.
  if (GdkDisplay *display = gdk_display_get_default()) {
    gdk_display_sync(display);
  }
  run_ready();
}

namespace {

// Object data key on a toplevel, set only while veiled and holding its saved GdkPoint position.
constexpr const char *kVeiled = "pelmo-veiled";

} // namespace

// True only when the toplevel is not veiled and its X window's map state, asked of the server
// after a flush, is IsViewable; false for unrealized widgets, windows not on X11 and failed
// queries.
bool window_viewable(void *window) {
  if (window == nullptr || !GTK_IS_WIDGET(window)) {
    return false;
  }
  if (g_object_get_data(G_OBJECT(gtk_widget_get_toplevel(GTK_WIDGET(window))), kVeiled) !=
      nullptr) {
    return false;
  }
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) {
    return false;
  }
  gdk = gdk_window_get_toplevel(gdk);
  gdk_display_flush(gdk_window_get_display(gdk));
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes) == 0) {
    return false;
  }
  return attributes.map_state == IsViewable;
}

// Does nothing when the window is already in the asked state, judged by whether a saved position
// exists.
void set_window_veiled(void *window, bool veiled) {
  if (window == nullptr || !GTK_IS_WINDOW(window)) {
    return;
  }
  GtkWindow *gtk = GTK_WINDOW(window);
  auto *place = static_cast<GdkPoint *>(g_object_get_data(G_OBJECT(gtk), kVeiled));
  if (veiled == (place != nullptr)) {
    return;
  }
  // Veiled, the window lies beyond every screen and out of the window manager's hands (a manager
  // pulls a managed window that lies off screen back into a corner): the display server maps it
  // and the toolkit draws it, while the operator sees none of it. Unveiled, it is mapped again at
  // its place as a window the manager owns, showing what was drawn on its first frame.
  gtk_widget_realize(GTK_WIDGET(gtk));
  // Realizing first guarantees a GdkWindow, so override-redirect can be set before the window is
  // first mapped.
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
  if (veiled) {
    // The object data owns the saved point and frees it with g_free when the key is cleared or the
    // window is finalized.
    place = g_new0(GdkPoint, 1);
    gtk_window_get_position(gtk, &place->x, &place->y);
    g_object_set_data_full(G_OBJECT(gtk), kVeiled, place, g_free);
    if (gdk != nullptr) {
      gdk_window_set_override_redirect(gdk, TRUE);
    }
    // Puts the window far beyond the top-left of any screen.
    gtk_window_move(gtk, -30000, -30000);
  } else {
    // Copied before the key is cleared, since clearing frees the point.
    const GdkPoint back = *place;
    g_object_set_data(G_OBJECT(gtk), kVeiled, nullptr);
    const bool shown = gtk_widget_get_visible(GTK_WIDGET(gtk));
    // Override-redirect is read by the server when a window is mapped, so a shown window is
    // unmapped, changed and mapped again; a hidden one keeps the new flag for its next show.
    if (shown) {
      gtk_widget_hide(GTK_WIDGET(gtk));
    }
    if (gdk != nullptr) {
      gdk_window_set_override_redirect(gdk, FALSE);
    }
    gtk_window_move(gtk, back.x, back.y);
    if (shown) {
      gtk_widget_show(GTK_WIDGET(gtk));
      gtk_window_present(gtk);
    }
  }
}

// The frame including the manager's decorations, in root coordinates as edges; false without a
// GdkWindow or with empty extents.
bool window_frame(void *window, CanvasRect &frame) {
  if (window == nullptr || !GTK_IS_WIDGET(window)) {
    return false;
  }
  GdkWindow *gdk = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(window)));
  if (gdk == nullptr) {
    return false;
  }
  GdkRectangle extents{};
  gdk_window_get_frame_extents(gdk, &extents);
  frame = {extents.x, extents.y, extents.x + extents.width, extents.y + extents.height};
  return extents.width > 0 && extents.height > 0;
}

// X id of the widget's toplevel window; 0 when unrealized, not a widget, or not on X11.
unsigned long window_server_id(void *window) {
  if (window == nullptr || !GTK_IS_WIDGET(window)) {
    return 0;
  }
  GdkWindow *gdk = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(window)));
  return gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

// True when the window's toplevel carries a WM_TRANSIENT_FOR hint naming the owner's toplevel; the
// flush makes a hint the toolkit just set visible to the server.
bool window_owned_by(void *window, void *owner) {
  if (window == nullptr || owner == nullptr || !GTK_IS_WIDGET(window) || !GTK_IS_WIDGET(owner)) {
    return false;
  }
  GdkWindow *gdk = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(window)));
  GdkWindow *owner_gdk = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(owner)));
  if (gdk == nullptr || owner_gdk == nullptr || !GDK_IS_X11_WINDOW(gdk) ||
      !GDK_IS_X11_WINDOW(owner_gdk)) {
    return false;
  }
  gdk_display_flush(gdk_window_get_display(gdk));
  Window named = None;
  return XGetTransientForHint(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &named) != 0 &&
         named == GDK_WINDOW_XID(owner_gdk);
}

namespace {

// The child of the root window that holds `window`: its manager's frame, or itself.
Window top_of(Display *x, Window window) {
  // Climbs parents until the parent is the root, which under a reparenting manager yields its
  // frame; a failed query gives None, which callers take as unknown.
  for (;;) {
    Window root = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) {
      return None;
    }
    if (children != nullptr) {
      XFree(children);
    }
    if (parent == root || parent == None) {
      return window;
    }
    window = parent;
  }
}

} // namespace

// Compares where the two toplevels' root children lie in the stacking order; false when either is
// not found. Errors are trapped because a window can vanish between the queries.
bool window_stacked_above(void *window, void *other) {
  const unsigned long id = window_server_id(window);
  const unsigned long other_id = window_server_id(other);
  GdkDisplay *display = toolkit_started() ? gdk_display_get_default() : nullptr;
  if (id == 0 || other_id == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return false;
  }
  Display *x = GDK_DISPLAY_XDISPLAY(display);
  gdk_display_flush(display);
  gdk_x11_display_error_trap_push(display);
  const Window top = top_of(x, id);
  const Window other_top = top_of(x, other_id);
  Window root = None;
  Window parent = None;
  Window *children = nullptr;
  unsigned count = 0;
  int at = -1;
  int other_at = -1;
  // The root's children come bottom first.
  if (top != None && other_top != None &&
      XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      // The whole list is scanned without breaking so both indices come from one pass; a higher
      // index is higher in the stack.
      at = children[i] == top ? static_cast<int>(i) : at;
      other_at = children[i] == other_top ? static_cast<int>(i) : other_at;
    }
  }
  if (children != nullptr) {
    XFree(children);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return at >= 0 && other_at >= 0 && at > other_at;
}

bool window_manager_running() {
  GdkDisplay *display = toolkit_started() ? gdk_display_get_default() : nullptr;
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return false;
  }
  // A manager names a window of its own on the root window, and names it again on that window;
  // asked of the display server each time (the toolkit's answer is kept for seconds).
  Display *x = GDK_DISPLAY_XDISPLAY(display);
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  const auto named = [&](Window on) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char *data = nullptr;
    Window found = None;
    gdk_x11_display_error_trap_push(display);
    // Accepts only one 32-bit item of type WINDOW; a missing property or any other shape leaves
    // `found` as None.
    if (XGetWindowProperty(x, on, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
      // Xlib returns format-32 property data as an array of long whatever the platform's width.
      found = static_cast<Window>(*reinterpret_cast<unsigned long *>(data));
    }
    if (data != nullptr) {
      XFree(data);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return found;
  };
  // The root must name a window whose own property names itself, so a root property pointing at a
  // window that no longer exists gives false.
  const Window own = named(DefaultRootWindow(x));
  return own != None && named(own) == own;
}

bool compositing_manager_running() {
  GdkDisplay *display = toolkit_started() ? gdk_display_get_default() : nullptr;
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return false;
  }
  // The manager owns the screen's compositing selection while it runs.
  Display *x = GDK_DISPLAY_XDISPLAY(display);
  // The selection is named per screen, e.g. _NET_WM_CM_S0 for screen 0.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

// Runs the action every `every` ms, at least 1, until the ticker is destroyed; the action is boxed
// on the heap so the source keeps a fixed pointer to it.
LoopTicker::LoopTicker(std::chrono::milliseconds every, std::function<void()> action)
    : action_(std::make_unique<std::function<void()>>(std::move(action))) {
  // Below the toolkit's layout and drawing: an action slower than its period would otherwise be
  // due again at every turn of the loop and hold every frame back.
  source_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(every.count() > 0 ? every.count() : 1),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()> *>(data))();
        return G_SOURCE_CONTINUE;
      },
      action_.get(), nullptr);
}

// Removing the source before action_ is freed keeps it from calling through a freed pointer.
LoopTicker::~LoopTicker() {
  if (source_ != 0) {
    g_source_remove(source_);
  }
}

// Shared by the waker and each queued idle callback, so a callback queued before the waker is
// destroyed still finds live state.
struct MainLoopWaker::State {
  std::mutex mutex;
  std::function<void()> action;
  bool scheduled = false;
};

MainLoopWaker::MainLoopWaker(std::function<void()> action) : state_(std::make_shared<State>()) {
  state_->action = std::move(action);
}

MainLoopWaker::~MainLoopWaker() { disable(); }

// Can be called from any thread. Wakes coalesce: while a run is queued, further calls return at
// once, and after disable they are ignored.
void MainLoopWaker::wake() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->scheduled || !state_->action) {
      return;
    }
    state_->scheduled = true;
  }
  // The idle source holds its own copy of the shared pointer, released by its destroy notify.
  auto *keep = new std::shared_ptr<State>(state_);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::shared_ptr<State> &state = *static_cast<std::shared_ptr<State> *>(data);
        std::function<void()> action;
        {
          std::lock_guard lock(state->mutex);
          // Cleared before the run so a wake during the action queues another; the action is
          // copied out and run without the mutex held, so it may itself call wake or disable.
          state->scheduled = false;
          action = state->action;
        }
        if (action) {
          action();
        }
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<State> *>(data); });
}

// No run is queued after this, and a queued one finds an empty action and does nothing; an action
// already running is not stopped.
void MainLoopWaker::disable() {
  std::lock_guard lock(state_->mutex);
  state_->action = nullptr;
}

// SIGTERM and SIGINT each get their own Callback, both calling one shared function on the main
// loop. The id returned is that of the SIGTERM watch.
unsigned watch_termination_signals(std::function<void()> action) {
  auto shared = std::make_shared<std::function<void()>>(std::move(action));
  const guint a = g_unix_signal_add_full(G_PRIORITY_DEFAULT, SIGTERM, run_callback,
                                         new Callback{[shared] { (*shared)(); }}, free_callback);
  g_unix_signal_add_full(G_PRIORITY_DEFAULT, SIGINT, run_callback,
                         new Callback{[shared] { (*shared)(); }}, free_callback);
  return a;
}

// Runs the action on the main loop each time the descriptor is readable, until the watch is
// removed, when its Callback is freed.
unsigned watch_readable_fd(int fd, std::function<void()> action) {
  return g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, run_fd_callback,
                            new Callback{std::move(action)}, free_callback);
}

// Zero is taken as no watch.
void remove_watch(unsigned id) {
  if (id != 0) {
    g_source_remove(id);
  }
}

namespace {

// Writes the pixbuf (null: nothing to write) as PNG and lets it go.
bool save_png(GdkPixbuf *pixbuf, const std::string &path) {
  if (pixbuf == nullptr) {
    return false;
  }
  // The pixbuf's reference is released whether or not saving succeeded.
  const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved != FALSE;
}

} // namespace

// Captures a screen rectangle from the root window; empty or inverted rectangles fail. Up to 100
// pending events are handled first so recent drawing reaches the screen.
bool write_screen_png(const CanvasRect &area, const std::string &path) {
  GdkWindow *root = toolkit_started() ? gdk_get_default_root_window() : nullptr;
  if (root == nullptr || area.right <= area.left || area.bottom <= area.top) {
    return false;
  }
  for (int i = 0; i < 100 && gtk_events_pending(); ++i) {
    gtk_main_iteration_do(FALSE);
  }
  return save_png(gdk_pixbuf_get_from_window(root, area.left, area.top, area.right - area.left,
                                             area.bottom - area.top),
                  path);
}

// Reads the widget's own GdkWindow at its full size, without going through the screen.
bool write_window_png(void *window, const std::string &path) {
  GdkWindow *gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (gdk == nullptr) {
    return false;
  }
  return save_png(
      gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)),
      path);
}

namespace {

// Packs each pixel as 0xRRGGBB, dropping alpha when there are four channels, and steps rows by
// rowstride because rows can be padded; bytes 255, 128, 0 give 0xFF8000. The pixbuf's reference is
// consumed.
bool read_pixbuf(GdkPixbuf *pixbuf, std::vector<std::uint32_t> &pixels) {
  if (pixbuf == nullptr) {
    return false;
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar *data = gdk_pixbuf_read_pixels(pixbuf);
  pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  for (int row = 0; row < height; ++row) {
    const guchar *p = data + static_cast<std::ptrdiff_t>(row) * stride;
    for (int col = 0; col < width; ++col, p += channels) {
      pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
             static_cast<std::size_t>(col)] =
          (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
    }
  }
  g_object_unref(pixbuf);
  return true;
}

} // namespace

// Captures from the root window at the widget's screen origin, so the result is what the screen
// shows there, overlapping windows included. Fails for unmapped or veiled windows; width and
// height are taken from the captured pixbuf.
bool read_window_pixels(void *window, int &width, int &height, std::vector<std::uint32_t> &pixels) {
  if (window == nullptr || !GTK_IS_WIDGET(window) || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
      g_object_get_data(G_OBJECT(gtk_widget_get_toplevel(GTK_WIDGET(window))), kVeiled) !=
          nullptr) {
    return false;
  }
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkWindow *root = gdk_get_default_root_window();
  if (gdk == nullptr || root == nullptr) {
    return false;
  }
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  GdkPixbuf *pixbuf =
      gdk_pixbuf_get_from_window(root, x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (pixbuf == nullptr) {
    return false;
  }
  width = gdk_pixbuf_get_width(pixbuf);
  height = gdk_pixbuf_get_height(pixbuf);
  return read_pixbuf(pixbuf, pixels);
}

// Serial of the current cursor image from XFixes, which changes with the pointer's shape; 0 when
// unavailable.
unsigned long pointer_shape() {
  GdkDisplay *display = toolkit_started() ? gdk_display_get_default() : nullptr;
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return 0;
  }
  gdk_display_flush(display);
  gdk_x11_display_error_trap_push(display);
  XFixesCursorImage *image = XFixesGetCursorImage(GDK_DISPLAY_XDISPLAY(display));
  gdk_x11_display_error_trap_pop_ignored(display);
  if (image == nullptr) {
    return 0;
  }
  const unsigned long serial = image->cursor_serial;
  XFree(image);
  return serial;
}

bool read_screen_pixels(const CanvasRect &area, std::vector<std::uint32_t> &pixels) {
  GdkWindow *root = toolkit_started() ? gdk_get_default_root_window() : nullptr;
  if (root == nullptr || area.right <= area.left || area.bottom <= area.top) {
    return false;
  }
  GdkPixbuf *pixbuf = gdk_pixbuf_get_from_window(root, area.left, area.top, area.right - area.left,
                                                 area.bottom - area.top);
  // Unlike write_screen_png, a capture whose size differs from the asked rectangle is rejected,
  // and its reference released.
  if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != area.right - area.left ||
      gdk_pixbuf_get_height(pixbuf) != area.bottom - area.top) {
    if (pixbuf != nullptr) {
      g_object_unref(pixbuf);
    }
    return false;
  }
  return read_pixbuf(pixbuf, pixels);
}

// One screen pixel, packed as 0xRRGGBB like read_pixbuf.
bool screen_pixel(int x, int y, std::uint32_t &rgb) {
  GdkWindow *root = toolkit_started() ? gdk_get_default_root_window() : nullptr;
  GdkPixbuf *pixbuf = root != nullptr ? gdk_pixbuf_get_from_window(root, x, y, 1, 1) : nullptr;
  if (pixbuf == nullptr) {
    return false;
  }
  const guchar *p = gdk_pixbuf_read_pixels(pixbuf);
  rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  g_object_unref(pixbuf);
  return true;
}

// Sends WM_DELETE_WINDOW in a WM_PROTOCOLS client message straight to the window, as a manager
// does on a close click, so the toolkit handles it as a close request. The result says whether
// XSendEvent accepted it, not whether the window closed.
bool send_close_request(void *window) {
  if (window == nullptr || !GTK_IS_WIDGET(window)) {
    return false;
  }
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) {
    return false;
  }
  Display *display = GDK_WINDOW_XDISPLAY(gdk);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gdk);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, GDK_WINDOW_XID(gdk), False, NoEventMask, &event);
  XFlush(display);
  return sent != 0;
}

} // namespace pelmo::platform
