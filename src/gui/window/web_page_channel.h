#pragma once

// The page channel over the platform's WebKit page window.

#include <memory>

#include "gui/shell/chrome_layout.h"
#include "gui/shell/dialog_port.h"
#include "gui/shell/page_channel.h"
#include "gui/shell/page_host.h"
#include "platform/gtk/web_page_view.h"

namespace pelmo {

// Serves "this://app/..." from the host's archive to every page window of the process.
void install_app_scheme(PageHost &host);

class WebPageChannel final : public PageChannel {
public:
  WebPageChannel(void *owner, const std::string &title, const Rect &frame);
  // A dialog's page window (see platform::WebDialogOptions).
  explicit WebPageChannel(const platform::WebDialogOptions &options);
  bool valid() const { return view_.valid(); }
  bool usable() const override { return view_.valid(); }
  bool load_uri(const std::string &uri, std::string *error) override;
  bool call_function(const std::string &name, const std::vector<std::string> &arguments,
                     std::string &result) override;
  bool evaluate_script(const std::string &script, std::string *result) override;
  bool click_element(const std::string &id) override;
  std::optional<PageEvent> next_event(std::chrono::milliseconds timeout) override;
  platform::WebPageView &view() { return view_; }
  const platform::WebPageView &view() const { return view_; }

private:
  platform::WebPageView view_;
};

// A page window over a page channel of its own: the page calls go to the channel as they are.
class WebChannelWindow : public PageWindow {
public:
  explicit WebChannelWindow(const platform::WebDialogOptions &options) : channel_(options) {}
  bool usable() const override { return channel_.usable(); }
  bool load_uri(const std::string &uri, std::string *error) override {
    return channel_.load_uri(uri, error);
  }
  bool call_function(const std::string &name, const std::vector<std::string> &arguments,
                     std::string &result) override {
    return channel_.call_function(name, arguments, result);
  }
  bool evaluate_script(const std::string &script, std::string *result) override {
    return channel_.evaluate_script(script, result);
  }
  bool click_element(const std::string &id) override { return channel_.click_element(id); }
  std::optional<PageEvent> next_event(std::chrono::milliseconds timeout) override {
    return channel_.next_event(timeout);
  }
  platform::WebPageView &view() { return channel_.view(); }
  const platform::WebPageView &view() const { return channel_.view(); }

protected:
  WebPageChannel channel_;
};

} // namespace pelmo
