#pragma once

// The pattern every page dialog follows, written once: size and place the window for the
// DPI inside the work area, load the page, push the model when the page is ready, dispatch
// clicks by element id, read the model back on acceptance and validate it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/shell/chrome_layout.h"
#include "gui/shell/page_host.h"

namespace pelmo {

enum class PageDialogResult { FallBack = 0, Accepted = 1, Cancelled = 2 };

enum class PageDialogStage : std::int32_t {
  None = 0,
  SapiUnavailable = 1,
  SciterClassUnavailable = 2,
  CreateSciterWindowFailed = 3,
  HtmlAssetPathMissing = 4,
  HtmlAssetFileMissing = 5,
  HtmlUriBuildFailed = 6,
  SciterLoadHtmlFailed = 7,
  BridgeApiUnavailable = 8,
  PushModelFailed = 9,
};

std::string page_dialog_stage_name(std::int32_t stage);

struct PageDialogFailure {
  PageDialogStage stage = PageDialogStage::None;
  std::string stage_name = "None";
  std::string details;
};

// The dialog's frame: the design size (at 96 DPI) reduced to the work area less a 12-pixel
// margin on each side, but not below the minimum size; centred, at least one margin from the
// work area's left and top edges.
Rect place_page_dialog(int design_width, int design_height, int min_width, int min_height, int dpi,
                       const Rect &work_area);

struct PageDialogRequest {
  std::string tag;  // "OutputDialog": names the dialog in the fall-back line
  std::string page; // file name in the page table
  nlohmann::json model;
  bool long_id_walk = false; // the linearization dialogs look 10 elements up, the others 8
  // A message for a model that fails the dialog's checks; none when it is valid.
  std::function<std::optional<std::string>(const nlohmann::json &)> validate;
  // Ids other than ok/cancel: return Accepted/Cancelled to end the run, none to go on.
  std::function<std::optional<PageDialogResult>(const std::string &id, PageChannel &)> on_click;
  std::chrono::milliseconds ready_timeout{10000};
};

// Runs the page in `channel`; on acceptance `accepted_model` holds the page's model. On fall
// back `failure` says where it broke and a DEBUG line names the dialog and the stage.
PageDialogResult run_page_dialog(PageHost &host, PageChannel &channel,
                                 const PageDialogRequest &request, nlohmann::json &accepted_model,
                                 PageDialogFailure &failure);

} // namespace pelmo
