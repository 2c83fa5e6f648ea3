// The dialog port on a real display: page windows and plain forms over the program's window,
// driven through the display server with xdotool. Skips without a display or xdotool.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/shell/form_geometry.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/shell_app.h"
#include "gui/window/web_page_channel.h"
#include "gui/window/window_dialog_port.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "support/page_element.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using test::display_ready;
using test::drain;
using test::screenshot_path;
using test::wait_until;

class DialogPortWindowTest : public ::testing::Test {
protected:
  // Both skips come before anything is built, so every later step can rely on a display and on
  // xdotool. The program's window is then opened empty and waited on until it is viewable. The
  // final drain leaves each test starting from a mapped window with no pending events.
  void SetUp() override {
    if (!display_ready()) {
      GTEST_SKIP() << "no display";
    }
    if (!test::xdotool_available()) {
      GTEST_SKIP() << "no xdotool";
    }
    // The scheme is installed on host_ before ShellApp exists, so it is in place when the window
    // opens.
    install_app_scheme(host_);
    state_.screen_dpi = platform::screen_font_dpi();
    state_.ui_language = UiLanguage::English;
    app_ = std::make_unique<ShellApp>(state_, services_, updates_, BackgroundTasks::process_pool());
    app_->open("");
    ASSERT_TRUE(test::wait_viewable(app_->window().toplevel_handle()));
    drain();
  }
  // Only a window that is still alive is asked to close, because a test may already have brought
  // it down, as the nested-dialogs test does. The wait lets the close finish before app_ is
  // destroyed.
  void TearDown() override {
    if (app_ && app_->window_alive()) {
      app_->request_close();
      wait_until([&] { return !app_->window_alive(); });
    }
    app_.reset();
  }
  WindowDialogPort &port() { return app_->dialogs(); }
  void *main_window() { return app_->window().toplevel_handle(); }

  // Members are built in declaration order, so home_ exists before host_, state_ and the app, and
  // it is destroyed after them.
  test::ScopedSettingsHome home_;
  // host_ only views the archive bytes linked into the program through a string_view; the bytes
  // must outlive it.
  PageHost host_{std::string_view(reinterpret_cast<const char *>(ui_asset_archive_data()),
                                  ui_asset_archive_size())};
  ShellState state_;
  ShellServices services_;
  StandInUpdateService updates_;
  // A pointer, so SetUp can build the app after the skips and TearDown can reset it before the
  // other members go.
  std::unique_ptr<ShellApp> app_;
};

// ---- Pages ----------------------------------------------------------------------------------

class PageRun {
public:
  // A failed open is recorded with the port's error text but does not stop the test; open() then
  // returns false because window_ is null.
  PageRun(WindowDialogPort &port, const DialogOwner &owner, const std::string &caption) {
    PageWindowRequest request;
    request.caption = caption;
    request.frame = {200, 150, 760, 530};
    std::string error;
    window_ = port.open_page(request, owner, &error);
    EXPECT_TRUE(window_) << error;
  }
  // Returns false if there is no window, the load fails, or no Ready event arrives within next()'s
  // limits.
  bool open() {
    if (!window_ || !window_->load_uri("this://app/bridge_test.html", nullptr)) {
      return false;
    }
    window_->show();
    return next(PageEvent::Kind::Ready).has_value();
  }
  // Skips events of other kinds. It gives up after 20 of them, or on the first wait of 10 seconds
  // that yields nothing, so a call can take up to 200 seconds in the worst case.
  std::optional<PageEvent> next(PageEvent::Kind kind) {
    for (int i = 0; i < 20; ++i) {
      std::optional<PageEvent> event = window_->next_event(std::chrono::seconds(10));
      if (!event || event->kind == kind) {
        return event;
      }
    }
    return std::nullopt;
  }
  // The centre of an element on screen.
  bool element_centre(const std::string &selector, int &x, int &y) {
    return test::element_centre(page(), selector, x, y);
  }
  // A dynamic_cast to a reference throws std::bad_cast rather than returning null when the window
  // is not a WebDialogPage; window_ must be non-null.
  WebDialogPage &page() { return dynamic_cast<WebDialogPage &>(*window_); }
  PageWindow &window() { return *window_; }
  // The native handle of the page's view, used for the sensitivity checks and close requests
  // below.
  void *handle() { return page().view().window_handle(); }

private:
  std::unique_ptr<PageWindow> window_;
};

TEST_F(DialogPortWindowTest, APageOnTheMainWindowTakesTheMouseEscapeAndTheCloseBox) {
  // The owner is the main window, so the main window stays insensitive until the test closes the
  // page at the end.
  PageRun run(port(), port().main_window(), "Page on the main window");
  ASSERT_TRUE(run.open());
  EXPECT_FALSE(platform::window_sensitive(main_window()));
  ASSERT_TRUE(test::wait_viewable(run.handle()));
  drain();
  int wx = 0;
  int wy = 0;
  // The screenshot covers a 900 by 600 area from the main window's origin; only its success is
  // expected, not its content.
  ASSERT_TRUE(app_->window().screen_origin(wx, wy));
  EXPECT_TRUE(platform::write_screen_png({wx, wy, wx + 900, wy + 600},
                                         screenshot_path("gui_dialog_page_owner.png")));

  // A mouse click on a span deep inside a button: the ids from the span upward, twelve of
  // them, and from the button upward.
  int x = 0;
  int y = 0;
  // The selector picks the span inside deep_btn, so the click lands inside the button rather than
  // on its edge.
  ASSERT_TRUE(run.element_centre("#deep_btn .deep", x, y));
  ASSERT_TRUE(test::click_at(x, y));
  std::optional<PageEvent> click = run.next(PageEvent::Kind::Click);
  ASSERT_TRUE(click);
  EXPECT_EQ(click->id_chain.size(), 12u);
  EXPECT_EQ(find_element_id(click->id_chain, 12), "deep_btn");
  // Asserted before front(), because front() on an empty vector is undefined.
  ASSERT_FALSE(click->source_chain.empty());
  EXPECT_EQ(click->source_chain.front(), "deep_btn");
  ASSERT_TRUE(run.element_centre("#ok_btn", x, y));
  ASSERT_TRUE(test::click_at(x, y));
  click = run.next(PageEvent::Kind::Click);
  ASSERT_TRUE(click);
  EXPECT_EQ(find_element_id(click->id_chain, 8), "ok_btn");

  // The page's caption moves the window; the window has no frame of its own.
  int before_x = 0;
  int before_y = 0;
  // The position is read before the press, so the drag can be checked as a difference of 60 and
  // 40.
  ASSERT_TRUE(run.page().view().screen_position(before_x, before_y));
  ASSERT_TRUE(run.element_centre("#window_caption", x, y));
  // The button goes down without a mouseup, so the relative move that follows is a drag.
  ASSERT_TRUE(test::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                            " mousedown 1"));
  // The window follows the held pointer from where the button went down.
  ASSERT_TRUE(test::xdotool("mousemove_relative --sync 60 40"));
  int after_x = 0;
  int after_y = 0;
  // Polled because the window catches up with the pointer asynchronously; only x is awaited here,
  // and both offsets are checked after the release.
  EXPECT_TRUE(wait_until([&] {
    return run.page().view().screen_position(after_x, after_y) && after_x - before_x == 60;
  }));
  ASSERT_TRUE(test::xdotool("mouseup 1"));
  drain();
  ASSERT_TRUE(run.page().view().screen_position(after_x, after_y));
  EXPECT_EQ(after_x - before_x, 60);
  EXPECT_EQ(after_y - before_y, 40);

  // Escape and the close box each ask to close; the window stays until its host closes it.
  ASSERT_TRUE(run.element_centre("#status_text", x, y));
  ASSERT_TRUE(test::click_at(x, y));
  ASSERT_TRUE(test::xdotool("key Escape"));
  std::optional<PageEvent> closed = run.next(PageEvent::Kind::Closed);
  ASSERT_TRUE(closed);
  // Escape reports "escape" while the window manager's close request reports an empty detail, so a
  // handler can tell the two apart.
  EXPECT_EQ(closed->detail, "escape");
  ASSERT_TRUE(platform::send_close_request(run.handle()));
  closed = run.next(PageEvent::Kind::Closed);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->detail.empty());

  // Closing is the host's job; only after this does the main window become sensitive again.
  run.window().close();
  EXPECT_TRUE(platform::window_sensitive(main_window()));
}

// A form over a running page sits on the page: the page is insensitive while it runs.
class TimedForm final : public FormHandler {
public:
  explicit TimedForm(std::function<void(FormView &)> action) : action_(std::move(action)) {}
  // The 200 ms timer lets the form come up inside run_form before the action runs.
  void init(FormView &view) override { view.start_timer(1, std::chrono::milliseconds(200)); }
  void on_event(FormView &view, const FormEvent &event) override {
    if (event.kind == FormEvent::Kind::Timer) {
      // The timer is stopped before the action, so the action runs once even if it starts nested
      // loops of its own.
      view.stop_timer(1);
      action_(view);
    } else if (event.kind == FormEvent::Kind::Cancel) {
      // Cancel ends the form with 9, a code distinct from the 7 the nested action uses, so the
      // test can tell a cancel from a normal end.
      cancelled = true;
      view.end(9);
    }
  }
  bool cancelled = false;

private:
  std::function<void(FormView &)> action_;
};

// A 160 by 60 form with one label; the caption is a parameter so the two forms in the nested test
// carry different titles.
FormLayout small_form(const std::string &caption) {
  FormLayout layout;
  layout.caption = caption;
  layout.width = 160;
  layout.height = 60;
  FormControl label;
  label.text = "Nested over the page.";
  label.x = 8;
  label.y = 8;
  label.width = 144;
  label.height = 10;
  layout.controls.push_back(label);
  return layout;
}

TEST_F(DialogPortWindowTest, NestedDialogsSitOnTheirOwnerAndShutdownEndsThemCancelled) {
  PageRun run(port(), port().main_window(), "Owner page");
  ASSERT_TRUE(run.open());
  // Forms run with this owner sit over the page instead of the main window.
  const DialogOwner page_owner = run.window().as_owner();
  EXPECT_FALSE(page_owner.empty());
  bool page_was_insensitive = false;
  bool main_was_insensitive = false;
  // The action samples both windows from inside the running form, which is the only time the
  // nested form is up, then ends it with 7.
  TimedForm nested([&](FormView &view) {
    page_was_insensitive = !platform::window_sensitive(run.handle());
    main_was_insensitive = !platform::window_sensitive(main_window());
    view.end(7);
  });
  EXPECT_EQ(port().run_form(small_form("Nested form"), nested, page_owner), 7);
  EXPECT_TRUE(page_was_insensitive);
  EXPECT_TRUE(main_was_insensitive);
  // Once the form has ended, the page is sensitive again.
  EXPECT_TRUE(platform::window_sensitive(run.handle()));

  // SIGTERM while a form runs over the page: the form hears Cancel, the program waits for the
  // page to end, then closes.
  TimedForm closing([&](FormView &) { ASSERT_EQ(::raise(SIGTERM), 0); });
  // raise delivers SIGTERM in this thread. The ASSERT in the void lambda can only return from the
  // lambda. The form then hears Cancel and ends with 9.
  EXPECT_EQ(port().run_form(small_form("Closing form"), closing, page_owner), 9);
  EXPECT_TRUE(closing.cancelled);
  EXPECT_TRUE(port().shutting_down());
  drain();
  // While the page is still open, the program stays up even though shutdown was asked; closing the
  // page is what lets the window go.
  EXPECT_TRUE(app_->window_alive());
  run.window().close();
  EXPECT_TRUE(wait_until([&] { return !app_->window_alive(); }));
  // A closed page owns nothing: a dialog asked of it opens on no window.
  EXPECT_EQ(port().screen(page_owner).dpi, state_.screen_dpi);
}

// A hidden page loads and answers calls but puts no visible window on screen and does not lock the
// main window. open_folder refuses paths that are not existing folders.
TEST_F(DialogPortWindowTest, AHiddenPageRunsWithoutAWindowAndFoldersOpenOnlyWhenTheyExist) {
  PageWindowRequest request;
  request.caption = "Hidden probe";
  request.frame = {0, 0, 400, 300};
  request.hidden = true;
  std::string error;
  std::unique_ptr<PageWindow> page = port().open_page(request, port().main_window(), &error);
  ASSERT_TRUE(page) << error;
  ASSERT_TRUE(page->load_uri("this://app/bridge_test.html", nullptr));
  page->show();
  // The first event is awaited for up to 15 seconds and must be Ready, not another kind.
  std::optional<PageEvent> ready = page->next_event(std::chrono::seconds(15));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->kind, PageEvent::Kind::Ready);
  std::string answer;
  ASSERT_TRUE(page->call_function("bridgeProbe", {}, answer));
  EXPECT_EQ(answer, "mode=css;probe=css=ok;window_caption=ok");
  EXPECT_TRUE(platform::window_sensitive(main_window()));
  std::string out;
  // A visible-window search on the exact caption must not succeed; xdotool's output is printed if
  // it does.
  EXPECT_NE(test::xdotool("search --onlyvisible --name '^Hidden probe$'", &out), true) << out;
  page->close();

  test::TempFolder folder;
  const std::string file = folder.write_file("note.txt", "x");
  // A missing path, a plain file and an empty path are each refused with the path appended to the
  // message; for the empty path the message ends in ": ".
  for (const std::string &path : {folder.file("missing"), file, std::string()}) {
    error.clear();
    EXPECT_FALSE(port().open_folder(path, &error)) << path;
    EXPECT_EQ(error, "not an existing folder: " + path);
  }
}

// With the program's archive set, page dialogs go through its checks and texts; without it, by
// address alone.
TEST_F(DialogPortWindowTest, PageDialogsLoadThroughTheProgramsArchiveOnceItIsSet) {
  // No page host is set at first; the test sets one, then a broken one, then clears it.
  EXPECT_EQ(port().page_host(), nullptr);
  PageDialogProfile profile;
  profile.tag = "ArchiveTest";
  profile.caption = "Archive test";
  profile.width = 400;
  profile.height = 300;
  profile.hidden = true;
  profile.fallback_line = std::nullopt;
  PageDialogHandlers handlers;
  // The handler closes the run with true as soon as it is called; the test expects that to yield
  // Accepted.
  handlers.pushed = [](PageDialogRun &run) { run.close(true); };
  PageDialogFailure failure;
  // failure is reset on each call, so the details checked belong to that run alone.
  const auto run = [&](const std::string &page) {
    profile.page = page;
    failure = {};
    return run_page_dialog(port(), port().main_window(), profile, handlers, &failure);
  };

  port().set_page_host(&host_);
  EXPECT_EQ(port().page_host(), &host_);
  // With the program's archive set, the registered about page is accepted.
  EXPECT_EQ(run("about_dialog.html"), PageDialogResult::Accepted) << failure.details;
  // The test page is in the archive but is no dialog's page.
  EXPECT_EQ(run("bridge_test.html"), PageDialogResult::FallBack);
  EXPECT_EQ(failure.details, "Embedded HTML asset is not registered: bridge_test.html");

  // A host over an empty view cannot prepare its archive, so even a registered page falls back.
  PageHost broken{std::string_view()};
  port().set_page_host(&broken);
  EXPECT_EQ(run("about_dialog.html"), PageDialogResult::FallBack);
  EXPECT_EQ(failure.details, "Embedded Sciter archive could not be prepared for asset "
                             "about_dialog.html: Generated Sciter asset archive is empty.");

  // With no host, the page loads by address alone, so the unregistered test page is accepted.
  port().set_page_host(nullptr);
  EXPECT_EQ(run("bridge_test.html"), PageDialogResult::Accepted) << failure.details;
  EXPECT_TRUE(platform::window_sensitive(main_window()));
}

// ---- Forms ----------------------------------------------------------------------------------

enum : int {
  // Ids count up from 101, so kCancel is 115. Buttons end the form with their own id, which makes
  // run_form return 114 for kOk. Controls built with -1 are never addressed.
  kName = 101,
  kKeep,
  kInches,
  kMillimetres,
  kHead,
  kChannels,
  kNotes,
  kGraph,
  kStatus,
  kOpen,
  kSave,
  kFolder,
  kMessage,
  kOk,
  kCancel
};

// One of every kind of control, in dialog units.
FormLayout every_kind_layout() {
  using K = FormControlKind;
  FormLayout layout;
  layout.caption = "Every control";
  layout.width = 330;
  layout.height = 232;
  auto &c = layout.controls;
  c.push_back(form_control(-1, K::Group, 6, 4, 318, 96, "Settings"));
  c.push_back(form_control(-1, K::Label, 14, 19, 50, 10, "&Name:"));
  c.push_back(form_control(kName, K::Edit, 66, 16, 120, 14, "Roll"));
  c.push_back(form_control(kKeep, K::Check, 196, 17, 120, 12, "&Keep copies"));
  c.push_back(form_control(kInches, K::Radio, 14, 36, 60, 12, "Inches"));
  c.push_back(form_control(kMillimetres, K::Radio, 80, 36, 74, 12, "Millimetres"));
  // The chained assignment puts the last two radios in group 1, so checking Millimetres clears
  // Inches, as the test checks.
  c.back().group = c[c.size() - 2].group = 1;
  c.push_back(form_control(-1, K::Label, 160, 38, 36, 10, "Head:"));
  c.push_back(form_control(kHead, K::DropDown, 198, 36, 118, 80));
  c.back().items = {"i3200", "i1600", "XP600"};
  c.push_back(form_control(kChannels, K::List, 14, 54, 150, 42));
  c.back().items = {"Cyan", "Magenta", "Yellow", "Black", "White"};
  c.push_back(form_control(kNotes, K::Edit, 170, 54, 146, 42,
                           "Notes over several lines, wrapped at the edge of the box."));
  c.back().multiline = true;
  c.push_back(form_control(kGraph, K::Canvas, 6, 106, 200, 96));
  c.back().border = true;
  c.push_back(form_control(kOpen, K::Button, 214, 106, 110, 14, "&Open..."));
  c.push_back(form_control(kSave, K::Button, 214, 124, 110, 14, "&Save as..."));
  c.push_back(form_control(kFolder, K::Button, 214, 142, 110, 14, "&Folder..."));
  c.push_back(form_control(kMessage, K::Button, 214, 160, 110, 14, "&Message"));
  // The status label has an id so set_text can rewrite it as the mouse moves.
  c.push_back(form_control(kStatus, K::Label, 6, 208, 196, 12, "Move the mouse over the graph."));
  c.back().sunken = true;
  c.push_back(form_control(kOk, K::Button, 214, 208, 52, 14, "OK"));
  c.back().default_button = true;
  c.push_back(form_control(kCancel, K::Button, 272, 208, 52, 14, "Cancel"));
  return layout;
}

// Records every event it gets, answers mouse moves over the graph in the status label, runs the
// chooser buttons through the form's port, and ends on OK or Cancel. The test's drive function
// runs once, from the first timer tick.
class EveryKindForm final : public FormHandler {
public:
  EveryKindForm(std::string folder, std::string existing)
      : folder_(std::move(folder)), existing_(std::move(existing)) {}

  // Inches and the first head start selected; the 300 ms timer is what starts the drive once the
  // form is up.
  void init(FormView &view) override {
    view.set_checked(kInches, true);
    view.set_selection(kHead, 0);
    view.start_timer(1, std::chrono::milliseconds(300));
  }
  void on_event(FormView &view, const FormEvent &event) override {
    // Recorded before the switch, so saw() and count() also see events with no case of their own.
    events.push_back(event);
    switch (event.kind) {
    case FormEvent::Kind::Timer:
      // Stopped before drive, which holds the whole test script and runs inside the form's loop,
      // so it runs once.
      view.stop_timer(1);
      if (drive) {
        drive(view);
      }
      return;
    case FormEvent::Kind::MouseMove:
      // For example, a move at x 12 and y 30 of the graph shows "x=12 y=30".
      view.set_text(kStatus, "x=" + std::to_string(event.x) + " y=" + std::to_string(event.y));
      return;
    case FormEvent::Kind::MouseLeave:
      view.set_text(kStatus, "Move the mouse over the graph.");
      return;
    case FormEvent::Kind::Cancel:
      view.end(kCancel);
      return;
    case FormEvent::Kind::Command:
      command(view, event.id);
      return;
    default:
      return;
    }
  }
  // Only the graph canvas is painted. Grid lines fall at quarter heights by integer division: for
  // a height of 100, at 25, 50 and 75. The diagonal runs from the bottom-left to the top-right
  // corner.
  void paint(FormView &, int id, platform::Canvas &canvas, int width, int height) override {
    if (id != kGraph) {
      return;
    }
    canvas.fill_rect({0, 0, width, height}, {30, 35, 39});
    for (int i = 1; i < 4; ++i) {
      canvas.line(0, height * i / 4, width, height * i / 4, {64, 70, 77}, 1);
    }
    canvas.line(0, height - 1, width - 1, 0, {77, 163, 255}, 2);
    canvas.draw_text("Ink limit", {6, 4, width, 24}, platform::FontRole::Ui, {231, 238, 252}, 0);
  }

  std::function<void(FormView &)> drive;
  std::vector<FormEvent> events;
  // Left empty until the matching button is pressed, so "never asked" differs from a declined
  // chooser (false).
  std::optional<bool> opened, saved, folder_chosen;
  std::string saved_path;
  std::optional<MessageAnswer> answer;

  bool saw(FormEvent::Kind kind, int id) const { return count(kind, id) > 0; }
  std::ptrdiff_t count(FormEvent::Kind kind, int id) const {
    return std::count_if(events.begin(), events.end(),
                         [&](const FormEvent &e) { return e.kind == kind && e.id == id; });
  }

private:
  // Open and folder results go into a local path that is dropped; only the save path is kept for
  // the test. The clipboard is set before the message box opens.
  void command(FormView &view, int id) {
    std::string path;
    DialogPort &port = view.port();
    switch (id) {
    case kOpen:
      opened = port.choose_open_file(view.owner(), "Open test file",
                                     {{"Colour packages", "*.pelmocolor"}}, folder_, path);
      return;
    case kSave:
      saved = port.choose_save_file(view.owner(), "Save test file", {{"Text", "*.txt"}}, "txt",
                                    existing_, saved_path);
      return;
    case kFolder:
      folder_chosen = port.choose_folder(view.owner(), "Pick a folder", folder_, path);
      return;
    case kMessage:
      port.set_clipboard_text("Copied from the form.");
      answer = port.message_box(view.owner(), "Hello from the form.", "Test box",
                                MessageKind::Information, MessageButtons::OkCancel);
      return;
    case kOk:
    case kCancel:
      view.end(id);
      return;
    default:
      return;
    }
  }
  std::string folder_;
  std::string existing_;
};

TEST_F(DialogPortWindowTest, AFormWithEveryKindOfControlTakesClicksTypingAndShowsItsDialogs) {
  test::TempFolder folder;
  const std::string existing = folder.write_file("existing.txt", "old");
  EveryKindForm form(folder.path().string(), existing);
  const FormLayout layout = every_kind_layout();
  // Converts the control's dialog-unit rectangle to pixels with the port's form units, then adds
  // the top form's screen position. It needs a form to be up. An unknown id adds a failure and
  // leaves x and y as they were.
  const auto centre = [&](int id, int &x, int &y) {
    for (const FormControl &c : layout.controls) {
      if (c.id == id) {
        const Rect r = dialog_units_to_pixels(port().form_units(), c.x, c.y, c.width, c.height);
        int fx = 0;
        int fy = 0;
        EXPECT_TRUE(port().top_form()->screen_position(fx, fy));
        x = fx + (r.left + r.right) / 2;
        y = fy + (r.top + r.bottom) / 2;
        return;
      }
    }
    ADD_FAILURE() << "no control " << id;
  };
  const auto click = [&](int id) {
    int x = 0;
    int y = 0;
    centre(id, x, y);
    EXPECT_TRUE(test::click_at(x, y)) << id;
  };
  // `question`: the keys that answer the box without a caption the chooser then asks over itself.
  // The script waits for that box itself: while the chooser runs, the test's own waits do not turn.
  const auto chooser = [&](int button, const std::string &title, const std::string &keys,
                           const std::string &question = "") {
    // The script waits for a window with exactly this title and prints its name, which the test
    // compares with the title. It then focuses the window and sends the keys.
    std::string script = "id=$(xdotool search --sync --name '^" + title +
                         "$' | head -n 1)\n"
                         "xdotool getwindowname \"$id\"\n"
                         "xdotool windowfocus --sync \"$id\" " +
                         keys + "\n";
    // The script then polls every 20 ms, for up to 60 seconds, for a visible window with an empty
    // name, and sends the question keys to it.
    if (!question.empty()) {
      script += "asks() {\n"
                "  for w in $(xdotool search --onlyvisible --class .); do\n"
                "    [ -z \"$(xdotool getwindowname \"$w\")\" ] && return 0\n"
                "  done\n"
                "  return 1\n"
                "}\n"
                "end=$(($(date +%s) + 60))\n"
                "until asks || [ \"$(date +%s)\" -ge \"$end\" ]; do sleep 0.02; done\n"
                "xdotool " +
                question + "\n";
    }
    // The input starts before the click, because the click opens a chooser that runs until the
    // script answers it.
    test::BackgroundInput input(script);
    click(button);
    EXPECT_TRUE(wait_until([&] { return input.finished(); })) << title;
    EXPECT_TRUE(test::wait_title_gone(title)) << title;
    return input.output();
  };

  // Runs inside the form from its first timer tick, and ends the form itself with the click on OK.
  form.drive = [&](FormView &view) {
    ASSERT_NE(port().top_form(), nullptr);
    ASSERT_TRUE(test::wait_viewable(port().top_form()->window_handle()));
    drain();
    EXPECT_TRUE(port().top_form()->write_png(screenshot_path("gui_dialog_form_every_kind.png")));

    click(kKeep);
    EXPECT_TRUE(wait_until([&] { return form.saw(FormEvent::Kind::Command, kKeep); }));
    EXPECT_TRUE(view.checked(kKeep));
    click(kMillimetres);
    EXPECT_TRUE(wait_until([&] { return form.saw(FormEvent::Kind::Command, kMillimetres); }));
    EXPECT_TRUE(view.checked(kMillimetres));
    EXPECT_FALSE(view.checked(kInches));
    EXPECT_FALSE(form.saw(FormEvent::Kind::Command, kInches)); // set by the logic, not clicked

    click(kName);
    // ctrl+a selects the preset "Roll", so the typed text replaces it.
    ASSERT_TRUE(test::xdotool("key ctrl+a type --delay 30 'Roll 3.5'"));
    EXPECT_TRUE(wait_until([&] { return view.text(kName) == "Roll 3.5"; }));
    EXPECT_TRUE(form.saw(FormEvent::Kind::TextEdited, kName));

    // Focus is moved by the code; Down then moves from index 0, set in init, to 1, which is
    // "i1600".
    view.focus(kHead);
    ASSERT_TRUE(test::xdotool("key Down"));
    EXPECT_TRUE(wait_until([&] { return form.saw(FormEvent::Kind::Selection, kHead); }));
    EXPECT_EQ(view.selection(kHead), 1);
    EXPECT_EQ(view.text(kHead), "i1600");

    int x = 0;
    int y = 0;
    centre(kChannels, x, y);
    // Half the list's 42 units up from its centre is its top edge, and 8 pixels below that lands
    // in the first row. For example, if 21 units were 34 pixels and the centre were at y 400, the
    // click would go to y 374.
    const int first_row =
        y - dialog_units_to_pixels_y(port().form_units(), 21) + 8; // near the list's top
    ASSERT_TRUE(test::click_at(x, first_row));
    EXPECT_TRUE(wait_until([&] { return form.saw(FormEvent::Kind::Selection, kChannels); }));
    EXPECT_EQ(view.selection(kChannels), 0);
    // Two clicks 80 ms apart at the same point make a double click on the already selected row.
    ASSERT_TRUE(test::xdotool("click --repeat 2 --delay 80 1"));
    EXPECT_TRUE(wait_until([&] { return form.saw(FormEvent::Kind::DoubleClick, kChannels); }));

    centre(kGraph, x, y);
    ASSERT_TRUE(test::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)));
    EXPECT_TRUE(wait_until([&] { return form.saw(FormEvent::Kind::MouseMove, kGraph); }));
    EXPECT_EQ(view.text(kStatus).rfind("x=", 0), 0u) << view.text(kStatus);
    drain();
    EXPECT_TRUE(port().top_form()->write_png(screenshot_path("gui_dialog_form_hover.png")));
    // Leaves are counted before the move, so an earlier leave cannot satisfy the wait.
    const std::ptrdiff_t leaves = form.count(FormEvent::Kind::MouseLeave, kGraph);
    centre(kStatus, x, y);
    ASSERT_TRUE(test::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)));
    EXPECT_TRUE(
        wait_until([&] { return form.count(FormEvent::Kind::MouseLeave, kGraph) > leaves; }));
    EXPECT_EQ(view.text(kStatus), "Move the mouse over the graph.");

    // Escape dismisses the chooser, so it reports false.
    EXPECT_EQ(chooser(kOpen, "Open test file", "key Escape"), "Open test file");
    EXPECT_EQ(form.opened, std::optional<bool>(false));
    // The existing name is offered; Return asks before replacing it, Return again replaces.
    EXPECT_EQ(chooser(kSave, "Save test file", "key Return", "key Return"), "Save test file");
    EXPECT_EQ(form.saved, std::optional<bool>(true));
    EXPECT_EQ(form.saved_path, existing);
    EXPECT_EQ(chooser(kFolder, "Pick a folder", "key Escape"), "Pick a folder");
    EXPECT_EQ(form.folder_chosen, std::optional<bool>(false));
    EXPECT_EQ(chooser(kMessage, "Test box", "key Return"), "Test box");
    EXPECT_EQ(form.answer, std::optional<MessageAnswer>(MessageAnswer::Ok));

    // While the form runs on the main window, the main window stays insensitive.
    EXPECT_FALSE(platform::window_sensitive(main_window()));
    click(kOk);
  };
  // run_form returns only after the drive's click on OK ends the form with kOk.
  EXPECT_EQ(port().run_form(layout, form, port().main_window()), kOk);
  EXPECT_TRUE(platform::window_sensitive(main_window()));
  // No form remains on the port's stack once run_form has returned.
  EXPECT_EQ(port().top_form(), nullptr);
  // The clipboard keeps its text after the form is gone.
  EXPECT_EQ(platform::clipboard_text(), "Copied from the form.");
}

} // namespace
} // namespace pelmo
