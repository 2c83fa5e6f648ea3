#pragma once

// A custom-painted child area stacked on the shell window (the sheet preview): it paints the
// damaged part through a canvas and forwards button, motion and wheel input. The toolkit
// double-buffers it, so a scroll is simply a redraw.

#include <functional>
#include <memory>

#include "platform/canvas/canvas.h"
#include "platform/gtk/shell_window.h"

namespace pelmo::platform {

struct ChildCanvasCallbacks {
  // `clip` is the part to paint, in the area's own coordinates.
  std::function<void(Canvas &, const CanvasRect &clip)> paint;
  std::function<void(int width, int height)> resized;
  // Left button; true when the area keeps the pointer until release.
  std::function<bool(int x, int y)> press;
  std::function<void(int x, int y)> motion;
  std::function<void(int x, int y)> release;
  // 120 per notch, positive away from the user.
  std::function<void(int delta)> wheel;
};

class ChildCanvas {
public:
  ChildCanvas(ShellWindow &window, int dpi, ChildCanvasCallbacks callbacks);
  ~ChildCanvas();
  ChildCanvas(const ChildCanvas &) = delete;
  ChildCanvas &operator=(const ChildCanvas &) = delete;

  void place(const CanvasRect &rect, bool visible);
  void queue_repaint();
  void set_hand_cursor(bool hand);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace pelmo::platform
