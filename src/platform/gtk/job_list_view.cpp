/*
 * Builds the job list inside the main window's overlay from three toolkit widgets: a focusable
 * drawing area for the list, a second drawing area for its scrollbar, and, while a cell is edited,
 * a digits-only entry. Impl holds all shared state, and its address is the data pointer for every
 * signal, timer and idle, so the destructor disconnects and removes them before it goes. Widget
 * positions are not stored; the overlay asks get_child_position, which asks the placement callback
 * each time, so queue_relayout must follow any change placement depends on. Raw toolkit events
 * become plain callbacks: presses, double clicks, wheel notches of 120, keys, file drops and
 * resize drags on the window border. The simulate_ methods build button and key events and feed
 * them through the toolkit as if they came from the display.
 */
#include "platform/gtk/job_list_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/canvas/cairo_canvas.h"

namespace pelmo::platform {

// g_get_monotonic_time counts microseconds from an unspecified start, so the result is only
// meaningful as a difference between two calls.
std::uint64_t monotonic_ms() { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }

struct JobListView::Impl {
  JobListViewCallbacks callbacks;
  int dpi = 96;
  GtkWidget *overlay = nullptr;
  GtkWidget *list = nullptr;
  GtkWidget *bar = nullptr;
  GtkWidget *entry = nullptr;
  // Kept relative to the list's top-left corner; get_child_position adds the list's offset.
  CanvasRect entry_rect{};
  // Handler ids on the overlay and toplevel, which outlive this object and so need explicit
  // disconnection.
  gulong position_handler = 0;
  gulong overlay_destroy_handler = 0;
  gulong drop_handler = 0;
  GtkWidget *toplevel = nullptr;
  // Timer id to GLib source id; set_timer removes any earlier source first, so each id has at most
  // one.
  std::map<int, guint> timers;
  // Fraction of a wheel notch carried between smooth scroll events, shared by the list and the
  // bar.
  double smooth_scroll = 0.0;
  // Id of the activated menu item, or 0 when the menu closed without a choice.
  std::uint32_t menu_choice = 0;
  // Non-null only while popup_menu is running its nested loop, so deactivate quits nothing
  // otherwise.
  GMainLoop *menu_loop = nullptr;

  // Called by the overlay for every overlay child; returning FALSE for unknown children leaves
  // them to the overlay's default placement. The entry rect is offset by the list's origin: with
  // the list at (10,40) and entry_rect {5,3,50,20} the entry lands at {15,43,60,60}. Widths and
  // heights are clamped to at least 1, so an empty rect still gets a 1x1 allocation.
  static gboolean get_child_position(GtkOverlay *, GtkWidget *widget, GdkRectangle *allocation,
                                     gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (widget != self->list && widget != self->bar && widget != self->entry) {
      return FALSE;
    }
    CanvasRect list{};
    CanvasRect bar{};
    bool bar_visible = false;
    if (self->callbacks.placement) {
      self->callbacks.placement(list, bar, bar_visible);
    }
    CanvasRect r = widget == self->list ? list : widget == self->bar ? bar : self->entry_rect;
    if (widget == self->entry) {
      r = {r.left + list.left, r.top + list.top, r.right + list.left, r.bottom + list.top};
    }
    allocation->x = r.left;
    allocation->y = r.top;
    allocation->width = std::max(1, r.right - r.left);
    allocation->height = std::max(1, r.bottom - r.top);
    return TRUE;
  }
  // The bar's visibility is changed only here; no_show_all set in the constructor keeps a show_all
  // on the window from overriding it.
  void sync_bar_visibility() {
    if (bar == nullptr || !callbacks.placement) {
      return;
    }
    CanvasRect l{};
    CanvasRect b{};
    bool visible = false;
    callbacks.placement(l, b, visible);
    gtk_widget_set_visible(bar, visible);
  }

  // Returns TRUE so no default drawing follows; the canvas wraps the cairo context at the view's
  // dpi and is sized by the widget's allocation.
  static gboolean draw_list(GtkWidget *widget, cairo_t *cr, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (self->callbacks.paint_list) {
      CairoCanvas canvas(cr, self->dpi);
      self->callbacks.paint_list(canvas, gtk_widget_get_allocated_width(widget),
                                 gtk_widget_get_allocated_height(widget));
    }
    return TRUE;
  }
  static gboolean draw_bar(GtkWidget *widget, cairo_t *cr, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (self->callbacks.paint_scrollbar) {
      CairoCanvas canvas(cr, self->dpi);
      self->callbacks.paint_scrollbar(canvas, gtk_widget_get_allocated_width(widget),
                                      gtk_widget_get_allocated_height(widget));
    }
    return TRUE;
  }
  // Reports the list's new size to the logic on every size allocation.
  static void list_allocated(GtkWidget *, GdkRectangle *allocation, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (self->callbacks.list_resized) {
      self->callbacks.list_resized(allocation->width, allocation->height);
    }
  }
  // Zone 0 means no border; zones 1 to 8 index kEdges and kEdgeCursors at zone - 1, e.g. zone 3 is
  // the north edge with "n-resize".
  int zone_at(int x, int y) const {
    return callbacks.border_zone ? callbacks.border_zone(x, y) : 0;
  }
  static constexpr GdkWindowEdge kEdges[] = {
      GDK_WINDOW_EDGE_WEST,       GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_NORTH,
      GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH_EAST,
      GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH_EAST};
  static constexpr const char *kEdgeCursors[] = {"w-resize",  "e-resize",  "n-resize",
                                                 "s-resize",  "nw-resize", "ne-resize",
                                                 "sw-resize", "se-resize"};
  // Set only when the border code set the cursor, so leaving the border resets the cursor then and
  // leaves a cursor from set_cursor alone.
  bool border_cursor = false;
  void show_border_cursor(int zone) {
    if (list == nullptr || gtk_widget_get_window(list) == nullptr) {
      return;
    }
    if (zone > 0) {
      GdkCursor *cursor =
          gdk_cursor_new_from_name(gtk_widget_get_display(list), kEdgeCursors[zone - 1]);
      gdk_window_set_cursor(gtk_widget_get_window(list), cursor);
      if (cursor != nullptr) {
        g_object_unref(cursor);
      }
      border_cursor = true;
    } else if (border_cursor) {
      gdk_window_set_cursor(gtk_widget_get_window(list), nullptr);
      border_cursor = false;
    }
  }
  // Double clicks by the toolkit's time and distance, found on the second press.
  guint32 last_press_time = 0;
  double last_press_x = -1e9;
  double last_press_y = -1e9;
  // The settings values overwrite the 400 ms and 5 px defaults when the toolkit provides them. A
  // press at t=1000 and another at t=1300 within 5 px pair up; last_press_time then drops to 0, so
  // a third press at 1600 begins a new pair rather than making a second double click. Zero in
  // last_press_time means no first press is pending.
  bool second_press(const GdkEventButton &event) {
    gint time = 400;
    gint distance = 5;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &time,
                 "gtk-double-click-distance", &distance, nullptr);
    const bool twice = last_press_time != 0 &&
                       event.time - last_press_time <= static_cast<guint32>(time) &&
                       std::abs(event.x - last_press_x) <= distance &&
                       std::abs(event.y - last_press_y) <= distance;
    // A third press starts over.
    last_press_time = twice ? 0 : event.time;
    last_press_x = event.x;
    last_press_y = event.y;
    return twice;
  }
  // Handles presses and releases alike. Other press types the toolkit sends, such as its own
  // double-press events, match no branch and are swallowed, since TRUE is always returned.
  static gboolean list_button(GtkWidget *widget, GdkEventButton *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    const int x = static_cast<int>(event->x);
    const int y = static_cast<int>(event->y);
    // toplevel is null once the overlay is destroyed, which turns border resizing off.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && self->toplevel != nullptr) {
      // The main window's resize border runs across the list.
      if (const int zone = self->zone_at(x, y); zone > 0 && zone <= 8) {
        gtk_window_begin_resize_drag(GTK_WINDOW(self->toplevel), kEdges[zone - 1], 1,
                                     static_cast<gint>(event->x_root),
                                     static_cast<gint>(event->y_root), event->time);
        return TRUE;
      }
    }
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && self->second_press(*event)) {
      // The second press of a double click stands for the double click alone.
      gtk_widget_grab_focus(widget);
      if (self->callbacks.double_click) {
        self->callbacks.double_click(x, y);
      }
    } else if (event->type == GDK_BUTTON_PRESS) {
      gtk_widget_grab_focus(widget);
      if (event->button == 1 && self->callbacks.press) {
        self->callbacks.press(x, y, (event->state & GDK_SHIFT_MASK) != 0,
                              (event->state & GDK_CONTROL_MASK) != 0);
      } else if (event->button == 3 && self->callbacks.right_press) {
        self->callbacks.right_press(x, y);
      }
    } else if (event->type == GDK_BUTTON_RELEASE && event->button == 1 && self->callbacks.release) {
      self->callbacks.release(x, y);
    }
    return TRUE;
  }
  // The border cursor is updated only while button 1 is up, so it stays as it was during a drag;
  // the motion callback is told whether a drag is in progress.
  static gboolean list_motion(GtkWidget *, GdkEventMotion *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if ((event->state & GDK_BUTTON1_MASK) == 0) {
      self->show_border_cursor(
          self->zone_at(static_cast<int>(event->x), static_cast<int>(event->y)));
    }
    if (self->callbacks.motion) {
      self->callbacks.motion(static_cast<int>(event->x), static_cast<int>(event->y),
                             (event->state & GDK_BUTTON1_MASK) != 0);
    }
    return TRUE;
  }
  // Only normal crossings count; crossings caused by grabs, such as a popup menu opening, do not
  // report leaving. FALSE lets the event propagate.
  static gboolean list_leave(GtkWidget *, GdkEventCrossing *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (event->mode == GDK_CROSSING_NORMAL && self->callbacks.leave) {
      self->callbacks.leave();
    }
    return FALSE;
  }
  // Tells the logic that a pointer grab ended without a release, so a drag in progress can be
  // dropped.
  static gboolean list_grab_broken(GtkWidget *, GdkEvent *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (self->callbacks.capture_lost) {
      self->callbacks.capture_lost();
    }
    return FALSE;
  }
  // Reports +120 per notch up and -120 per notch down; horizontal directions are ignored. Smooth
  // deltas are positive downward: 0.4, 0.4, 0.4 accumulates to 1.2, trunc gives 1, 0.2 is kept,
  // and -120 is sent. trunc rounds toward zero, so -1.5 sends +120 and keeps -0.5.
  static gboolean list_scroll(GtkWidget *, GdkEventScroll *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    int delta = 0;
    if (event->direction == GDK_SCROLL_UP) {
      delta = 120;
    } else if (event->direction == GDK_SCROLL_DOWN) {
      delta = -120;
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
      // Smooth deltas add up to whole notches.
      self->smooth_scroll += event->delta_y;
      const double notches = std::trunc(self->smooth_scroll);
      self->smooth_scroll -= notches;
      delta = static_cast<int>(-notches) * 120;
    }
    if (delta != 0 && self->callbacks.wheel) {
      self->callbacks.wheel(delta);
    }
    return TRUE;
  }
  // Without a key callback the event goes on to the toolkit; otherwise the callback's result
  // decides whether it is consumed. Only Delete and A are told apart, with Control reported
  // separately.
  static gboolean list_key(GtkWidget *, GdkEventKey *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (!self->callbacks.key) {
      return FALSE;
    }
    // The keypad's decimal point is KP_Decimal, not KP_Delete, whatever its character is.
    ListViewKey key = ListViewKey::Other;
    if (event->keyval == GDK_KEY_Delete || event->keyval == GDK_KEY_KP_Delete) {
      key = ListViewKey::Delete;
    } else if (event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A) {
      key = ListViewKey::A;
    }
    return self->callbacks.key(key, (event->state & GDK_CONTROL_MASK) != 0) ? TRUE : FALSE;
  }
  // Only the left button matters, but other buttons are consumed too; only the y position is
  // passed on.
  static gboolean bar_button(GtkWidget *, GdkEventButton *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (event->button != 1) {
      return TRUE;
    }
    if (event->type == GDK_BUTTON_PRESS && self->callbacks.bar_press) {
      self->callbacks.bar_press(static_cast<int>(event->y));
    } else if (event->type == GDK_BUTTON_RELEASE && self->callbacks.bar_release) {
      self->callbacks.bar_release();
    }
    return TRUE;
  }
  static gboolean bar_motion(GtkWidget *, GdkEventMotion *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (self->callbacks.bar_motion) {
      self->callbacks.bar_motion(static_cast<int>(event->y));
    }
    return TRUE;
  }
  // Wheel over the bar scrolls exactly like wheel over the list, through the same remainder.
  static gboolean bar_scroll(GtkWidget *, GdkEventScroll *event, gpointer data) {
    return list_scroll(nullptr, event, data);
  }
  static void drop_received(GtkWidget *, GdkDragContext *context, gint, gint,
                            GtkSelectionData *selection, guint, guint time, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    std::vector<std::string> paths;
    gchar **uris = gtk_selection_data_get_uris(selection);
    for (gchar **uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
      if (g_ascii_strncasecmp(*uri, "file://", 7) != 0) {
        continue;
      }
      gchar *path = g_filename_from_uri(*uri, nullptr, nullptr);
      if (path != nullptr) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty() && self->callbacks.drop) {
      self->callbacks.drop(paths);
    }
  }
  // Rejects the whole insertion if any byte is not an ASCII digit, so pasting "12a" inserts
  // nothing; a negative length means a NUL-terminated string, and an empty insertion passes.
  static void entry_insert(GtkEditable *editable, const gchar *text, gint length, gint *,
                           gpointer) {
    const std::size_t size =
        length < 0 ? std::char_traits<char>::length(text) : static_cast<std::size_t>(length);
    for (std::size_t i = 0; i < size; ++i) {
      if (text[i] < '0' || text[i] > '9') {
        g_signal_stop_emission_by_name(editable, "insert-text");
        return;
      }
    }
  }
  // Enter reports true and Escape false; either is consumed only when the callback exists,
  // otherwise the entry handles the key itself.
  static gboolean entry_key(GtkWidget *, GdkEventKey *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    if ((enter || event->keyval == GDK_KEY_Escape) && self->callbacks.edit_key) {
      self->callbacks.edit_key(enter);
      return TRUE;
    }
    return FALSE;
  }
  // FALSE lets the entry finish its own focus-out handling.
  static gboolean entry_focus_out(GtkWidget *, GdkEvent *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (self->callbacks.edit_focus_out) {
      // After the toolkit is done with the focus change.
      g_idle_add(
          [](gpointer p) -> gboolean {
            // The editor may have been closed between the focus loss and this idle, hence the
            // check on entry; the destructor removes any idle still pending with this data.
            auto *impl = static_cast<Impl *>(p);
            if (impl->entry != nullptr && impl->callbacks.edit_focus_out) {
              impl->callbacks.edit_focus_out();
            }
            return G_SOURCE_REMOVE;
          },
          self);
    }
    return FALSE;
  }
  // Clears the pointer of whichever widget is going away, so every method's null check sees it
  // gone. Losing the overlay also clears toplevel, which was taken from the overlay, so resize
  // drags and drop cleanup skip it.
  static void widget_destroyed(GtkWidget *widget, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (widget == self->list) {
      self->list = nullptr;
    } else if (widget == self->bar) {
      self->bar = nullptr;
    } else if (widget == self->entry) {
      self->entry = nullptr;
    } else if (widget == self->overlay) {
      self->overlay = nullptr;
      self->toplevel = nullptr;
    }
  }
  // The pair belongs to the GLib source and is freed by the destroy notify given in set_timer; the
  // timer keeps firing until set_timer removes it.
  static gboolean timer_fired(gpointer data) {
    auto *pair = static_cast<std::pair<Impl *, int> *>(data);
    if (pair->first->callbacks.timer) {
      pair->first->callbacks.timer(pair->second);
    }
    return G_SOURCE_CONTINUE;
  }
};

// With no overlay the constructor stops early, leaving every widget null, and each method then
// does nothing.
JobListView::JobListView(ShellWindow &window, int dpi, JobListViewCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
  Impl &d = *impl_;
  d.callbacks = std::move(callbacks);
  d.dpi = dpi;
  d.overlay = static_cast<GtkWidget *>(window.overlay_handle());
  if (d.overlay == nullptr) {
    return;
  }
  d.list = gtk_drawing_area_new();
  gtk_widget_set_can_focus(d.list, TRUE);
  // Drawing areas receive no input events unless asked; smooth scroll is requested for touchpads.
  gtk_widget_add_events(d.list, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                    GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                    GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(d.list, "draw", G_CALLBACK(Impl::draw_list), &d);
  g_signal_connect(d.list, "size-allocate", G_CALLBACK(Impl::list_allocated), &d);
  g_signal_connect(d.list, "button-press-event", G_CALLBACK(Impl::list_button), &d);
  g_signal_connect(d.list, "button-release-event", G_CALLBACK(Impl::list_button), &d);
  g_signal_connect(d.list, "motion-notify-event", G_CALLBACK(Impl::list_motion), &d);
  g_signal_connect(d.list, "leave-notify-event", G_CALLBACK(Impl::list_leave), &d);
  g_signal_connect(d.list, "grab-broken-event", G_CALLBACK(Impl::list_grab_broken), &d);
  g_signal_connect(d.list, "scroll-event", G_CALLBACK(Impl::list_scroll), &d);
  g_signal_connect(d.list, "key-press-event", G_CALLBACK(Impl::list_key), &d);
  g_signal_connect(d.list, "destroy", G_CALLBACK(Impl::widget_destroyed), &d);

  d.bar = gtk_drawing_area_new();
  gtk_widget_add_events(d.bar, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                   GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                   GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(d.bar, "draw", G_CALLBACK(Impl::draw_bar), &d);
  g_signal_connect(d.bar, "button-press-event", G_CALLBACK(Impl::bar_button), &d);
  g_signal_connect(d.bar, "button-release-event", G_CALLBACK(Impl::bar_button), &d);
  g_signal_connect(d.bar, "motion-notify-event", G_CALLBACK(Impl::bar_motion), &d);
  g_signal_connect(d.bar, "scroll-event", G_CALLBACK(Impl::bar_scroll), &d);
  g_signal_connect(d.bar, "destroy", G_CALLBACK(Impl::widget_destroyed), &d);
  // The bar starts hidden and is shown only through sync_bar_visibility.
  gtk_widget_set_no_show_all(d.bar, TRUE);

  d.position_handler =
      g_signal_connect(d.overlay, "get-child-position", G_CALLBACK(Impl::get_child_position), &d);
  d.overlay_destroy_handler =
      g_signal_connect(d.overlay, "destroy", G_CALLBACK(Impl::widget_destroyed), &d);
  // Overlay children added later stack above earlier ones, so the bar sits over the list and the
  // editor entry over both.
  gtk_overlay_add_overlay(GTK_OVERLAY(d.overlay), d.list);
  gtk_overlay_add_overlay(GTK_OVERLAY(d.overlay), d.bar);
  gtk_widget_show(d.list);

  // Files dropped anywhere on the window: the list, the preview and the rest.
  d.toplevel = gtk_widget_get_toplevel(d.overlay);
  if (d.toplevel != nullptr) {
    // GTK_DEST_DEFAULT_ALL lets the toolkit handle highlighting, accepting and requesting the data
    // of a drop, leaving only drag-data-received to answer.
    gtk_drag_dest_set(d.toplevel, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(d.toplevel);
    d.drop_handler =
        g_signal_connect(d.toplevel, "drag-data-received", G_CALLBACK(Impl::drop_received), &d);
  }
  // Applies the initial bar visibility and makes the overlay ask for child positions.
  queue_relayout();
}

// Timers go first so none fires during teardown. Destroying the widgets still runs
// widget_destroyed, which is why the overlay's handlers are disconnected only afterwards.
// g_idle_remove_by_data removes one source per call, so the loop runs until none is left,
// including any queued while the widgets above were destroyed.
JobListView::~JobListView() {
  Impl &d = *impl_;
  for (auto &[id, source] : d.timers) {
    g_source_remove(source);
  }
  d.timers.clear();
  if (d.toplevel != nullptr && d.drop_handler != 0) {
    g_signal_handler_disconnect(d.toplevel, d.drop_handler);
    gtk_drag_dest_unset(d.toplevel);
  }
  if (d.entry != nullptr) {
    gtk_widget_destroy(d.entry);
  }
  if (d.list != nullptr) {
    gtk_widget_destroy(d.list);
  }
  if (d.bar != nullptr) {
    gtk_widget_destroy(d.bar);
  }
  if (d.overlay != nullptr) {
    g_signal_handler_disconnect(d.overlay, d.position_handler);
    g_signal_handler_disconnect(d.overlay, d.overlay_destroy_handler);
  }
  // Idle callbacks may still name this object: let them find nothing.
  while (g_idle_remove_by_data(&d)) {
  }
}

// Repaints the list and the bar together.
void JobListView::queue_repaint() {
  if (impl_->list != nullptr) {
    gtk_widget_queue_draw(impl_->list);
  }
  queue_repaint_bar();
}

void JobListView::queue_repaint_bar() {
  if (impl_->bar != nullptr) {
    gtk_widget_queue_draw(impl_->bar);
  }
}

// Call after anything the placement callback depends on changes: visibility is synced first, then
// the resize makes the overlay ask get_child_position again.
void JobListView::queue_relayout() {
  impl_->sync_bar_visibility();
  if (impl_->overlay != nullptr) {
    gtk_widget_queue_resize(impl_->overlay);
  }
}

// Calling with the same id replaces the running timer; on=false only stops it. The pair passed as
// data is deleted by the destroy notify when the source is removed.
void JobListView::set_timer(int id, int milliseconds, bool on) {
  Impl &d = *impl_;
  if (const auto it = d.timers.find(id); it != d.timers.end()) {
    g_source_remove(it->second);
    d.timers.erase(it);
  }
  if (on) {
    auto *data = new std::pair<Impl *, int>(&d, id);
    d.timers[id] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds), Impl::timer_fired, data,
        [](gpointer p) { delete static_cast<std::pair<Impl *, int> *>(p); });
  }
}

// Blocks in a nested main loop until the menu deactivates and returns the chosen item's id, or 0
// if nothing was chosen, the list is not realized, or the menu failed to show. Entries with id 0
// become separators; others carry their id as object data read back in activate.
std::uint32_t JobListView::popup_menu(const std::vector<MenuEntry> &entries, int x, int y) {
  Impl &d = *impl_;
  if (d.list == nullptr || !gtk_widget_get_realized(d.list)) {
    return 0;
  }
  GtkWidget *menu = gtk_menu_new();
  d.menu_choice = 0;
  for (const MenuEntry &entry : entries) {
    GtkWidget *item = entry.id == 0 ? gtk_separator_menu_item_new()
                                    : gtk_menu_item_new_with_label(entry.label.c_str());
    if (entry.id != 0) {
      g_object_set_data(G_OBJECT(item), "pelmo-id", GUINT_TO_POINTER(entry.id));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem *self, gpointer data) {
                         static_cast<Impl *>(data)->menu_choice =
                             GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(self), "pelmo-id"));
                       }),
                       &d);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), d.list, nullptr);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  d.menu_loop = loop;
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell *, gpointer data) {
                     auto *impl = static_cast<Impl *>(data);
                     if (impl->menu_loop != nullptr) {
                       g_main_loop_quit(impl->menu_loop);
                     }
                   }),
                   &d);
  // A 1x1 rect at (x, y) in the list's window puts the menu's top-left corner on that point.
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(d.list), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  if (gtk_widget_get_visible(menu)) {
    g_main_loop_run(loop);
  }
  // An item is activated right after the menu's deactivation, in the same dispatch.
  d.menu_loop = nullptr;
  g_main_loop_unref(loop);
  gtk_widget_destroy(menu);
  return d.menu_choice;
}

// Replaces any open editor. The cell grows by grow pixels left and right and grow / 2 up and down:
// at 96 dpi grow is 6, so cell {100,20,140,38} becomes {94,17,146,41}; at 144 dpi grow is 9, and
// it never drops below 2.
void JobListView::open_editor(const CanvasRect &cell, const std::string &text) {
  Impl &d = *impl_;
  if (d.overlay == nullptr) {
    return;
  }
  if (d.entry != nullptr) {
    // widget_destroyed clears d.entry here before the new entry is assigned.
    gtk_widget_destroy(d.entry);
  }
  const int grow = std::max(2, d.dpi * 6 / 96);
  d.entry_rect = {cell.left - grow, cell.top - grow / 2, cell.right + grow, cell.bottom + grow / 2};
  d.entry = gtk_entry_new();
  // At most 30 characters; one-character width lets the allocated rect decide the width rather
  // than a default character count.
  gtk_entry_set_max_length(GTK_ENTRY(d.entry), 30);
  gtk_entry_set_alignment(GTK_ENTRY(d.entry), 0.5F);
  gtk_entry_set_width_chars(GTK_ENTRY(d.entry), 1);
  gtk_entry_set_input_purpose(GTK_ENTRY(d.entry), GTK_INPUT_PURPOSE_DIGITS);
  GtkCssProvider *css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "entry { min-height: 0; padding: 0 2px; font-weight: 600; }",
                                  -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(d.entry), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so this one can be dropped.
  g_object_unref(css);
  gtk_entry_set_text(GTK_ENTRY(d.entry), text.c_str());
  g_signal_connect(d.entry, "insert-text", G_CALLBACK(Impl::entry_insert), &d);
  g_signal_connect(d.entry, "key-press-event", G_CALLBACK(Impl::entry_key), &d);
  g_signal_connect(d.entry, "focus-out-event", G_CALLBACK(Impl::entry_focus_out), &d);
  g_signal_connect(d.entry, "destroy", G_CALLBACK(Impl::widget_destroyed), &d);
  gtk_overlay_add_overlay(GTK_OVERLAY(d.overlay), d.entry);
  gtk_widget_show(d.entry);
  gtk_widget_grab_focus(d.entry);
  // All text is selected so typing replaces the old value.
  gtk_editable_select_region(GTK_EDITABLE(d.entry), 0, -1);
}

// Returns an empty string when no editor is open, which looks the same as empty text; editor_open
// tells them apart. d.entry is cleared before destruction so a focus-out idle raised by it finds
// no editor and does nothing.
std::string JobListView::close_editor() {
  Impl &d = *impl_;
  if (d.entry == nullptr) {
    return {};
  }
  std::string text = gtk_entry_get_text(GTK_ENTRY(d.entry));
  GtkWidget *entry = d.entry;
  d.entry = nullptr;
  gtk_widget_destroy(entry);
  return text;
}

// Arrow restores the window's default cursor by passing null; nothing happens before the list is
// realized.
void JobListView::set_cursor(CursorKind kind) {
  Impl &d = *impl_;
  if (d.list == nullptr || gtk_widget_get_window(d.list) == nullptr) {
    return;
  }
  GdkDisplay *display = gtk_widget_get_display(d.list);
  GdkCursor *cursor =
      kind == CursorKind::Arrow
          ? nullptr
          : gdk_cursor_new_from_name(display, kind == CursorKind::Move ? "move" : "pointer");
  gdk_window_set_cursor(gtk_widget_get_window(d.list), cursor);
  if (cursor != nullptr) {
    g_object_unref(cursor);
  }
}

void JobListView::grab_focus() {
  if (impl_->list != nullptr) {
    gtk_widget_grab_focus(impl_->list);
  }
}

// Runs a modal open dialog allowing several files and returns their paths, or an empty vector on
// cancel. A filter with no extensions matches everything.
std::vector<std::string> JobListView::choose_files(const std::string &title,
                                                   const std::vector<FileTypeFilter> &filters) {
  Impl &d = *impl_;
  GtkWindow *parent = d.toplevel != nullptr ? GTK_WINDOW(d.toplevel) : nullptr;
  GtkWidget *dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  for (const FileTypeFilter &wanted : filters) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.label.c_str());
    if (wanted.extensions.empty()) {
      gtk_file_filter_add_pattern(filter, "*");
    } else {
      // Extensions in any letter case.
      auto *extensions = new std::vector<std::string>(wanted.extensions);
      // Takes the text after the last dot, lowercases it and compares it exactly with the listed
      // extensions, so these must be lowercase without a dot: "Photo.JPG" gives "jpg", which
      // matches "jpg" but not "JPG" or ".jpg". A dot followed later by a slash lies in a directory
      // name and rejects the file. The copied vector is owned by the filter and freed through its
      // destroy notify.
      gtk_file_filter_add_custom(
          filter, GTK_FILE_FILTER_FILENAME,
          [](const GtkFileFilterInfo *info, gpointer data) -> gboolean {
            const auto *list = static_cast<const std::vector<std::string> *>(data);
            if (info->filename == nullptr) {
              return FALSE;
            }
            const std::string name = info->filename;
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos || name.find('/', dot) != std::string::npos) {
              return FALSE;
            }
            gchar *lower = g_ascii_strdown(name.c_str() + dot + 1, -1);
            const bool match = std::find(list->begin(), list->end(), lower) != list->end();
            g_free(lower);
            return match ? TRUE : FALSE;
          },
          extensions, [](gpointer p) { delete static_cast<std::vector<std::string> *>(p); });
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  std::vector<std::string> paths;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList *files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList *item = files; item != nullptr; item = item->next) {
      paths.emplace_back(static_cast<const char *>(item->data));
    }
    g_slist_free_full(files, g_free);
  }
  gtk_widget_destroy(dialog);
  return paths;
}

namespace {

// Events made here and handed to the toolkit as if the display server had sent them.
void send_button(GtkWidget *widget, GdkEventType type, int x, int y, int button, guint32 time) {
  GdkWindow *window = gtk_widget_get_window(widget);
  GdkEvent *event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = time;
  event->button.x = x;
  event->button.y = y;
  event->button.button = static_cast<guint>(button);
  GdkSeat *seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  event->button.x_root = ox + x;
  event->button.y_root = oy + y;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Press then release go to the toplevel's window, which routes them to its focused widget. The
// hardware keycode comes from the first keymap entry for the keyval and stays 0 when there is
// none.
void send_key(GtkWidget *widget, guint keyval) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(widget);
  GdkWindow *window = gtk_widget_get_window(toplevel);
  GdkSeat *seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent *event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    GdkKeymapKey *keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(
            gdk_keymap_get_for_display(gtk_widget_get_display(widget)), keyval, &keys, &count) &&
        count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

} // namespace

// time is static, so it is shared by all views and calls. Each call jumps 10000 ms ahead, far
// beyond any double-click time, and clicks within one call are 20 ms apart at the same point, so
// clicks=2 makes second_press report a double click. The release is sent only if the press left
// the list alive. Returns false before the list is realized.
bool JobListView::simulate_click(int x, int y, int button, int clicks) {
  Impl &d = *impl_;
  if (d.list == nullptr || gtk_widget_get_window(d.list) == nullptr) {
    return false;
  }
  // Separate calls never pair up into a double click; the clicks of one call do.
  static guint32 time = 0;
  time += 10000;
  for (int i = 0; i < clicks; ++i) {
    time += 20;
    send_button(d.list, GDK_BUTTON_PRESS, x, y, button, time);
    if (d.list != nullptr) {
      send_button(d.list, GDK_BUTTON_RELEASE, x, y, button, time + 5);
    }
  }
  return true;
}

// Each byte is sent as its own key, taken as a Latin-1 code point, so multibyte UTF-8 characters
// are not typed as the characters they encode.
void JobListView::simulate_typing(const std::string &text) {
  Impl &d = *impl_;
  if (d.list == nullptr) {
    return;
  }
  for (const char c : text) {
    send_key(d.list, gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c))));
  }
}

// Goes to the focused widget; with the editor focused this reaches entry_key as Enter or Escape.
void JobListView::simulate_key(bool enter) {
  if (impl_->list != nullptr) {
    send_key(impl_->list, enter ? GDK_KEY_Return : GDK_KEY_Escape);
  }
}

// True from open_editor until close_editor or the entry's destruction.
bool JobListView::editor_open() const { return impl_->entry != nullptr; }

} // namespace pelmo::platform
