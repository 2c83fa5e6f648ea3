// pelmo_updater: the updater program. A thin entry over the updater library with the toolkit
// window and message boxes; without a display it runs on and reports failures on standard error.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk_updater/progress_window_gtk.h"
#include "updater/progress_window.h"
#include "updater/run_updater.h"

namespace {

using pelmo::ApplyFailureAnswer;
namespace platform = pelmo::platform;

// Adapts the library's UpdaterUi to the toolkit. The progress calls go to the one
// GtkProgressWindow it owns, and errors, warnings and questions become modal message boxes.
class ToolkitUi final : public pelmo::UpdaterUi {
public:
  bool show_progress(const platform::Scene &scene) override { return window_.show(scene); }
  void pump() override { window_.pump(); }
  bool take_force_close_click() override { return window_.take_click(); }
  void destroy_progress() override { window_.destroy(); }
  void show_error(const std::string &caption, const std::string &text) override {
    platform::show_message_box(caption, text, platform::BoxKind::error, platform::BoxButtons::ok);
  }
  void show_warning(const std::string &caption, const std::string &text) override {
    platform::show_message_box(caption, text, platform::BoxKind::warning, platform::BoxButtons::ok);
  }
  // With a link to offer, the box has Yes, No and Cancel; otherwise it has only OK. Any answer
  // outside the three mapped ones, such as a box closed without a button, counts as cancel.
  ApplyFailureAnswer ask_apply_failure(const std::string &caption, const std::string &text,
                                       bool with_link) override {
    switch (platform::show_message_box(caption, text, platform::BoxKind::error,
                                       with_link ? platform::BoxButtons::yes_no_cancel
                                                 : platform::BoxButtons::ok)) {
    case platform::BoxAnswer::yes:
      return ApplyFailureAnswer::yes;
    case platform::BoxAnswer::no:
      return ApplyFailureAnswer::no;
    case platform::BoxAnswer::ok:
      return ApplyFailureAnswer::ok;
    default:
      return ApplyFailureAnswer::cancel;
    }
  }
  bool open_link(const std::string &link) override { return platform::open_link_in_browser(link); }
  bool copy_link(const std::string &link) override {
    return platform::copy_text_to_clipboard(link);
  }

private:
  // Held by value, so the window lives exactly as long as the ToolkitUi in main and outlasts the
  // run_updater call that uses it.
  platform::GtkProgressWindow window_;
};

} // namespace

int main(int argc, char **argv) {
  // A negative argc is taken as zero, which gives an empty list instead of an invalid range.
  const std::vector<std::string> arguments(argv, argv + (argc > 0 ? argc : 0));
  // Usage, version and unknown options need no display and open no window.
  if (const std::optional<int> code =
          pelmo::run_updater_usage_mode(arguments, std::cout, std::cerr)) {
    return *code;
  }
  // When the toolkit cannot start, run_updater is handed a null UI instead of a window.
  if (!platform::updater_toolkit_start()) {
    return pelmo::run_updater(arguments, nullptr);
  }
  // Constructed only after updater_toolkit_start has succeeded, so its window is never created
  // without a display.
  ToolkitUi ui;
  return pelmo::run_updater(arguments, &ui);
}
