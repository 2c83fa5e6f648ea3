#pragma once

// A modal page window on WebKitGTK. Pages come only from the "this" scheme, answered by the
// handler the program registers; script calls pass their arguments as values, never spliced
// into script text; clicks reach us through a script message handler.

#include <chrono>
#include <cstddef>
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
  std::vector<std::string> id_chain;     // from the clicked element upward
  std::vector<std::string> source_chain; // from the button it lies in upward
  std::string detail;
};

// A dialog's page window: no frame of the toolkit (the page draws its caption and close button,
// and a press on its caption moves the window), Escape and the window manager's close reported
// as Closed, owned by and modal to its owner, and not seen until show() was called, its page
// has loaded, it has drawn a frame since and a picture of that frame was taken; then it is
// shown centred over its owner with that picture (see WebPageView::show and PageReveal). Until
// then it stays out of sight, however long that takes: its owner decides when to give up. From
// its opening until it shows, the owner's pointer shows that it is busy.
struct WebDialogOptions {
  void *owner = nullptr; // the owner's toolkit window, or null
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
  bool hidden = false;    // never mapped: show() does nothing
  std::string background; // "#rrggbb": what the window shows before its page draws
  std::chrono::milliseconds call_timeout{5000};
  // Tests: that many pictures of the page are lost, as when the page engine takes none.
  int pictures_lost = 0;
};

// Elements looked at upward from a clicked element for its ids (the widest walk a dialog uses).
inline constexpr std::size_t kPageIdChainLimit = 12;

class WebPageView {
public:
  explicit WebPageView(const WebDialogOptions &options);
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
  // Maps a dialog's window over its owner (modal to it): centred over the owner's frame and kept
  // inside its work area, or at x, y without an owner on screen. The screen shows it from the
  // first frame its page draws after this call, so a caller shows it once the page holds what
  // it is to show.
  void show();
  // A dialog's window is on screen, showing its page (or the picture of it until it draws).
  bool shown() const;
  void close();
  // The toolkit window, as the owner of nested dialogs; null once closed.
  void *window_handle() const;
  // Screen position of the window (false once closed).
  bool screen_position(int &x, int &y) const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace pelmo::platform
