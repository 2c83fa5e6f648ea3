#pragma once

// Signal handlers that hand a toolkit event on, as plain values, to one callback of the object
// the signal was connected with: `Callbacks` names that object's callback struct and `Slot` the
// std::function in it, e.g. motion<&Impl::callbacks, &ShellWindowCallbacks::motion>. A callback
// left empty is not called. Private to the toolkit sources.

#include <gtk/gtk.h>

#include "platform/canvas/cairo_canvas.h"

namespace pelmo::platform::signal_forward {

template <auto Member> struct OwnerOf;
template <typename Owner, typename Type, Type Owner::*Member> struct OwnerOf<Member> {
  using type = Owner;
};

template <auto Callbacks> auto *owner(gpointer data) {
  return static_cast<typename OwnerOf<Callbacks>::type *>(data);
}

template <auto Callbacks, auto Slot> auto &callback(gpointer data) {
  return (owner<Callbacks>(data)->*Callbacks).*Slot;
}

// The whole area painted through a canvas at the owner's `dpi`.
template <auto Callbacks, auto Slot> gboolean paint(GtkWidget *, cairo_t *cr, gpointer data) {
  if (auto &call = callback<Callbacks, Slot>(data)) {
    CairoCanvas canvas(cr, owner<Callbacks>(data)->dpi);
    call(canvas);
  }
  return TRUE;
}

template <auto Callbacks, auto Slot>
void size_allocate(GtkWidget *, GdkRectangle *allocation, gpointer data) {
  if (auto &call = callback<Callbacks, Slot>(data)) {
    call(allocation->width, allocation->height);
  }
}

template <auto Callbacks, auto Slot>
gboolean motion(GtkWidget *, GdkEventMotion *event, gpointer data) {
  if (auto &call = callback<Callbacks, Slot>(data)) {
    call(static_cast<int>(event->x), static_cast<int>(event->y));
  }
  return TRUE;
}

// The pointer left; the crossing goes on to the toolkit.
template <auto Callbacks, auto Slot>
gboolean leave(GtkWidget *, GdkEventCrossing *, gpointer data) {
  if (auto &call = callback<Callbacks, Slot>(data)) {
    call();
  }
  return FALSE;
}

// The left button's release; the others are taken and dropped.
template <auto Callbacks, auto Slot>
gboolean left_release(GtkWidget *, GdkEventButton *event, gpointer data) {
  auto &call = callback<Callbacks, Slot>(data);
  if (event->button == 1 && call) {
    call(static_cast<int>(event->x), static_cast<int>(event->y));
  }
  return TRUE;
}

} // namespace pelmo::platform::signal_forward
