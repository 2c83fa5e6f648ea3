/*
 * Adapts the platform WebKit page view to the page channel interface. Every page call is handed to
 * the view unchanged, and each view event is copied field by field into the shell's own event
 * type. install_app_scheme registers a single process-wide handler that answers app-scheme
 * requests from the host's archive.
 */
#include "gui/window/web_page_channel.h"

namespace pelmo {

void install_app_scheme(PageHost &host) {
  // The lambda captures the host by reference, so the host must outlive every request this handler
  // can still receive.
  platform::set_app_scheme_handler([&host](const std::string &uri) {
    ServedResource served = serve_app_uri(host.archive(), uri);
    platform::SchemeAnswer answer;
    // Whatever is passed through or discarded ends as "not found": no other source exists.
    answer.found = served.outcome == ServedResource::Outcome::Served;
    answer.bytes = std::move(served.bytes);
    answer.mime_type = std::move(served.mime_type);
    return answer;
  });
}

// The frame arrives as edges, but the view takes an origin and a size. A frame with left 10 and
// right 410 gives width 400. Nothing here clamps an inverted frame, unlike page_options in the
// dialog port.
WebPageChannel::WebPageChannel(void *owner, const std::string &title, const Rect &frame)
    : view_(owner, title, frame.left, frame.top, frame.right - frame.left,
            frame.bottom - frame.top) {}

WebPageChannel::WebPageChannel(const platform::WebDialogOptions &options) : view_(options) {}

bool WebPageChannel::load_uri(const std::string &uri, std::string *error) {
  return view_.load_uri(uri, error);
}

bool WebPageChannel::call_function(const std::string &name,
                                   const std::vector<std::string> &arguments, std::string &result) {
  return view_.call_function(name, arguments, result);
}

bool WebPageChannel::evaluate_script(const std::string &script, std::string *result) {
  return view_.evaluate_script(script, result);
}

bool WebPageChannel::click_element(const std::string &id) { return view_.click_element(id); }

std::optional<PageEvent> WebPageChannel::next_event(std::chrono::milliseconds timeout) {
  std::optional<platform::WebPageEvent> event = view_.next_event(timeout);
  if (!event) {
    return std::nullopt;
  }
  PageEvent out;
  // The cast assumes that PageEvent::Kind and the platform event's kind list the same kinds with
  // the same numeric values.
  out.kind = static_cast<PageEvent::Kind>(event->kind);
  out.id_chain = std::move(event->id_chain);
  out.source_chain = std::move(event->source_chain);
  out.detail = std::move(event->detail);
  return out;
}

} // namespace pelmo
