/*
 * Shows a GtkDrawingArea as an overlay on the shell window and passes its drawing and input
 * signals to the caller's callbacks. Impl holds the callbacks, dpi, widget and cursor state, and
 * its address is the user data of every connected signal, so it lives behind a unique_ptr at a
 * fixed address. place positions the area through margins and shows it. The destructor disconnects
 * the handlers before destroying the widget. If the window has no overlay, no widget is made and
 * every method does nothing.
 */
#include "platform/gtk/child_canvas.h"

#include <algorithm>

#include <gtk/gtk.h>

#include "platform/canvas/cairo_canvas.h"
#include "platform/gtk/signal_forward.h"

namespace pelmo::platform {

namespace forward = signal_forward;

struct ChildCanvas::Impl {
  ChildCanvasCallbacks callbacks;
  int dpi = 96;
  GtkWidget *area = nullptr;
  bool hand = false;

  static gboolean on_draw(GtkWidget *, cairo_t *cr, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    GdkRectangle clip{};
    // With no paint callback or no clip rectangle nothing is drawn, but TRUE still ends the draw
    // signal here.
    if (!self->callbacks.paint || !gdk_cairo_get_clip_rectangle(cr, &clip)) {
      return TRUE;
    }
    CairoCanvas canvas(cr, self->dpi);
    // Converts x, y, width and height to edges: a clip of {10,20,30,40} becomes {10,20,40,60}.
    self->callbacks.paint(canvas, {clip.x, clip.y, clip.x + clip.width, clip.y + clip.height});
    return TRUE;
  }
  using Calls = ChildCanvasCallbacks;
  static constexpr auto on_size_allocate =
      forward::size_allocate<&Impl::callbacks, &Calls::resized>;
  static constexpr auto on_motion = forward::motion<&Impl::callbacks, &Calls::motion>;
  static constexpr auto on_release = forward::left_release<&Impl::callbacks, &Calls::release>;
  static gboolean on_press(GtkWidget *, GdkEventButton *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    // GTK also sends GDK_2BUTTON_PRESS on a double click; checking the type keeps one press call
    // per click. FALSE lets other handlers see unused events.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !self->callbacks.press) {
      return FALSE;
    }
    // The toolkit keeps the pointer on the pressed widget until release.
    self->callbacks.press(static_cast<int>(event->x), static_cast<int>(event->y));
    return TRUE;
  }
  static gboolean on_scroll(GtkWidget *, GdkEventScroll *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (!self->callbacks.wheel) {
      return FALSE;
    }
    // Each notch counts as 120. Left and right scrolls are consumed with no call.
    if (event->direction == GDK_SCROLL_UP) {
      self->callbacks.wheel(120);
    } else if (event->direction == GDK_SCROLL_DOWN) {
      self->callbacks.wheel(-120);
    }
    return TRUE;
  }
  // The pointer is cleared when the widget is destroyed elsewhere, so place, queue_repaint and the
  // destructor then skip it.
  static void on_destroy(GtkWidget *, gpointer data) { static_cast<Impl *>(data)->area = nullptr; }
  static void on_realize(GtkWidget *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    self->apply_cursor();
  }

  void apply_cursor() {
    GdkWindow *window = area != nullptr ? gtk_widget_get_window(area) : nullptr;
    if (window == nullptr) {
      return;
    }
    // A null cursor makes the window use its parent's cursor.
    GdkCursor *cursor =
        hand ? gdk_cursor_new_from_name(gdk_window_get_display(window), "grabbing") : nullptr;
    gdk_window_set_cursor(window, cursor);
    if (cursor != nullptr) {
      // gdk_window_set_cursor takes its own reference, so this one is dropped.
      g_object_unref(cursor);
    }
  }
};

ChildCanvas::ChildCanvas(ShellWindow &window, int dpi, ChildCanvasCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
  Impl &d = *impl_;
  d.callbacks = std::move(callbacks);
  // A dpi of 0 or less falls back to 96.
  d.dpi = dpi > 0 ? dpi : 96;
  auto *overlay = static_cast<GtkWidget *>(window.overlay_handle());
  if (overlay == nullptr) {
    return;
  }
  d.area = gtk_drawing_area_new();
  gtk_widget_add_events(d.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK);
  // Start alignment makes the margins set by place act as the offset from the overlay's top-left
  // corner.
  gtk_widget_set_halign(d.area, GTK_ALIGN_START);
  gtk_widget_set_valign(d.area, GTK_ALIGN_START);
  // This keeps the window's show-all from showing the area; only place makes it visible.
  gtk_widget_set_no_show_all(d.area, TRUE);
  g_signal_connect(d.area, "draw", G_CALLBACK(Impl::on_draw), &d);
  g_signal_connect(d.area, "size-allocate", G_CALLBACK(Impl::on_size_allocate), &d);
  g_signal_connect(d.area, "button-press-event", G_CALLBACK(Impl::on_press), &d);
  g_signal_connect(d.area, "motion-notify-event", G_CALLBACK(Impl::on_motion), &d);
  g_signal_connect(d.area, "button-release-event", G_CALLBACK(Impl::on_release), &d);
  g_signal_connect(d.area, "scroll-event", G_CALLBACK(Impl::on_scroll), &d);
  g_signal_connect(d.area, "realize", G_CALLBACK(Impl::on_realize), &d);
  g_signal_connect(d.area, "destroy", G_CALLBACK(Impl::on_destroy), &d);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), d.area);
}

ChildCanvas::~ChildCanvas() {
  if (impl_->area != nullptr) {
    // Handlers are removed first, so none of them runs during destruction.
    g_signal_handlers_disconnect_by_data(impl_->area, impl_.get());
    gtk_widget_destroy(impl_->area);
  }
}

void ChildCanvas::place(const CanvasRect &rect, bool visible) {
  if (impl_->area == nullptr) {
    return;
  }
  gtk_widget_set_margin_start(impl_->area, rect.left);
  gtk_widget_set_margin_top(impl_->area, rect.top);
  // At least 1×1 is requested, but the area is shown only when the width and height are positive.
  // For example, {5,5,5,20} requests 1×15 and stays hidden.
  gtk_widget_set_size_request(impl_->area, std::max(1, rect.right - rect.left),
                              std::max(1, rect.bottom - rect.top));
  gtk_widget_set_visible(impl_->area, visible && rect.right > rect.left && rect.bottom > rect.top);
}

void ChildCanvas::queue_repaint() {
  if (impl_->area != nullptr) {
    gtk_widget_queue_draw(impl_->area);
  }
}

void ChildCanvas::set_hand_cursor(bool hand) {
  // Before the widget is realized apply_cursor does nothing, and on_realize applies the stored
  // choice later.
  if (impl_->hand != hand) {
    impl_->hand = hand;
    impl_->apply_cursor();
  }
}

} // namespace pelmo::platform
