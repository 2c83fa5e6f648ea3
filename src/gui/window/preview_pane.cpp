/*
 * Hosts SheetPreview on a child canvas of the shell window. The constructor forwards the canvas's
 * paint, resize and pointer callbacks to the preview, and as the preview's port the pane turns its
 * repaint, cursor and status requests into canvas calls and shell events.
 */
#include "gui/window/preview_pane.h"

namespace pelmo {

PreviewPane::PreviewPane(ShellState &shell, ProjectState &project, platform::ShellWindow &window,
                         CopiesPlanner planner, SubmitTask submit)
    : shell_(shell), preview_(shell, project, *this, std::move(planner), std::move(submit)) {
  platform::ChildCanvasCallbacks callbacks;
  callbacks.paint = [this](platform::Canvas &canvas, const platform::CanvasRect &clip) {
    preview_.paint(canvas, clip);
  };
  callbacks.resized = [this](int width, int height) { preview_.set_client_size(width, height); };
  callbacks.press = [this](int x, int y) { return preview_.on_button_down({x, y}); };
  callbacks.motion = [this](int x, int y) { preview_.on_mouse_move({x, y}); };
  callbacks.release = [this](int, int) { preview_.on_button_up(); };
  callbacks.wheel = [this](int delta) { preview_.on_wheel(delta); };
  canvas_ = std::make_unique<platform::ChildCanvas>(window, shell.screen_dpi, callbacks);
}

void PreviewPane::place(const Rect &area) {
  // The preview learns its new size before the canvas is moved and repainted, so the next paint
  // uses it.
  preview_.set_client_size(area.right - area.left, area.bottom - area.top);
  canvas_->place(area, true);
  canvas_->queue_repaint();
}

void PreviewPane::set_status_text(const std::string &text) {
  shell_.status_text = text;
  // The status text is stored in the shell state and posted as an event, not drawn directly.
  shell_.events.post_text(UiMessage::StatusText, text);
}

// The erase flag is ignored; a repaint is always queued.
void PreviewPane::invalidate(bool) { canvas_->queue_repaint(); }

void PreviewPane::set_hand_cursor(bool hand) { canvas_->set_hand_cursor(hand); }

} // namespace pelmo
