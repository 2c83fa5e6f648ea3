#pragma once

// What every page dialog shares: its outcome, the stage a page run failed at, the frame it is
// placed in for the DPI, and the model text it sends the page. The runner is in
// gui/dialogs/host/page_dialog_host.h.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "gui/shell/chrome_layout.h"
#include "gui/shell/page_host.h"

namespace pelmo {

enum class PageDialogResult : std::int32_t { FallBack = 0, Accepted = 1, Cancelled = 2 };

// A dialog that can only be accepted or not: Accepted or Cancelled.
inline PageDialogResult accepted_or_cancelled(bool accepted) {
  return accepted ? PageDialogResult::Accepted : PageDialogResult::Cancelled;
}

// The stages a page run fails at; the numbers and name texts are those the logs carry.
enum class PageDialogStage : std::int32_t {
  None = 0,
  CreatePageWindowFailed = 3,
  PageLoadFailed = 7,
  BridgeApiUnavailable = 8,
  PushModelFailed = 9,
};

// "CreateSciterWindowFailed" for 3, "SciterLoadHtmlFailed" for 7, the enumerator's own name for
// the others; "Unknown" for any other number.
std::string page_dialog_stage_name(std::int32_t stage);

struct PageDialogFailure {
  PageDialogStage stage = PageDialogStage::None;
  std::string stage_name = "None";
  std::string details;
};

// The dialog's frame: the design size (at 96 DPI) reduced to the work area less a 12-pixel
// margin on each side, but not below the minimum size (scaled by the DPI too when
// `min_scales_with_dpi`); centred, at least one margin from the work area's left and top edges.
Rect place_page_dialog(int design_width, int design_height, int min_width, int min_height, int dpi,
                       const Rect &work_area, bool min_scales_with_dpi = true);

// The model as compact JSON for the page, non-ASCII left as UTF-8. Never throws: invalid UTF-8
// in a string or key becomes the text \xNN per byte, or U+FFFD when `replace_invalid`.
std::string page_model_text(const nlohmann::json &model, bool replace_invalid = false);

} // namespace pelmo
