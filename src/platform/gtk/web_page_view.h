#pragma once

// A modal page window on WebKitGTK. Pages come only from the "this" scheme, answered by the
// handler the program registers; script calls pass their arguments as values, never spliced
// into script text; clicks reach us through a script message handler.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::platform {

struct SchemeAnswer {
  bool found = false;
  std::string bytes;
  std::string mime_type;
};

// Registers the handler of "this://" addresses (once per process; later calls replace it).
void set_app_scheme_handler(std::function<SchemeAnswer(const std::string &uri)> handler);

struct WebPageEvent {
  enum class Kind { Ready, Click, Closed, Failed } kind = Kind::Ready;
  std::vector<std::string> id_chain;
  std::string detail;
};

class WebPageView {
public:
  // `owner` is the opaque toolkit window of the owner (may be null); x, y, width, height the
  // frame. `call_timeout` bounds each script call.
  WebPageView(void *owner, const std::string &title, int x, int y, int width, int height,
              std::chrono::milliseconds call_timeout = std::chrono::milliseconds(5000));
  ~WebPageView();
  WebPageView(const WebPageView &) = delete;
  WebPageView &operator=(const WebPageView &) = delete;

  bool valid() const;
  bool load_uri(const std::string &uri, std::string *error);
  bool call_function(const std::string &name, const std::vector<std::string> &arguments,
                     std::string &result);
  bool evaluate_script(const std::string &script, std::string *result);
  bool click_element(const std::string &id);
  std::optional<WebPageEvent> next_event(std::chrono::milliseconds timeout);
  void close();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace pelmo::platform
