// Window tests: need a display (Xvfb in CI) and skip without one.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "gui/shell/log_panel_model.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/shell_app.h"
#include "gui/window/web_page_channel.h"
#include "platform/gtk/toolkit.h"
#include "support/settings_home.h"

namespace pelmo {
namespace {

bool display_ready() {
  static const bool ready = [] {
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    return platform::toolkit_start();
  }();
  return ready;
}

#define REQUIRE_DISPLAY()                                                                          \
  if (!display_ready()) {                                                                          \
    GTEST_SKIP() << "no display";                                                                  \
  }

class OrderServices final : public ShellServices {
public:
  explicit OrderServices(ShellState &state) : state_(state) {}
  void persist_hotfolder_runtime_state() override { order.push_back("persist_runtime"); }
  void stop_hotfolder_service() override { order.push_back("stop_hotfolder_service"); }
  void join_all_rip_threads() override {
    order.push_back("join_all_rip_threads");
    status_when_joining = state_.status_text;
  }
  std::vector<std::string> order;
  std::string status_when_joining;

private:
  ShellState &state_;
};

std::string_view archive_block() {
  return {reinterpret_cast<const char *>(ui_asset_archive_data()), ui_asset_archive_size()};
}

class WindowTest : public ::testing::Test {
protected:
  void open_app() {
    state_.screen_dpi = platform::screen_font_dpi();
    state_.ui_language = UiLanguage::English;
    app_ = std::make_unique<ShellApp>(state_, services_, updates_, BackgroundTasks::process_pool());
    app_->open("");
    platform::run_loop_until([] { return false; }, std::chrono::milliseconds(300));
  }
  void close_app() {
    if (app_ && app_->window_alive()) {
      app_->request_close();
      platform::run_loop_until([&] { return !app_->window_alive(); }, std::chrono::seconds(10));
    }
  }
  ~WindowTest() override {
    close_app();
    app_.reset();
  }
  test::ScopedSettingsHome home_;
  ShellState state_;
  OrderServices services_{state_};
  StandInUpdateService updates_;
  std::unique_ptr<ShellApp> app_;
};

TEST_F(WindowTest, OpensThenClosesInOrder) {
  REQUIRE_DISPLAY();
  open_app();
  ASSERT_TRUE(app_->window_alive());
  int width = 0;
  int height = 0;
  app_->window().size(width, height);
  EXPECT_GT(width, 800);
  EXPECT_GT(height, 500);
  EXPECT_GE(app_->window().log_line_count(), 2u); // the ready line and the version line
  EXPECT_NE(app_->window().log_text().find("[INFO] Version: "), std::string::npos);
  close_app();
  EXPECT_FALSE(app_->window_alive());
  EXPECT_EQ(services_.order, (std::vector<std::string>{"persist_runtime", "stop_hotfolder_service",
                                                       "join_all_rip_threads"}));
  EXPECT_EQ(services_.status_when_joining, "Shutting down...");
  EXPECT_FALSE(state_.events.post_text(UiMessage::LogLine, "too late"));
}

TEST_F(WindowTest, LogPanelKeepsTheLastLinesAndShowsBytesAsText) {
  REQUIRE_DISPLAY();
  open_app();
  for (int i = 0; i < 5003; ++i) {
    app_->controller().post_ui_log_line("line " + std::to_string(i));
  }
  app_->controller().post_ui_log_line("bad \xFF name <b>bold</b> &amp;");
  app_->controller().drain_events();
  EXPECT_EQ(app_->window().log_line_count(), kLogPanelMaxLines);
  const std::string text = app_->window().log_text();
  EXPECT_EQ(text.find("line 0\n"), std::string::npos);
  EXPECT_NE(text.find("line 5002\n"), std::string::npos);
  EXPECT_NE(text.find("bad \\xFF name <b>bold</b> &amp;"), std::string::npos);
}

TEST_F(WindowTest, TerminationSignalRunsTheCloseChain) {
  REQUIRE_DISPLAY();
  open_app();
  ASSERT_EQ(::raise(SIGTERM), 0); // the updater's "ask to close"
  platform::run_loop_until([&] { return !app_->window_alive(); }, std::chrono::seconds(10));
  EXPECT_FALSE(app_->window_alive());
  EXPECT_EQ(services_.status_when_joining, "Shutting down...");
}

TEST_F(WindowTest, CaptionPopupOpensAndClosesBackToTheWindow) {
  REQUIRE_DISPLAY();
  open_app();
  app_->controller().open_caption_menu(2);
  EXPECT_TRUE(app_->caption_popup_open());
  EXPECT_EQ(state_.open_menu_index, 2);
  app_->close_caption_popup();
  EXPECT_FALSE(app_->caption_popup_open());
  app_->controller().drain_events(); // the popup's closing reset the open menu
  EXPECT_EQ(state_.open_menu_index, -1);
  // Status texts with bytes that are not UTF-8 still paint.
  state_.status_text = "Saved \xFF.json";
  app_->flush_paint();
}

class PageTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!display_ready()) {
      GTEST_SKIP() << "no display";
    }
    install_app_scheme(host_);
    channel_ = std::make_unique<WebPageChannel>(nullptr, "page test", Rect{50, 50, 650, 450});
    ASSERT_TRUE(channel_->valid());
  }
  std::optional<PageEvent> wait_for(PageEvent::Kind kind) {
    for (int i = 0; i < 20; ++i) {
      std::optional<PageEvent> event = channel_->next_event(std::chrono::seconds(15));
      if (!event || event->kind == kind) {
        return event;
      }
    }
    return std::nullopt;
  }
  PageHost host_{archive_block()};
  std::unique_ptr<WebPageChannel> channel_;
};

TEST_F(PageTest, ModelRoundTripsUnchanged) {
  ASSERT_TRUE(channel_->load_uri("this://app/bridge_test.html", nullptr));
  ASSERT_TRUE(wait_for(PageEvent::Kind::Ready));
  const nlohmann::json model = {{"quote", "say \"hi\""},
                                {"backslash", "C:\\out\\x"},
                                {"script", "</script><script>window.hacked=1</script>"},
                                {"separator", "a\u2028b\u2029c"},
                                {"name", "Привет, 日本, café"},
                                {"nested", {{"n", 1.5}, {"list", {1, "two"}}}}};
  std::string answer;
  ASSERT_TRUE(channel_->call_function("setModelJson", {model.dump()}, answer));
  EXPECT_EQ(answer, "ok");
  nlohmann::json back;
  std::string error;
  ASSERT_TRUE(get_model_json(*channel_, back, &error)) << error;
  EXPECT_EQ(back, model);
  std::string hacked;
  EXPECT_TRUE(channel_->evaluate_script("String(window.hacked)", &hacked));
  EXPECT_EQ(hacked, "undefined");
  // A function the page lacks is a failed call, not a crash.
  EXPECT_FALSE(channel_->call_function("noSuchFunction", {}, answer));
}

TEST_F(PageTest, AClickOnASpanInsideAButtonReportsTheButton) {
  ASSERT_TRUE(channel_->load_uri("this://app/bridge_test.html", nullptr));
  ASSERT_TRUE(wait_for(PageEvent::Kind::Ready));
  ASSERT_TRUE(
      channel_->evaluate_script("document.querySelector('#ok_btn .label').click(); 1", nullptr));
  const std::optional<PageEvent> click = wait_for(PageEvent::Kind::Click);
  ASSERT_TRUE(click);
  EXPECT_EQ(click->id_chain.front(), "");
  EXPECT_EQ(find_element_id(click->id_chain, kElementIdLimitWide), "ok_btn");
  ASSERT_TRUE(channel_->click_element("cancel_btn"));
  const std::optional<PageEvent> cancel = wait_for(PageEvent::Kind::Click);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(find_element_id(cancel->id_chain, kElementIdLimitWide), "cancel_btn");
}

TEST_F(PageTest, AnAddressTheArchiveLacksFailsToLoad) {
  ASSERT_TRUE(channel_->load_uri("this://app/missing.html", nullptr));
  const std::optional<PageEvent> event = channel_->next_event(std::chrono::seconds(15));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, PageEvent::Kind::Failed);
}

TEST_F(WindowTest, ScreenshotWithTheLogOpen) {
  REQUIRE_DISPLAY();
  open_app();
  app_->controller().on_command(607);
  for (const char *line : {"[INFO] Loaded 3 files.", "[WARN] Folder is missing: /srv/hot",
                           "[ERROR] Export failed: disk full", "[OK] Sheet 1 done",
                           "Plain line with a long path /home/operator/Jobs/2026/December/"
                           "artwork_final_v3.tiff"}) {
    app_->controller().post_ui_log_line(line);
  }
  state_.status_text = "Ready";
  app_->controller().drain_events();
  platform::run_loop_until([] { return false; }, std::chrono::milliseconds(500));
  const std::string path = std::string(PELMO_SCREENSHOT_DIR) + "/gui_shell_window_log_open.png";
  EXPECT_TRUE(app_->window().write_png(path));
  EXPECT_TRUE(std::filesystem::exists(path));
}

} // namespace
} // namespace pelmo
