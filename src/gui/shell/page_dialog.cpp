#include "gui/shell/page_dialog.h"

#include <algorithm>

#include "foundation/logger.h"

namespace pelmo {
namespace {

PageDialogResult fall_back(PageDialogFailure &failure, const PageDialogRequest &request,
                           PageDialogStage stage, std::string details) {
  failure.stage = stage;
  failure.stage_name = page_dialog_stage_name(static_cast<std::int32_t>(stage));
  failure.details = std::move(details);
  Logger::instance().log(LogLevel::Debug, "[", request.tag,
                         "] Sciter fallback stage=", failure.stage_name,
                         " details=", failure.details);
  return PageDialogResult::FallBack;
}

} // namespace

std::string page_dialog_stage_name(std::int32_t stage) {
  static constexpr const char *kNames[] = {"None",
                                           "SapiUnavailable",
                                           "SciterClassUnavailable",
                                           "CreateSciterWindowFailed",
                                           "HtmlAssetPathMissing",
                                           "HtmlAssetFileMissing",
                                           "HtmlUriBuildFailed",
                                           "SciterLoadHtmlFailed",
                                           "BridgeApiUnavailable",
                                           "PushModelFailed"};
  if (stage < 0 || stage > 9) {
    return "Unknown";
  }
  return kNames[stage];
}

Rect place_page_dialog(int design_width, int design_height, int min_width, int min_height, int dpi,
                       const Rect &work) {
  const int scale_dpi = dpi > 0 ? dpi : 96;
  const int margin = std::max(1, scale_px(12, scale_dpi));
  const int work_width = work.right - work.left;
  const int work_height = work.bottom - work.top;
  const int width = std::max(scale_px(min_width, scale_dpi),
                             std::min(scale_px(design_width, scale_dpi), work_width - 2 * margin));
  const int height =
      std::max(scale_px(min_height, scale_dpi),
               std::min(scale_px(design_height, scale_dpi), work_height - 2 * margin));
  const int x = std::max(work.left + margin, work.left + (work_width - width) / 2);
  const int y = std::max(work.top + margin, work.top + (work_height - height) / 2);
  return {x, y, x + width, y + height};
}

PageDialogResult run_page_dialog(PageHost &host, PageChannel &channel,
                                 const PageDialogRequest &request, nlohmann::json &accepted_model,
                                 PageDialogFailure &failure) {
  failure = {};
  if (!channel.usable()) {
    return fall_back(failure, request, PageDialogStage::CreateSciterWindowFailed,
                     "Top-level Sciter window handle is null.");
  }
  std::string error;
  if (!load_embedded_page(host, channel, request.page, &error)) {
    return fall_back(failure, request, PageDialogStage::SciterLoadHtmlFailed,
                     error.empty() ? "SciterLoadHtml returned false for embedded asset." : error);
  }
  bool pushed = false;
  const std::size_t limit = request.long_id_walk ? kElementIdLimit : kElementIdLimitWide;
  for (;;) {
    const std::optional<PageEvent> event =
        channel.next_event(pushed ? std::chrono::milliseconds(3600000) : request.ready_timeout);
    if (!event) {
      if (!pushed) {
        return fall_back(failure, request, PageDialogStage::SciterLoadHtmlFailed,
                         "page did not become ready in time");
      }
      continue;
    }
    switch (event->kind) {
    case PageEvent::Kind::Failed:
      return fall_back(failure, request,
                       pushed ? PageDialogStage::BridgeApiUnavailable
                              : PageDialogStage::SciterLoadHtmlFailed,
                       event->detail);
    case PageEvent::Kind::Closed:
      return PageDialogResult::Cancelled;
    case PageEvent::Kind::Ready: {
      if (pushed) {
        break; // the model is pushed once
      }
      std::string answer;
      if (!channel.call_function("setModelJson", {request.model.dump()}, answer)) {
        return fall_back(failure, request, PageDialogStage::PushModelFailed,
                         "SciterCall(setModelJson) failed");
      }
      if (!answer.empty() && answer != "ok") {
        return fall_back(failure, request, PageDialogStage::PushModelFailed,
                         "setModelJson returned error status: " + answer);
      }
      pushed = true;
      break;
    }
    case PageEvent::Kind::Click: {
      std::string id = find_element_id(event->id_chain, limit);
      if (id.empty()) {
        id = find_element_id(event->source_chain, limit);
      }
      if (id == "window_close_btn" || id == "cancel_btn") {
        return PageDialogResult::Cancelled;
      }
      if (id == "ok_btn") {
        nlohmann::json model;
        std::string read_error;
        if (!get_model_json(channel, model, &read_error)) {
          set_page_status(channel, read_error.empty() ? "error:getModelJson() returned no object"
                                                      : read_error);
          break;
        }
        if (request.validate) {
          if (const std::optional<std::string> message = request.validate(model)) {
            set_page_status(channel, *message);
            break;
          }
        }
        accepted_model = std::move(model);
        return PageDialogResult::Accepted;
      }
      if (request.on_click && !id.empty()) {
        if (const std::optional<PageDialogResult> end = request.on_click(id, channel)) {
          return *end;
        }
      }
      break;
    }
    }
  }
}

} // namespace pelmo
