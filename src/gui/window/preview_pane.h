#pragma once

// The sheet preview on the toolkit: a child canvas at the main window's preview area whose
// paint and input go to the display-free preview.

#include <memory>

#include "gui/shell/sheet_preview.h"
#include "platform/gtk/child_canvas.h"

namespace pelmo {

class PreviewPane final : public PreviewPort {
public:
  PreviewPane(ShellState &shell, ProjectState &project, platform::ShellWindow &window,
              CopiesPlanner planner, SubmitTask submit);

  SheetPreview &preview() { return preview_; }
  void place(const Rect &area);

  // PreviewPort
  void set_status_text(const std::string &text) override;
  void invalidate(bool erase) override;
  void set_hand_cursor(bool hand) override;
  void capture_pointer(bool) override {}

private:
  ShellState &shell_;
  SheetPreview preview_;
  std::unique_ptr<platform::ChildCanvas> canvas_;
};

} // namespace pelmo
