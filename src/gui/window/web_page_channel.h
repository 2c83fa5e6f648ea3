#pragma once

// The page channel over the platform's WebKit page window.

#include <memory>

#include "gui/shell/chrome_layout.h"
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

private:
  platform::WebPageView view_;
};

} // namespace pelmo
