#pragma once

// What a dialog needs of a page engine: load a page by address, call a page function with
// string arguments, evaluate a script, click an element, and wait for what the page reports
// (ready, a click with the chain of element ids from the clicked element upward, closed or
// failed). The toolkit implementation lives in the platform layer; tests use a scripted fake.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelmo {

struct PageEvent {
  // Closed: Escape or the window's close asked to close; the window stays until its host
  // closes it (a busy dialog refuses). Failed: the page can no longer be used.
  enum class Kind { Ready, Click, Closed, Failed };
  Kind kind = Kind::Ready;
  std::vector<std::string> id_chain;     // Click: ids from the target upward ("" = no id)
  std::vector<std::string> source_chain; // Click: the same for the event's source element
  std::string detail;                    // Failed: what broke
};

class PageChannel {
public:
  virtual ~PageChannel() = default;
  // False when the page window could not be created at all.
  virtual bool usable() const { return true; }
  virtual bool load_uri(const std::string &uri, std::string *error) = 0;
  // Calls a global page function; `result` receives its answer as text (strings as they are,
  // other values as JSON). False when the call could not be made (no answer in time included).
  virtual bool call_function(const std::string &name, const std::vector<std::string> &arguments,
                             std::string &result) = 0;
  virtual bool evaluate_script(const std::string &script, std::string *result) = 0;
  virtual bool click_element(const std::string &id) = 0;
  // The next event, waiting up to `timeout`; none when nothing came.
  virtual std::optional<PageEvent> next_event(std::chrono::milliseconds timeout) = 0;
};

} // namespace pelmo
