#include "platform/gtk/web_page_view.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "platform/page_reveal.h"

namespace pelmo::platform {
namespace {

std::function<SchemeAnswer(const std::string &)> &scheme_handler() {
  static std::function<SchemeAnswer(const std::string &)> handler;
  return handler;
}

void serve_scheme(WebKitURISchemeRequest *request, gpointer) {
  const gchar *uri = webkit_uri_scheme_request_get_uri(request);
  SchemeAnswer answer;
  if (uri != nullptr && scheme_handler()) {
    answer = scheme_handler()(uri);
  }
  if (!answer.found) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = answer.bytes.size();
  gpointer copy = g_memdup2(answer.bytes.data(), size);
  GInputStream *stream =
      g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   answer.mime_type.c_str());
  g_object_unref(stream);
}

void register_scheme_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "this", serve_scheme, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "this");
  });
}

// Reports clicks on buttons (and what lies inside them) with the ids from the target and from
// the button upward, and presses on the page's caption, which move a dialog's window.
constexpr const char *kPageScript = R"JS(
(function () {
  var post = function (message) {
    window.webkit.messageHandlers.pelmo.postMessage(JSON.stringify(message));
  };
  var chain = function (el) {
    var ids = [];
    for (; el && ids.length < 12; el = el.parentElement) {
      ids.push(el.getAttribute('id') || '');
    }
    return ids;
  };
  var buttons = 'button, input[type=button], input[type=submit], [role=button]';
  document.addEventListener('click', function (event) {
    var target = event.target;
    if (!target || !target.closest) { return; }
    var button = target.closest(buttons);
    if (!button) { return; }
    post({kind: 'click', target: chain(target), source: chain(button)});
  }, false);
  document.addEventListener('mousedown', function (event) {
    var target = event.target;
    if (event.button !== 0 || !target || !target.closest || target.closest(buttons)) { return; }
    if (target.closest('#window_caption, [role=window-caption]')) {
      event.preventDefault();
      post({kind: 'drag', x: event.clientX, y: event.clientY});
    }
  }, false);
})();
)JS";

// Reports the first frame drawn from now on: frames are drawn only while the page is shown, and
// the second frame callback runs once the first frame has been drawn and handed over.
constexpr const char *kFrameScript =
    "requestAnimationFrame(function () { requestAnimationFrame(function () {"
    " window.webkit.messageHandlers.pelmo.postMessage("
    "JSON.stringify({kind: 'drawn', generation: __generation})); }); });";

// How long the picture of a page handed over covers it at most, should the page not draw again.
constexpr std::chrono::milliseconds kCoverWait{30000};

// The display server paints a window's backdrop the moment it maps the window, before the
// toolkit draws anything in it: with a picture of the page there, the first frame on screen is
// the page, under any window manager. Null sets no backdrop again.
void set_backdrop(GtkWidget *window, cairo_surface_t *picture) {
  GdkWindow *gdk = window != nullptr ? gtk_widget_get_window(window) : nullptr;
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) {
    return;
  }
  Display *display = GDK_WINDOW_XDISPLAY(gdk);
  const Window xid = GDK_WINDOW_XID(gdk);
  if (picture == nullptr) {
    XSetWindowBackgroundPixmap(display, xid, None);
    return;
  }
  const int scale = gdk_window_get_scale_factor(gdk);
  const int width = gdk_window_get_width(gdk) * scale;
  const int height = gdk_window_get_height(gdk) * scale;
  GdkVisual *visual = gdk_window_get_visual(gdk);
  if (width <= 0 || height <= 0 || visual == nullptr) {
    return;
  }
  const Pixmap pixmap =
      XCreatePixmap(display, xid, static_cast<unsigned>(width), static_cast<unsigned>(height),
                    static_cast<unsigned>(gdk_visual_get_depth(visual)));
  cairo_surface_t *target =
      cairo_xlib_surface_create(display, pixmap, GDK_VISUAL_XVISUAL(visual), width, height);
  cairo_surface_set_device_scale(target, scale, scale);
  cairo_t *cr = cairo_create(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  XSetWindowBackgroundPixmap(display, xid, pixmap);
  // Shown at once where the window is mapped already.
  XClearWindow(display, xid);
  // The server keeps the pixmap for as long as it is the backdrop.
  XFreePixmap(display, pixmap);
}

// The pointer over a window that waits for its dialog's page shows that it is busy.
void set_busy_cursor(GtkWidget *window, bool busy) {
  GdkWindow *gdk = window != nullptr ? gtk_widget_get_window(window) : nullptr;
  if (gdk == nullptr) {
    return;
  }
  GdkCursor *cursor =
      busy ? gdk_cursor_new_from_name(gdk_window_get_display(gdk), "progress") : nullptr;
  gdk_window_set_cursor(gdk, cursor);
  if (cursor != nullptr) {
    g_object_unref(cursor);
  }
}

std::string value_text(JSCValue *value) {
  if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    return {};
  }
  gchar *text =
      jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string out(text != nullptr ? text : "");
  g_free(text);
  return out;
}

} // namespace

void set_app_scheme_handler(std::function<SchemeAnswer(const std::string &)> handler) {
  scheme_handler() = std::move(handler);
}

struct WebPageView::Impl {
  GtkWidget *window = nullptr;
  WebKitWebView *view = nullptr;
  std::deque<WebPageEvent> events;
  std::chrono::milliseconds call_timeout{5000};
  bool dialog = false;
  bool hidden = false;
  bool mapped = false;
  PageReveal reveal; // when a dialog's window may be seen
  int pictures_to_lose = 0;
  void *owner = nullptr;
  GtkWidget *busy_owner = nullptr; // the owner showing the busy pointer, while it does
  guint drag_timer = 0;
  int drag_offset_x = 0, drag_offset_y = 0; // the pressed point in the window

  // Across the hand-over to the window manager the window is unmapped and mapped again, which
  // drops what the page drew; until the page has drawn again a picture of it covers the page.
  cairo_surface_t *picture = nullptr;
  GCancellable *picture_taken = nullptr; // while the picture is being taken
  guint cover_timer = 0;

  CanvasRect placed; // where the caller placed it

  bool create(void *owner_window, const std::string &title, int x, int y, int width, int height);
  void paint_background(const std::string &colour);

  void act(PageReveal::Step step) {
    if (window == nullptr) {
      return;
    }
    switch (step) {
    case PageReveal::Step::Nothing:
      return;
    case PageReveal::Step::MapOutOfSight:
      map_out_of_sight();
      ask_for_frame();
      return;
    case PageReveal::Step::AskFrame:
      ask_for_frame();
      return;
    case PageReveal::Step::TakePicture:
      take_picture();
      return;
    case PageReveal::Step::HandOver:
      hand_over();
      ask_for_frame();
      return;
    case PageReveal::Step::Uncover:
      uncover();
      return;
    }
  }

  // A dialog is mapped out of sight (so that its page draws what the caller put in it before it
  // is seen, never an empty window), over its owner's place, and handed to the window manager
  // there once a picture of its page has been taken (see PageReveal).
  void map_out_of_sight() {
    mapped = true;
    place_over_owner();
    set_window_veiled(window, true);
    show_now();
  }
  void show_now() {
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  void ask_for_frame() {
    constexpr const char *body = kFrameScript;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "__generation", g_variant_new_int32(reveal.frame()));
    webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&builder),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Centred over the owner's frame, kept inside its work area a margin from the edges where it
  // fits; without an owner on screen, where the caller placed it.
  void place_over_owner() {
    const int width = placed.right - placed.left;
    const int height = placed.bottom - placed.top;
    int left = placed.left;
    int top = placed.top;
    CanvasRect frame;
    if (owner != nullptr && GTK_IS_WINDOW(owner) && gtk_widget_get_mapped(GTK_WIDGET(owner)) &&
        window_frame(owner, frame)) {
      left = (frame.left + frame.right - width) / 2;
      top = (frame.top + frame.bottom - height) / 2;
      const CanvasRect work = owner_work_area(owner);
      const int margin = std::max(1, 12 * screen_font_dpi() / 96);
      left = std::max(work.left + margin, std::min(left, work.right - margin - width));
      top = std::max(work.top + margin, std::min(top, work.bottom - margin - height));
    }
    gtk_window_move(GTK_WINDOW(window), left, top);
  }

  void take_picture() {
    picture_taken = g_cancellable_new();
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 picture_taken, on_picture, this);
  }
  static void on_picture(GObject *source, GAsyncResult *result, gpointer data) {
    GError *error = nullptr;
    cairo_surface_t *taken =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) {
      g_error_free(error);
    }
    if (cancelled) {
      // The window was destroyed meanwhile, and `data` with it.
      if (taken != nullptr) {
        cairo_surface_destroy(taken);
      }
      return;
    }
    auto *self = static_cast<Impl *>(data);
    g_clear_object(&self->picture_taken);
    if (taken != nullptr && self->pictures_to_lose > 0) {
      --self->pictures_to_lose;
      cairo_surface_destroy(taken);
      taken = nullptr;
    }
    if (self->window == nullptr) {
      if (taken != nullptr) {
        cairo_surface_destroy(taken);
      }
      return;
    }
    if (taken != nullptr) {
      self->picture = taken;
    }
    self->act(self->reveal.pictured(taken != nullptr));
  }
  // Maps the window as a managed dialog at its place: the display server and the toolkit show
  // the picture of its page until the page has drawn again.
  void hand_over() {
    gtk_widget_queue_draw(GTK_WIDGET(view));
    set_window_veiled(window, false);
    // Set once the toolkit has asked for the window to be mapped, which sets a backdrop of its
    // own; the window manager maps it later.
    set_backdrop(window, picture);
    set_owner_busy(false);
    // Should the page never draw again, it is shown as the page would be anyway.
    cover_timer = g_timeout_add(
        static_cast<guint>(kCoverWait.count()),
        [](gpointer data) -> gboolean {
          auto *self = static_cast<Impl *>(data);
          self->cover_timer = 0;
          self->act(self->reveal.cover_expired());
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void uncover() {
    if (cover_timer != 0) {
      g_source_remove(cover_timer);
      cover_timer = 0;
    }
    if (picture == nullptr) {
      return;
    }
    if (window != nullptr) {
      gtk_widget_queue_draw(GTK_WIDGET(view));
      set_backdrop(window, nullptr);
    }
    cairo_surface_destroy(picture);
    picture = nullptr;
  }
  static gboolean on_cover_draw(GtkWidget *, cairo_t *cr, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (self->picture != nullptr) {
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, self->picture, 0, 0);
      cairo_paint(cr);
    }
    return FALSE;
  }

  void set_owner_busy(bool busy) {
    if (busy == (busy_owner != nullptr)) {
      return;
    }
    if (busy) {
      if (owner == nullptr || !GTK_IS_WINDOW(owner)) {
        return;
      }
      busy_owner = GTK_WIDGET(owner);
      g_object_add_weak_pointer(G_OBJECT(busy_owner), reinterpret_cast<gpointer *>(&busy_owner));
      set_busy_cursor(busy_owner, true);
      return;
    }
    set_busy_cursor(busy_owner, false);
    g_object_remove_weak_pointer(G_OBJECT(busy_owner), reinterpret_cast<gpointer *>(&busy_owner));
    busy_owner = nullptr;
  }

  static void on_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) {
      auto *self = static_cast<Impl *>(data);
      if (self->dialog && !self->hidden) {
        self->act(self->reveal.loaded());
      }
      self->events.push_back({WebPageEvent::Kind::Ready, {}, {}, {}});
    }
  }
  static gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error,
                                 gpointer data) {
    static_cast<Impl *>(data)->events.push_back({WebPageEvent::Kind::Failed,
                                                 {},
                                                 {},
                                                 std::string("page load failed: ") +
                                                     (uri != nullptr ? uri : "") + ": " +
                                                     (error != nullptr ? error->message : "")});
    return TRUE;
  }
  static void on_crashed(WebKitWebView *, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<Impl *>(data)->events.push_back(
        {WebPageEvent::Kind::Failed, {}, {}, "web process terminated"});
  }
  static int number(JSCValue *object, const char *name) {
    JSCValue *value = jsc_value_object_get_property(object, name);
    const int out = value != nullptr && jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
    if (value != nullptr) {
      g_object_unref(value);
    }
    return out;
  }
  static std::vector<std::string> string_list(JSCValue *object, const char *name) {
    std::vector<std::string> out;
    JSCValue *list = jsc_value_object_get_property(object, name);
    if (list != nullptr && jsc_value_is_array(list)) {
      JSCValue *length = jsc_value_object_get_property(list, "length");
      const int count = length != nullptr ? jsc_value_to_int32(length) : 0;
      if (length != nullptr) {
        g_object_unref(length);
      }
      for (int i = 0; i < count && static_cast<std::size_t>(i) < kPageIdChainLimit; ++i) {
        JSCValue *item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
        out.push_back(item != nullptr && jsc_value_is_string(item) ? value_text(item)
                                                                   : std::string());
        if (item != nullptr) {
          g_object_unref(item);
        }
      }
    }
    if (list != nullptr) {
      g_object_unref(list);
    }
    return out;
  }
  static void on_message(WebKitUserContentManager *, WebKitJavascriptResult *result,
                         gpointer data) {
    auto *self = static_cast<Impl *>(data);
    JSCValue *value = webkit_javascript_result_get_js_value(result);
    const std::string text = value_text(value);
    JSCValue *parsed = jsc_value_new_from_json(jsc_value_get_context(value), text.c_str());
    if (parsed == nullptr) {
      return;
    }
    if (jsc_value_is_object(parsed)) {
      JSCValue *kind_value = jsc_value_object_get_property(parsed, "kind");
      const std::string kind = kind_value != nullptr ? value_text(kind_value) : std::string();
      if (kind_value != nullptr) {
        g_object_unref(kind_value);
      }
      if (kind == "click") {
        WebPageEvent event{WebPageEvent::Kind::Click, {}, {}, {}};
        event.id_chain = string_list(parsed, "target");
        event.source_chain = string_list(parsed, "source");
        self->events.push_back(std::move(event));
      } else if (kind == "drag" && self->dialog) {
        self->begin_drag(number(parsed, "x"), number(parsed, "y"));
      } else if (kind == "drawn" && self->dialog) {
        self->act(self->reveal.drawn(number(parsed, "generation"), window_viewable(self->window)));
      }
    }
    g_object_unref(parsed);
  }
  static gboolean on_key(GtkWidget *, GdkEventKey *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (!self->dialog || event->keyval != GDK_KEY_Escape) {
      return FALSE;
    }
    self->events.push_back({WebPageEvent::Kind::Closed, {}, {}, "escape"});
    return TRUE;
  }

  // The caption press moves the window while the left button stays down: the point pressed
  // stays under the pointer. The pointer is followed on a short timer, so that no window
  // manager is needed and a press the page reports late still moves the window right.
  void begin_drag(int page_x, int page_y) {
    if (window == nullptr || drag_timer != 0) {
      return;
    }
    drag_offset_x = page_x;
    drag_offset_y = page_y;
    drag_timer = g_timeout_add(10, on_drag_tick, this);
  }
  static gboolean on_drag_tick(gpointer data) {
    auto *self = static_cast<Impl *>(data);
    GdkDisplay *display = gdk_display_get_default();
    GdkDevice *pointer =
        display != nullptr ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
    GdkWindow *root =
        display != nullptr ? gdk_screen_get_root_window(gdk_screen_get_default()) : nullptr;
    if (self->window == nullptr || pointer == nullptr || root == nullptr) {
      self->drag_timer = 0;
      return G_SOURCE_REMOVE;
    }
    int x = 0;
    int y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position(root, pointer, &x, &y, &mask);
    if ((mask & GDK_BUTTON1_MASK) == 0) {
      self->drag_timer = 0;
      return G_SOURCE_REMOVE;
    }
    gtk_window_move(GTK_WINDOW(self->window), x - self->drag_offset_x, y - self->drag_offset_y);
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer data) {
    static_cast<Impl *>(data)->events.push_back({WebPageEvent::Kind::Closed, {}, {}, {}});
    return TRUE;
  }
  static void on_destroy(GtkWidget *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    self->window = nullptr;
    self->view = nullptr;
    if (self->picture_taken != nullptr) {
      g_cancellable_cancel(self->picture_taken);
      g_clear_object(&self->picture_taken);
    }
    self->uncover();
    self->set_owner_busy(false);
    if (self->drag_timer != 0) {
      g_source_remove(self->drag_timer);
      self->drag_timer = 0;
    }
  }
};

bool WebPageView::Impl::create(void *owner_window, const std::string &title, int x, int y,
                               int width, int height) {
  if (!toolkit_started()) {
    return false;
  }
  register_scheme_once();
  owner = owner_window;
  placed = {x, y, x + width, y + height};
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::pelmo", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "pelmo");
  WebKitUserScript *script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  if (view == nullptr) {
    return false;
  }
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  // Exactly the size asked for: a window that may not be resized would take the page's
  // natural height, which is that of its content once it has laid out.
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = width;
  fixed.min_height = fixed.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &fixed,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  if (dialog) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  }
  if (owner != nullptr && GTK_IS_WINDOW(owner)) {
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Painted over what the page view draws; clicks still reach the page.
  g_signal_connect_after(view, "draw", G_CALLBACK(on_cover_draw), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_crashed), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
  return true;
}

WebPageView::WebPageView(void *owner, const std::string &title, int x, int y, int width, int height,
                         std::chrono::milliseconds call_timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->call_timeout = call_timeout;
  if (impl_->create(owner, title, x, y, width, height)) {
    gtk_widget_show_all(impl_->window);
  }
}

// The window and the view show the page's own background until the page draws over it.
void WebPageView::Impl::paint_background(const std::string &colour) {
  GdkRGBA rgba{};
  if (colour.empty() || gdk_rgba_parse(&rgba, colour.c_str()) == FALSE) {
    return;
  }
  webkit_web_view_set_background_color(view, &rgba);
  gchar *text = gdk_rgba_to_string(&rgba);
  const std::string rule = std::string("window { background-color: ") + text + "; }";
  g_free(text);
  GtkCssProvider *css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

WebPageView::WebPageView(const WebDialogOptions &options) : impl_(std::make_unique<Impl>()) {
  impl_->call_timeout = options.call_timeout;
  impl_->dialog = true;
  impl_->hidden = options.hidden;
  impl_->pictures_to_lose = options.pictures_lost;
  if (impl_->create(options.owner, options.title, options.x, options.y, options.width,
                    options.height)) {
    impl_->paint_background(options.background);
    // The page loads and runs its scripts before the window is mapped.
    gtk_widget_show(GTK_WIDGET(impl_->view));
    if (!impl_->hidden) {
      impl_->set_owner_busy(true);
    }
  }
}

void WebPageView::show() {
  if (impl_->window == nullptr || impl_->hidden) {
    return;
  }
  if (impl_->dialog) {
    impl_->act(impl_->reveal.show());
  } else if (!impl_->mapped) {
    impl_->mapped = true;
    impl_->show_now();
  }
}

bool WebPageView::shown() const { return impl_->window != nullptr && impl_->reveal.shown(); }

void *WebPageView::window_handle() const { return impl_->window; }

bool WebPageView::screen_position(int &x, int &y) const {
  if (impl_->window == nullptr) {
    return false;
  }
  GdkWindow *gdk = gtk_widget_get_window(impl_->window);
  if (gdk != nullptr) {
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(GTK_WINDOW(impl_->window), &x, &y);
  }
  return true;
}

WebPageView::~WebPageView() { close(); }

bool WebPageView::valid() const { return impl_->view != nullptr; }

void WebPageView::close() {
  if (impl_->window != nullptr) {
    gtk_widget_destroy(impl_->window);
  }
}

bool WebPageView::load_uri(const std::string &uri, std::string *error) {
  if (impl_->view == nullptr) {
    if (error != nullptr) {
      *error = "page view is not available";
    }
    return false;
  }
  webkit_web_view_load_uri(impl_->view, uri.c_str());
  return true;
}

namespace {

using ScriptFinish = JSCValue *(*)(WebKitWebView *, GAsyncResult *, GError **);

// Starts a script through `start` (given the toolkit's callback and its data) and runs the loop
// until `Finish` has read its answer into `result`; false when the script failed or did not
// answer in time (then `result` is left as it was).
template <ScriptFinish Finish, typename Start>
bool await_script(const Start &start, std::chrono::milliseconds timeout, std::string &result) {
  struct Pending {
    bool done = false;
    bool ok = false;
    std::string text;
  };
  auto pending = std::make_shared<Pending>();
  // The callback may come after a timeout gave up on it: it holds the answer's place alive.
  auto *keep = new std::shared_ptr<Pending>(pending);
  start(
      [](GObject *source, GAsyncResult *async, gpointer data) {
        std::unique_ptr<std::shared_ptr<Pending>> holder(
            static_cast<std::shared_ptr<Pending> *>(data));
        Pending &p = **holder;
        GError *error = nullptr;
        JSCValue *value = Finish(WEBKIT_WEB_VIEW(source), async, &error);
        p.done = true;
        if (value != nullptr) {
          p.ok = true;
          p.text = value_text(value);
          g_object_unref(value);
        }
        if (error != nullptr) {
          g_error_free(error);
        }
      },
      keep);
  if (!run_loop_until([&] { return pending->done; }, timeout)) {
    return false;
  }
  result = pending->text;
  return pending->ok;
}

// Runs a constant function body with named string arguments; false when the call failed or
// did not answer in time.
bool run_function_body(WebKitWebView *view, const std::string &body,
                       const std::vector<std::pair<std::string, std::string>> &arguments,
                       std::chrono::milliseconds timeout, std::string &result) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto &[key, value] : arguments) {
    g_variant_builder_add(&builder, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
  }
  return await_script<webkit_web_view_call_async_javascript_function_finish>(
      [&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&builder),
            nullptr, nullptr, nullptr, callback, data);
      },
      timeout, result);
}

} // namespace

bool WebPageView::call_function(const std::string &name, const std::vector<std::string> &arguments,
                                std::string &result) {
  result.clear();
  if (impl_->view == nullptr) {
    return false;
  }
  // The function name and each argument travel as values; the body is built from constants.
  std::vector<std::pair<std::string, std::string>> values{{"__name", name}};
  std::string body = "if (typeof globalThis[__name] !== 'function') "
                     "throw new Error('no such function'); return globalThis[__name](";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string key = "__a" + std::to_string(i);
    values.emplace_back(key, arguments[i]);
    body += (i > 0 ? ", " : "") + key;
  }
  body += ");";
  return run_function_body(impl_->view, body, values, impl_->call_timeout, result);
}

bool WebPageView::evaluate_script(const std::string &script, std::string *result) {
  if (impl_->view == nullptr) {
    return false;
  }
  std::string ignored;
  return await_script<webkit_web_view_evaluate_javascript_finish>(
      [&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_evaluate_javascript(impl_->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, callback, data);
      },
      impl_->call_timeout, result != nullptr ? *result : ignored);
}

bool WebPageView::click_element(const std::string &id) {
  if (impl_->view == nullptr) {
    return false;
  }
  std::string answer;
  return run_function_body(impl_->view,
                           "const el = document.getElementById(__id); if (!el) return false; "
                           "el.click(); return true;",
                           {{"__id", id}}, impl_->call_timeout, answer) &&
         answer == "true";
}

std::optional<WebPageEvent> WebPageView::next_event(std::chrono::milliseconds timeout) {
  run_loop_until([&] { return !impl_->events.empty(); }, timeout);
  if (impl_->events.empty()) {
    return std::nullopt;
  }
  WebPageEvent event = std::move(impl_->events.front());
  impl_->events.pop_front();
  return event;
}

} // namespace pelmo::platform
