// Window tests: need a display (Xvfb in CI) and skip without one.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "gui/shell/log_panel_model.h"
#include "gui/shell/nest_relayout.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/preview_pane.h"
#include "gui/window/shell_app.h"
#include "gui/window/web_page_channel.h"
#include "image/thumbnail.h"
#include "platform/gtk/toolkit.h"
#include "support/copies_planner.h"
#include "support/settings_home.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using test::display_ready;

// Expands to a bare if whose GTEST_SKIP returns from the enclosing function, so it must be the
// first statement of a test body, before open_app builds any window.
#define REQUIRE_DISPLAY()                                                                          \
  if (!display_ready()) {                                                                          \
    GTEST_SKIP() << "no display";                                                                  \
  }

// Records each shutdown hook the shell calls, in call order, and copies the shared status text at
// the moment threads are joined. The close tests compare both against the expected chain. It keeps
// a reference to the ShellState it was built with, so that state must outlive it.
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

// Member order matters: home_ comes first so the settings folder exists before anything reads it
// and goes last. state_ precedes services_, which binds a reference to it. app_ is destroyed
// first.
class WindowTest : public ::testing::Test {
protected:
  // The DPI and the English language are set before ShellApp is built, so the texts the tests look
  // for, such as "Shutting down...", match. An empty socket path is passed on to open as given. A
  // failed ASSERT here returns only from this helper.
  void open_app(const std::string &socket_path = "") {
    state_.screen_dpi = platform::screen_font_dpi();
    state_.ui_language = UiLanguage::English;
    app_ = std::make_unique<ShellApp>(state_, services_, updates_, BackgroundTasks::process_pool());
    app_->open(socket_path);
    ASSERT_TRUE(test::wait_viewable(app_->window().toplevel_handle()));
    test::drain();
  }
  // Requests a close, then pumps the event loop for up to 10 s until the window is gone. With no
  // app, or a window already closed, it does nothing, so the destructor's call after a test's own
  // close_app is a no-op.
  void close_app() {
    if (app_ && app_->window_alive()) {
      app_->request_close();
      platform::run_loop_until([&] { return !app_->window_alive(); }, std::chrono::seconds(10));
    }
  }
  // Closing through the normal request path runs before the app is freed, while services_ and
  // state_, destroyed after this body, still exist for the hooks to use.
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
  // The expected order is to persist runtime state, stop the hotfolder service, then join the rip
  // threads, with the status already set by the time the join happens.
  EXPECT_EQ(services_.order, (std::vector<std::string>{"persist_runtime", "stop_hotfolder_service",
                                                       "join_all_rip_threads"}));
  EXPECT_EQ(services_.status_when_joining, "Shutting down...");
  // After the close chain, the event queue refuses new posts, so a late log line is reported as
  // not delivered.
  EXPECT_FALSE(state_.events.post_text(UiMessage::LogLine, "too late"));
}

// Without its socket a later start for the settings folder waits for this program in vain: it
// said so only in the log panel, which starts folded.
TEST_F(WindowTest, AProgramThatCannotListenSaysSoOnStandardError) {
  REQUIRE_DISPLAY();
  const std::string taken = home_.folder().file("taken.sock");
  // A directory at the socket path stops the program from listening. stderr is captured only
  // around open_app, so just the startup messages are checked.
  std::filesystem::create_directory(taken);
  testing::internal::CaptureStderr();
  open_app(taken);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("pelmo_rip_gui: a second start for this settings folder cannot reach this "
                      "program (command socket path is not a socket: " +
                      taken + ")\n"),
            std::string::npos)
      << said;
  EXPECT_NE(app_->window().log_text().find("Command socket not available: "), std::string::npos);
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
  // The 0xFF byte appears as the four characters \xFF, and the markup-like text and entity stay
  // literal rather than being interpreted.
  EXPECT_NE(text.find("bad \\xFF name <b>bold</b> &amp;"), std::string::npos);
}

TEST_F(WindowTest, TerminationSignalRunsTheCloseChain) {
  REQUIRE_DISPLAY();
  open_app();
  // raise delivers SIGTERM to this process at once. The test relies on the shell having installed
  // a handler during open that starts the close chain.
  ASSERT_EQ(::raise(SIGTERM), 0); // the updater's "ask to close"
  platform::run_loop_until([&] { return !app_->window_alive(); }, std::chrono::seconds(10));
  EXPECT_FALSE(app_->window_alive());
  EXPECT_EQ(services_.status_when_joining, "Shutting down...");
}

// The updater asks the program to close while a message box waits for an answer: the box ends
// as if closed, and the close chain runs once it has unwound.
TEST_F(WindowTest, TerminationSignalEndsAnUnansweredMessageBoxAndCloses) {
  REQUIRE_DISPLAY();
  open_app();
  if (!test::xdotool_available()) {
    GTEST_SKIP() << "no xdotool";
  }
  // The signal comes once the box is on screen; the box runs its own loop meanwhile.
  bool sent = false;
  // The ticker runs every kAskEvery while any loop runs, including the message box's nested loop.
  // It looks for a visible window titled exactly Update, and `sent` limits it to a single signal.
  const platform::LoopTicker signal(test::kAskEvery, [&] {
    std::string box;
    if (!sent && test::xdotool("search --onlyvisible --name '^Update$'", &box) && !box.empty()) {
      sent = true;
      ::kill(::getpid(), SIGTERM);
    }
  });
  // show_message blocks in its own loop. An answer of No shows the signal ended the box as if it
  // had been closed, and the window closes only after this call returns.
  const MessageAnswer answer = app_->show_message("Install the update now?", "Update",
                                                  MessageKind::Warning, MessageButtons::YesNo);
  EXPECT_TRUE(sent);
  EXPECT_EQ(answer, MessageAnswer::No);
  platform::run_loop_until([&] { return !app_->window_alive(); }, std::chrono::seconds(10));
  EXPECT_FALSE(app_->window_alive());
  EXPECT_EQ(services_.status_when_joining, "Shutting down...");
}

TEST_F(WindowTest, CaptionPopupOpensAndClosesBackToTheWindow) {
  REQUIRE_DISPLAY();
  open_app();
  app_->controller().open_caption_menu(2);
  // Opening caption menu 2 shows the popup and records index 2 as the open menu in the shared
  // state.
  EXPECT_TRUE(app_->caption_popup_open());
  EXPECT_EQ(state_.open_menu_index, 2);
  app_->close_caption_popup();
  EXPECT_FALSE(app_->caption_popup_open());
  app_->controller().drain_events(); // the popup's closing reset the open menu
  EXPECT_EQ(state_.open_menu_index, -1);
  // Status texts with bytes that are not UTF-8 still paint.
  state_.status_text = "Saved \xFF.json";
  // There is no expectation after this line: the test passes as long as painting the invalid byte
  // completes.
  app_->flush_paint();
}

TEST_F(WindowTest, FileExitClickedWithTheMouseClosesTheProgram) {
  REQUIRE_DISPLAY();
  if (!test::xdotool_available()) {
    GTEST_SKIP() << "no xdotool";
  }
  open_app();
  int ox = 0;
  int oy = 0;
  ASSERT_TRUE(app_->window().screen_origin(ox, oy));
  const Rect file = state_.geometry.menu_titles[0];
  // Screen position = window origin + centre of the File title rect. For example, an origin x of
  // 100 and a title spanning 8..40 give a click at x = 100 + 24 = 124.
  ASSERT_TRUE(test::click_at(ox + (file.left + file.right) / 2, oy + (file.top + file.bottom) / 2));
  ASSERT_TRUE(platform::run_loop_until([&] { return app_->caption_popup_open(); },
                                       std::chrono::seconds(5)));
  ASSERT_TRUE(test::wait_viewable(app_->window().popup_handle()));
  const std::vector<MenuItem> &items = app_->caption_popup_items();
  const auto exit = std::find_if(items.begin(), items.end(), [](const MenuItem &item) {
    return item.command_id == MenuCommand::Exit;
  });
  ASSERT_NE(exit, items.end());
  // The popup's item list and its layout rects are parallel, so the Exit item's index selects its
  // rect.
  const Rect item =
      app_->caption_popup_layout().items[static_cast<std::size_t>(exit - items.begin())];
  int px = 0;
  int py = 0;
  ASSERT_TRUE(app_->window().popup_screen_origin(px, py));
  // Popup rects are relative to the popup, so its own screen origin is added rather than the
  // window's.
  ASSERT_TRUE(test::click_at(px + (item.left + item.right) / 2, py + (item.top + item.bottom) / 2));
  platform::run_loop_until([&] { return !app_->window_alive(); }, std::chrono::seconds(10));
  EXPECT_FALSE(app_->window_alive());
  EXPECT_EQ(services_.status_when_joining, "Shutting down...");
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
  // Reads up to 20 events and discards those of other kinds, waiting up to 15 s for each. It
  // returns nothing on a timeout or when 20 events pass without a match.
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
  // Each value stresses the JSON transfer: quotes, backslashes, a closing script tag, the
  // U+2028/U+2029 line separators and non-ASCII text.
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
  // window.hacked still being undefined shows the script text in the model was carried as data and
  // never executed.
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
  // The click lands on the span, whose id is empty. find_element_id walks the chain outward to the
  // button's id.
  EXPECT_EQ(click->id_chain.front(), "");
  EXPECT_EQ(find_element_id(click->id_chain, kElementIdLimitWide), "ok_btn");
  ASSERT_TRUE(channel_->click_element("cancel_btn"));
  const std::optional<PageEvent> cancel = wait_for(PageEvent::Kind::Click);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(find_element_id(cancel->id_chain, kElementIdLimitWide), "cancel_btn");
}

TEST_F(PageTest, AnAddressTheArchiveLacksFailsToLoad) {
  ASSERT_TRUE(channel_->load_uri("this://app/missing.html", nullptr));
  // The first event is checked directly, without wait_for, because a Failed load must be the first
  // thing reported.
  const std::optional<PageEvent> event = channel_->next_event(std::chrono::seconds(15));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, PageEvent::Kind::Failed);
}

TEST_F(WindowTest, ScreenshotWithTheLogOpen) {
  REQUIRE_DISPLAY();
  open_app();
  app_->controller().on_command(MenuCommand::LogToggle);
  for (const char *line : {"[INFO] Loaded 3 files.", "[WARN] Folder is missing: /srv/hot",
                           "[ERROR] Export failed: disk full", "[OK] Sheet 1 done",
                           "Plain line with a long path /home/operator/Jobs/2026/December/"
                           "artwork_final_v3.tiff"}) {
    app_->controller().post_ui_log_line(line);
  }
  state_.status_text = "Ready";
  app_->controller().drain_events();
  test::drain();
  const std::string path = std::string(PELMO_SCREENSHOT_DIR) + "/gui_shell_window_log_open.png";
  EXPECT_TRUE(app_->window().write_png(path));
  EXPECT_TRUE(std::filesystem::exists(path));
}

// A generated picture: a solid colour with a darker diagonal band, so that orientation shows.
SharedBitmap generated_picture(int width, int height, std::uint32_t rgb) {
  auto bitmap = std::make_shared<PreviewBitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // x * height / width maps x onto the y scale, and pixels closer than height/10 to that line
      // form the band. For 160×120 at x = 80, the line is at 60, so rows 49..71 are band.
      const bool band = std::abs(x * height / width - y) < height / 10;
      bitmap->pixels[static_cast<std::size_t>(y * width + x)] =
          0xFF000000U | (band ? (rgb >> 1) & 0x7F7F7FU : rgb);
    }
  }
  return bitmap;
}

FileEntry generated_file(ProjectState &project, const std::string &name, float width_in,
                         float height_in, std::uint32_t rgb, std::int32_t copies = 1) {
  FileEntry file;
  file.id = next_entry_id(project);
  file.name = name;
  file.path = "/generated/" + name;
  file.width_in = width_in;
  file.height_in = height_in;
  file.copies = copies;
  file.metadata_ready = true;
  file.thumbnail_ready = true;
  // The thumbnail is 160 wide and keeps the file's aspect ratio. 12×9 in gives 120 rows, and 20×4
  // in gives 32.
  file.thumbnail = generated_picture(160, static_cast<int>(160 * height_in / width_in), rgb);
  file.thumbnail_width_px = file.thumbnail->width;
  file.thumbnail_height_px = file.thumbnail->height;
  return file;
}

// Pixels of the preview area in a screenshot within a small distance of the colour.
int count_colour(const std::string &png, const Rect &area, std::uint32_t rgb) {
  const Thumbnail shot = ThumbGen::decode_scaled(png, 100000);
  // -1 on a decode failure makes both the greater-than and the equal-to-zero checks fail.
  if (!shot.ok || !shot.bitmap) {
    return -1;
  }
  int count = 0;
  // Compares one 8-bit channel selected by shift, allowing a difference of up to 3. Alpha is never
  // compared.
  const auto near = [](std::uint32_t a, std::uint32_t b, int shift) {
    return std::abs(static_cast<int>((a >> shift) & 0xFFU) -
                    static_cast<int>((b >> shift) & 0xFFU)) <= 3;
  };
  // The area is clamped to the screenshot's bounds, so a preview rect reaching past the image
  // counts only the visible pixels.
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, shot.bitmap->height); ++y) {
    for (int x = std::max(area.left, 0); x < std::min(area.right, shot.bitmap->width); ++x) {
      const std::uint32_t pixel =
          shot.bitmap->pixels[static_cast<std::size_t>(y * shot.bitmap->width + x)];
      count += near(pixel, rgb, 16) && near(pixel, rgb, 8) && near(pixel, rgb, 0) ? 1 : 0;
    }
  }
  return count;
}

TEST_F(WindowTest, PreviewShowsANestsSheetsAndTheSyntheticSheetOfAFileWithCopies) {
  REQUIRE_DISPLAY();
  open_app();
  ProjectState project;
  // The pane receives the test copies planner and a callback that returns false for every function
  // it is handed.
  PreviewPane pane(state_, project, app_->window(), test::plan_copies_for_test,
                   [](std::function<void()>) { return false; });
  app_->set_preview_pane(&pane);
  test::drain();
  EXPECT_TRUE(
      app_->window().write_png(std::string(PELMO_SCREENSHOT_DIR) + "/gui_shell_preview_empty.png"));

  // Three generated images, two sheets' worth on a short roll.
  state_.job_settings.max_length_in = 14.0F;
  constexpr std::uint32_t kOrange = 0xE07A1F, kTeal = 0x1FA89A, kViolet = 0x7B4FD0;
  project.file_entries.push_back(generated_file(project, "poster.png", 12, 9, kOrange, 2));
  project.file_entries.push_back(generated_file(project, "badge.png", 5, 5, kTeal));
  project.file_entries.push_back(generated_file(project, "banner.png", 20, 4, kViolet));
  // The nest holds all three files, so the relayout below spreads them over sheets within the
  // 14-inch roll length.
  NestEntry &nest = new_named_nest_entry(project, "Shirts");
  for (const FileEntry &file : project.file_entries) {
    nest.member_ids.push_back(file.id);
  }
  NestRelayout relayout;
  relayout.relayout_nest(project, nest, state_.job_settings, {},
                         [&](NestEntry &n) { pane.preview().render_nest_sheet_bitmaps(n, true); });
  ASSERT_GE(nest.layout.sheets.size(), 2U);
  project.current_nest_id = nest.id;
  // invalidate followed by drain makes the pane repaint before the screenshot is written.
  pane.invalidate(true);
  test::drain();
  const Rect area = state_.geometry.layout.preview_area;
  const std::string nest_png = std::string(PELMO_SCREENSHOT_DIR) + "/gui_shell_preview_nest.png";
  ASSERT_TRUE(app_->window().write_png(nest_png));
  // Fit mode: each sheet fills the pane's width, the first two are in view.
  EXPECT_GT(count_colour(nest_png, area, kOrange), 1000);
  EXPECT_GT(count_colour(nest_png, area, kViolet), 100);

  // Zoomed out, every sheet is in view side by side.
  for (int step = 0; step < 12; ++step) {
    // Twelve steps take the zoom far enough out that every sheet fits in view, for the
    // three-colour check below.
    pane.preview().preview_zoom_out();
  }
  test::drain();
  const std::string tiles_png =
      std::string(PELMO_SCREENSHOT_DIR) + "/gui_shell_preview_nest_zoomed_out.png";
  ASSERT_TRUE(app_->window().write_png(tiles_png));
  for (const std::uint32_t colour : {kOrange, kTeal, kViolet}) {
    EXPECT_GT(count_colour(tiles_png, area, colour), 100) << std::hex << colour;
  }
  // Back to fit mode, so the copies screenshot is compared at the same scale as the first nest
  // screenshot.
  pane.preview().preview_zoom_fit();

  // A loose file with 3 copies shows its synthetic sheet.
  project.file_entries.push_back(generated_file(project, "logo.png", 6, 4, kTeal, 3));
  project.current_nest_id.clear();
  // With no current nest and only the new file selected, the pane shows that file's synthetic
  // sheet. The orange count of 0 confirms the nest is no longer drawn.
  project.selected_ids = {project.file_entries.back().id};
  pane.invalidate(true);
  test::drain();
  const std::string copies_png =
      std::string(PELMO_SCREENSHOT_DIR) + "/gui_shell_preview_copies.png";
  ASSERT_TRUE(app_->window().write_png(copies_png));
  EXPECT_GT(count_colour(copies_png, area, kTeal), 300);
  EXPECT_EQ(count_colour(copies_png, area, kOrange), 0);
  EXPECT_EQ(pane.preview().shows(), PreviewShows::SyntheticSheet);
  // The pane is a local that dies before app_, so it is detached first.
  app_->set_preview_pane(nullptr);
}

} // namespace
} // namespace pelmo
