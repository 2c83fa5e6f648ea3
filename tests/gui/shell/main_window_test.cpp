/*
 * Tests drive a MainWindowController against recording fakes and check what it shows, calls and
 * posts. FakeUiPort, RecordingServices and ManualTasks all write into one shared order_ vector, so
 * a test can check the sequence of steps across the port, the neighbours and the task pool, for
 * example the close chain. ManualTasks holds submitted background work until run_all is called on
 * the test thread. Results reach the services or the log panel only after drain_events, so tests
 * alternate run_all and drain_events. The tests cover start-up, shutdown, update checks, settings
 * dialogs, command routing, chrome hit testing, socket lines and job-to-RIP settings sync.
 */
#include "gui/shell/main_window.h"
#include "gui/shell/program_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "gui/shell/program_entry.h"
#include "support/fake_ui_port.h"
#include "support/log_capture.h"
#include "support/settings_home.h"

namespace pelmo {
namespace {

// Records the neighbours' steps and stands in for the dialogs.
class RecordingServices final : public ShellServices {
public:
  // Holds a reference to the fixture's order_ vector; the fixture declares order_ before
  // services_, so the vector is built first and destroyed last.
  explicit RecordingServices(std::vector<std::string> &order) : order_(order) {}
  void send_to_rip() override { order_.push_back("send_to_rip"); }
  void on_check_result(CheckResultNotice &notice) override { notices.push_back(notice); }
  void clear_pending_rip_request() override { order_.push_back("clear_pending_rip_request"); }
  void persist_hotfolder_runtime_state() override { order_.push_back("persist_runtime"); }
  void persist_hotfolder_history() override { order_.push_back("persist_history"); }
  void clear_rip_queue() override { order_.push_back("clear_rip_queue"); }
  void clear_hotfolder_bookkeeping() override { order_.push_back("clear_hotfolder_bookkeeping"); }
  void stop_hotfolder_service() override { order_.push_back("stop_hotfolder_service"); }
  void join_all_rip_threads() override { order_.push_back("join_all_rip_threads"); }
  void reconcile_hotfolder_at_startup() override { order_.push_back("reconcile"); }
  void start_hotfolder_service() override { order_.push_back("start_hotfolder_service"); }
  void apply_deferred_hotfolder_removals() override { order_.push_back("apply_deferred"); }
  // When accepted, the copy's first channel limit becomes 123.0, so tests can check that accepted
  // values reach state_.rip_settings whether or not the save succeeds; accept chooses Accepted or
  // Cancelled.
  PageDialogResult show_linearization_dialog(bool, RipSettings &copy) override {
    copy.channels[0].limit = 123.0F;
    return accepted_or_cancelled(accept);
  }
  // Turns on the custom folder with "/srv/out", which the settings test expects in both the status
  // text and the log panel line.
  PageDialogResult show_output_dialog(OutputDialogSettings &settings) override {
    settings.custom_folder_enabled = true;
    settings.custom_folder_path = "/srv/out";
    return accepted_or_cancelled(accept);
  }
  // Returns performance_result unchanged, so a test can pick Accepted, Cancelled or FallBack;
  // FallBack makes the controller warn that the dialog could not be opened.
  PageDialogResult show_performance_dialog(RipPerformanceSettings &) override {
    return performance_result;
  }
  void show_update_status_dialog() override { order_.push_back("update_status_dialog"); }
  // Records its name and always cancels, so CommandRouting sees exactly one entry.
  PageDialogResult run_linearization_wizard() override {
    order_.push_back("linearization_wizard");
    return PageDialogResult::Cancelled;
  }
  // run_menu_command and preview_zoom both append to commands, so one vector compares against the
  // routed list in order.
  void run_menu_command(MenuCommand command) override { commands.push_back(command); }
  void preview_zoom(MenuCommand command) override { commands.push_back(command); }
  // Counts every save attempt; save_ok false makes the controller report the per-command failure
  // status and log the failed save.
  bool save_rip_settings(const RipSettings &) override {
    ++saves;
    return save_ok;
  }

  // Copies of each check result the controller hands over after a drain; empty means no notice was
  // delivered.
  std::vector<CheckResultNotice> notices;
  std::vector<MenuCommand> commands;
  bool accept = true;
  bool save_ok = true;
  int saves = 0;
  PageDialogResult performance_result = PageDialogResult::Accepted;

private:
  std::vector<std::string> &order_;
};

// check_now counts its calls and throws when throws is set; that exception text becomes the failed
// snapshot's status_text. latched decides whether a failed check reads as MandatoryRequired or
// CheckUnavailable, and result gates update_install_now.
class ScriptedUpdates final : public UpdateService {
public:
  UpdateSnapshot check_now() override {
    ++checks;
    if (throws) {
      throw std::runtime_error("manifest parser exploded");
    }
    return snapshot;
  }
  bool mandatory_latched() override { return latched; }
  bool has_result() override { return result; }
  bool launch_updater_and_close(std::string &message) override {
    message = "launched";
    return true;
  }
  // By default a check reports NoUpdate with "up to date".
  UpdateSnapshot snapshot{UpdateCheckStatus::NoUpdate, "up to date"};
  bool throws = false;
  bool latched = false;
  bool result = false;
  int checks = 0;
};

// Runs background tasks when told to, on the test's thread.
struct ManualTasks {
  // Tasks wait here until run_all; destroy clears them, so a queued task never runs after the pool
  // is destroyed unless a test copies it out first.
  std::vector<std::function<void()>> queued;
  // While false, submit returns false; ARefusedCheckClearsTheWaitingRipRequest uses this to refuse
  // the start-up check.
  bool accepting = true;
  // When set, stop_accepting and destroy add entries to the shared log, so they appear at their
  // place in the close chain.
  std::vector<std::string> *order = nullptr;
  // Every lambda captures this; the fixture declares tasks_ before controller_, so the ManualTasks
  // outlives the callables the controller holds.
  BackgroundTasks tasks() {
    BackgroundTasks t;
    t.start = [this] { accepting = true; };
    t.submit = [this](std::function<void()> task) {
      if (!accepting) {
        return false;
      }
      queued.push_back(std::move(task));
      return true;
    };
    t.stop_accepting = [this] {
      accepting = false;
      if (order != nullptr) {
        order->push_back("stop_accepting_tasks");
      }
    };
    t.destroy = [this](bool) {
      queued.clear();
      if (order != nullptr) {
        order->push_back("destroy_pool");
      }
    };
    return t;
  }
  void run_all() {
    // Moves the queue out before running it, so a task that submits more work adds to a fresh
    // queue instead of the vector being iterated; that new work runs on the next run_all.
    auto tasks = std::move(queued);
    queued.clear();
    for (auto &task : tasks) {
      task();
    }
  }
};

class MainWindowTest : public ::testing::Test {
protected:
  // Wires the port and the task pool to order_, then lays out a 1200 by 800 window measuring text
  // at 7 pixels per character, so chrome geometry exists before any test hit-tests it; (1199, 799)
  // is the bottom-right pixel.
  MainWindowTest() {
    port_.order = &order_;
    tasks_.order = &order_;
    state_.ui_language = UiLanguage::English;
    controller_.layout(1200, 800,
                       [](const std::string &text) { return static_cast<int>(text.size()) * 7; });
  }
  std::vector<std::string> order_;
  ShellState state_;
  test::FakeUiPort port_;
  RecordingServices services_{order_};
  ScriptedUpdates updates_;
  ManualTasks tasks_;
  // Declared last so every fake it refers to is already constructed.
  MainWindowController controller_{state_, port_, services_, updates_, tasks_.tasks()};
};

TEST_F(MainWindowTest, CreationShowsTheReadyLineThenTheVersionThroughTheQueue) {
  // The ready line is logged at once; the version line waits in the event queue until
  // drain_events.
  controller_.on_create();
  ASSERT_EQ(port_.log_lines.size(), 1u);
  EXPECT_EQ(port_.log_lines[0], "PELMO RIP ready. Add image files. Right-click to add to Nesting.");
  // The status is set before reconciling, and reconciling happens before the hot folder service
  // starts and deferred removals are applied.
  EXPECT_EQ(order_, (std::vector<std::string>{"status:Ready", "reconcile",
                                              "start_hotfolder_service", "apply_deferred"}));
  controller_.drain_events();
  ASSERT_EQ(port_.log_lines.size(), 2u);
  // rfind from position 0 acts as a starts-with check.
  EXPECT_EQ(port_.log_lines[1].rfind("[INFO] Version: ", 0), 0u);
  EXPECT_NE(port_.log_lines[1].find(", platform=linux, arch=x64"), std::string::npos);
  // The start-up check was requested through the queue and is now running.
  EXPECT_TRUE(state_.check_in_progress);
  EXPECT_EQ(tasks_.queued.size(), 1u);
  // Running the queued check posts its result; only the next drain delivers the notice and clears
  // check_in_progress.
  tasks_.run_all();
  controller_.drain_events();
  ASSERT_EQ(services_.notices.size(), 1u);
  EXPECT_EQ(services_.notices[0].reason, 0u);
  EXPECT_TRUE(services_.notices[0].announce);
  EXPECT_FALSE(state_.check_in_progress);
}

TEST_F(MainWindowTest, ADamagedSettingsFileAtStartUpIsReportedInTheLogPanel) {
  // Points the settings folder at a scoped directory; the truncated JSON written next makes
  // load_shell_settings fall back to defaults and keep an error line for start-up.
  test::ScopedSettingsHome home;
  std::filesystem::create_directories(home.settings_dir());
  std::ofstream(home.settings_dir() + "/settings.json") << "{\"display_units\": ";
  load_shell_settings(state_);
  controller_.on_create();
  controller_.drain_events();
  const auto reported = std::find_if(port_.log_lines.begin(), port_.log_lines.end(), [](auto &l) {
    return l.find("[ERROR] RipSettings: falling back to defaults for '") != std::string::npos &&
           l.find("settings.json") != std::string::npos;
  });
  ASSERT_NE(reported, port_.log_lines.end());
  // After the ready line; shown once, not again on the next drain.
  EXPECT_EQ(port_.log_lines[0], std::string(kReadyLine));
  // The held start-up lines are emptied once shown, so a later drain cannot print them again.
  EXPECT_TRUE(state_.startup_log_lines.empty());
}

TEST_F(MainWindowTest, LogLinesFromOtherThreadsCarryTheirPrefix) {
  controller_.on_create();
  controller_.drain_events();
  port_.log_lines.clear();
  // log_line_prefix is set only on the job thread; the main thread's line below must come out
  // without it.
  std::thread job([] {
    log_line_prefix() = "[job 3] ";
    Logger::instance().warn("strip written");
  });
  job.join();
  Logger::instance().warn("strip written");
  controller_.drain_events();
  // The job thread is joined before the main thread logs, so the prefixed line is first.
  ASSERT_EQ(port_.log_lines.size(), 2u);
  EXPECT_NE(port_.log_lines[0].find("[job 3] "), std::string::npos);
  EXPECT_EQ(port_.log_lines[0].find("[job 3] "), 0u);
  EXPECT_EQ(port_.log_lines[1].find("[job 3]"), std::string::npos);
}

TEST_F(MainWindowTest, CloseRunsTheChainInOrderOnce) {
  controller_.on_create();
  order_.clear();
  // A log line is left queued to show that close drains and frees the event queue.
  state_.events.post_text(UiMessage::LogLine, "queued before close");
  EXPECT_TRUE(controller_.on_close());
  // Task intake stops before state is persisted and queues are cleared; the window is disabled and
  // painted before the hot folder service stops and RIP threads are joined; the pool is destroyed
  // only after the join, and the window last.
  const std::vector<std::string> expected = {"close_popup",
                                             "stop_accepting_tasks",
                                             "clear_pending_rip_request",
                                             "persist_runtime",
                                             "persist_history",
                                             "clear_rip_queue",
                                             "clear_hotfolder_bookkeeping",
                                             "status:Shutting down...",
                                             "disable",
                                             "flush_paint",
                                             "stop_hotfolder_service",
                                             "join_all_rip_threads",
                                             "destroy_pool",
                                             "destroy_window"};
  EXPECT_EQ(order_, expected);
  EXPECT_EQ(state_.events.size(), 0u); // drained and freed
  EXPECT_TRUE(state_.shutting_down.load());
  EXPECT_TRUE(state_.dispatch_stopped);

  order_.clear();
  // on_close returns false once shutdown has begun, and the later on_destroy adds nothing to
  // order_.
  EXPECT_FALSE(controller_.on_close()); // a second close does nothing
  controller_.on_destroy();             // and the destruction does not run the chain again
  EXPECT_TRUE(order_.empty());
  // Nothing is posted any more, and a log line no longer reaches the window.
  EXPECT_FALSE(state_.events.post_text(UiMessage::LogLine, "late"));
  EXPECT_FALSE(controller_.post_ui_log_line("late"));
  // LogCapture takes the logger's output, and the warning must not reach the stopped event queue.
  test::LogCapture capture;
  Logger::instance().warn("after the sink is gone");
  EXPECT_EQ(state_.events.size(), 0u);
}

// on_destroy alone still joins the RIP threads exactly once but neither sets the shutdown status
// nor destroys the window.
TEST_F(MainWindowTest, DestroyWithoutCloseStillRunsTheChainWithoutTheStatus) {
  controller_.on_create();
  order_.clear();
  controller_.on_destroy();
  EXPECT_EQ(std::count(order_.begin(), order_.end(), "join_all_rip_threads"), 1);
  EXPECT_EQ(std::count(order_.begin(), order_.end(), "status:Shutting down..."), 0);
  EXPECT_EQ(std::count(order_.begin(), order_.end(), "destroy_window"), 0);
}

TEST_F(MainWindowTest, ClosingWhileTheStartUpCheckRunsFreesItsNotice) {
  controller_.on_create();
  controller_.drain_events();
  ASSERT_EQ(tasks_.queued.size(), 1u);
  // The task is copied before on_close because destroy clears the queue; running it afterwards
  // stands for a check already under way when the pool goes.
  auto task = tasks_.queued.front(); // already started when the pool goes away
  controller_.on_close();
  // Its result cannot be posted after close, so no event is left queued and no notice arrives.
  task();
  EXPECT_EQ(state_.events.size(), 0u);
  EXPECT_TRUE(services_.notices.empty());
}

TEST_F(MainWindowTest, ACheckThatThrowsStillPostsAFailedSnapshot) {
  struct Case {
    bool latched;
    UpdateCheckStatus status;
  };
  // Each case makes check_now throw; latched decides which failed status the snapshot carries.
  for (const Case c : {Case{false, UpdateCheckStatus::CheckUnavailable},
                       Case{true, UpdateCheckStatus::MandatoryRequired}}) {
    services_.notices.clear();
    updates_.throws = true;
    updates_.latched = c.latched;
    controller_.start_background_check(1, true, true);
    EXPECT_TRUE(state_.check_in_progress);
    tasks_.run_all();
    controller_.drain_events();
    ASSERT_EQ(services_.notices.size(), 1u);
    EXPECT_EQ(services_.notices[0].snapshot.status, c.status);
    EXPECT_EQ(services_.notices[0].snapshot.status_text, "manifest parser exploded");
    // With these arguments the notice still reports a waiting RIP request after the exception.
    EXPECT_TRUE(services_.notices[0].rip_request_waiting);
    EXPECT_FALSE(state_.check_in_progress); // Send to RIP is not held back for ever
  }
  std::string message;
  // A synchronous check that throws returns false and passes the exception text to the caller.
  EXPECT_FALSE(controller_.update_check_now(&message));
  EXPECT_EQ(message, "manifest parser exploded");
}

TEST_F(MainWindowTest, UpdateDialogCallables) {
  std::string message;
  // A CheckUnavailable snapshot makes update_check_now fail with its text; OptionalAvailable
  // succeeds.
  updates_.snapshot = {UpdateCheckStatus::CheckUnavailable, "Update service unreachable."};
  EXPECT_FALSE(controller_.update_check_now(&message));
  EXPECT_EQ(message, "Update service unreachable.");
  updates_.snapshot = {UpdateCheckStatus::OptionalAvailable, "1.1 available"};
  EXPECT_TRUE(controller_.update_check_now(&message));
  // Installing is refused with a hint until the update service reports a result.
  EXPECT_FALSE(controller_.update_install_now(&message));
  EXPECT_EQ(message, "Run update check first.");
  updates_.result = true;
  EXPECT_TRUE(controller_.update_install_now(&message));
}

TEST_F(MainWindowTest, ARefusedCheckClearsTheWaitingRipRequest) {
  tasks_.accepting = false;
  state_.rip_request_pending = true;
  // Submission is refused, so the check never starts and the waiting RIP request is dropped
  // through the service.
  controller_.start_background_check(1, true, true);
  EXPECT_FALSE(state_.check_in_progress);
  EXPECT_FALSE(state_.rip_request_pending);
  EXPECT_EQ(order_, std::vector<std::string>{"clear_pending_rip_request"});
}

TEST_F(MainWindowTest, UpdateCommandWhileTheCheckRunsShowsTheNotice) {
  state_.check_in_progress = true;
  // A running check turns the Update command into a notice and opens no dialog; once the check
  // ends, the same command opens the status dialog.
  controller_.on_command(MenuCommand::Update);
  ASSERT_EQ(port_.messages.size(), 1u);
  EXPECT_EQ(port_.messages[0].text,
            "Online preflight check is running. Please wait a moment and try again.");
  EXPECT_EQ(port_.messages[0].caption, "Update");
  EXPECT_TRUE(order_.empty());
  state_.check_in_progress = false;
  controller_.on_command(MenuCommand::Update);
  EXPECT_EQ(order_, std::vector<std::string>{"update_status_dialog"});
}

TEST_F(MainWindowTest, SettingsCommandsReportAFailedSave) {
  struct Case {
    MenuCommand command;
    std::string saved_status;
    std::string failed_status;
  };
  // Linearization expects an empty status on success; the other three expect their own saved text.
  const Case cases[] = {
      {MenuCommand::DraftLinearization, "Draft linearization applied.", "Draft linearization could not be saved."},
      {MenuCommand::Linearization, "", "Linearization settings could not be saved."},
      {MenuCommand::Output, "Output policy updated: custom output folder enabled.",
       "Output policy could not be saved."},
      {MenuCommand::Performance, "RIP performance settings updated.", "RIP performance settings could not be saved."},
  };
  for (const Case &c : cases) {
    for (const bool save_ok : {true, false}) {
      // Reset before each run so status and values from the previous case cannot satisfy this one.
      state_.rip_settings = RipSettings{};
      state_.status_text = "";
      services_.save_ok = save_ok;
      // Scoped to one iteration, so each check sees only this command's log output.
      test::LogCapture log;
      controller_.on_command(c.command);
      controller_.drain_events();
      EXPECT_EQ(state_.status_text, save_ok ? c.saved_status : c.failed_status) << command_id(c.command);
      EXPECT_EQ(log.contains("Failed to save settings.json"), !save_ok) << command_id(c.command);
      // The accepted values are kept for the session either way.
      if (c.command == MenuCommand::Output) {
        EXPECT_EQ(state_.rip_settings.custom_output_folder_path, "/srv/out");
      } else if (c.command != MenuCommand::Performance) {
        EXPECT_EQ(state_.rip_settings.channels[0].limit, 123.0F);
      }
    }
  }
  port_.log_lines.clear();
  services_.save_ok = true;
  controller_.on_command(MenuCommand::Output);
  controller_.drain_events();
  // A successful Output save also writes the new policy to the log panel.
  EXPECT_EQ(port_.log_lines.back(), "[INFO] Output policy: custom folder enabled: /srv/out");
}

TEST_F(MainWindowTest, CancelledDialogsChangeNothing) {
  services_.accept = false;
  // Taken before the cancelled dialogs so the output path can be compared afterwards.
  const RipSettings before = state_.rip_settings;
  for (MenuCommand command :
       {MenuCommand::Linearization, MenuCommand::DraftLinearization, MenuCommand::Output}) {
    controller_.on_command(command);
  }
  services_.performance_result = PageDialogResult::Cancelled;
  controller_.on_command(MenuCommand::Performance);
  // Cancelling every dialog means no save is attempted and no message is shown.
  EXPECT_EQ(services_.saves, 0);
  EXPECT_TRUE(port_.messages.empty());
  // FallBack, unlike Cancelled, produces one warning message.
  services_.performance_result = PageDialogResult::FallBack;
  controller_.on_command(MenuCommand::Performance);
  ASSERT_EQ(port_.messages.size(), 1u);
  EXPECT_EQ(port_.messages[0].text, "RIP Performance dialog could not be opened.");
  EXPECT_EQ(port_.messages[0].kind, MessageKind::Warning);
  // The output fake wrote "/srv/out" into its own settings object, but the cancel leaves the
  // session value untouched.
  EXPECT_EQ(state_.rip_settings.custom_output_folder_path, before.custom_output_folder_path);
}

TEST_F(MainWindowTest, CommandRouting) {
  controller_.on_command(MenuCommand::Exit);
  // Exit asks the port to close the window rather than calling a service.
  EXPECT_EQ(port_.close_requests, 1);
  using C = MenuCommand;
  const std::vector<MenuCommand> routed = {C::AddImageFiles,  C::JobSettings,    C::HotFolder,
                                           C::WhatsNew,       C::FilenameCopies, C::PreviewZoomOut,
                                           C::PreviewZoomFit};
  for (MenuCommand command : routed) {
    controller_.on_command(command);
  }
  // A value outside the enum is ignored and routes nothing.
  controller_.on_command(static_cast<MenuCommand>(9999)); // unknown: nothing
  EXPECT_EQ(services_.commands, routed);
  controller_.on_command(MenuCommand::LinearizationWizard);
  EXPECT_EQ(order_, std::vector<std::string>{"linearization_wizard"});
  order_.clear();
  controller_.on_command(MenuCommand::SendToRip);
  EXPECT_EQ(order_, std::vector<std::string>{"send_to_rip"});
  controller_.on_command(MenuCommand::LogToggle);
  EXPECT_TRUE(state_.log_visible);
  // With the 1200 by 800 layout the shown log panel takes 92 pixels; the toggle re-lays out once
  // and scrolls the log to its end.
  EXPECT_EQ(state_.geometry.layout.log_height_used, 92);
  EXPECT_EQ(port_.layouts, 1);
  EXPECT_EQ(order_.back(), "scroll_log_to_end");
  controller_.on_command(MenuCommand::LogToggle);
  EXPECT_FALSE(state_.log_visible);
}

TEST_F(MainWindowTest, ChromePressesAndReleases) {
  const ChromeGeometry &g = state_.geometry;
  const Point close{g.title.close_button.left + 5, 10};
  controller_.on_button_down(close);
  // Pressing the close button marks caption button 3 as pressed; releasing elsewhere drops the
  // press without closing.
  EXPECT_EQ(state_.pressed_caption_button, 3);
  controller_.on_button_up({5, 300}); // released elsewhere: nothing
  EXPECT_EQ(port_.close_requests, 0);
  controller_.on_button_down(close);
  controller_.on_button_up(close);
  EXPECT_EQ(port_.close_requests, 1);

  const Point send{g.toolbar.send_button.left + 3, g.toolbar.send_button.top + 3};
  controller_.on_button_down(send);
  controller_.on_button_up(send);
  EXPECT_EQ(order_, std::vector<std::string>{"send_to_rip"});

  // A press on the title bar away from buttons and menus starts a window move.
  EXPECT_EQ(controller_.on_button_down({600, 20}).kind, PressOutcome::Kind::Move);
  const PressOutcome corner = controller_.on_button_down({1199, 799});
  EXPECT_EQ(corner.kind, PressOutcome::Kind::Resize);
  // The bottom-right pixel starts a resize from the BottomRight edge.
  EXPECT_EQ(corner.edge, HitCode::BottomRight);

  const Point menu{g.menu_titles[1].left + 2, g.menu_titles[1].top + 2};
  // Hovering a menu title marks it; pressing it opens the popup for that index and records it as
  // the open menu.
  controller_.on_mouse_move(menu);
  EXPECT_EQ(state_.hover_menu_index, 1);
  controller_.on_button_down(menu);
  EXPECT_EQ(port_.popup_index, 1);
  EXPECT_EQ(state_.open_menu_index, 1);
}

TEST_F(MainWindowTest, ClosedPopupReopensTheMenuUnderAHeldButton) {
  const ChromeGeometry &g = state_.geometry;
  // With the popup closed and the pointer over title 2, an OpenCaptionMenu event reopens that
  // menu.
  port_.popup_open = false;
  port_.pointer = Point{g.menu_titles[2].left + 2, g.menu_titles[2].top + 2};
  state_.events.post(UiMessage::OpenCaptionMenu);
  controller_.drain_events();
  EXPECT_EQ(port_.popup_index, 2);
  // A popup that cannot be shown leaves no menu marked open.
  port_.popup_accepts = false;
  port_.popup_open = false;
  port_.pointer = Point{g.menu_titles[0].left + 2, g.menu_titles[0].top + 2};
  state_.events.post(UiMessage::OpenCaptionMenu);
  controller_.drain_events();
  EXPECT_EQ(state_.open_menu_index, -1);
}

TEST_F(MainWindowTest, SocketLineRunsTheUpdateCommandOnly) {
  // Only the exact line "command 210" is accepted; another id, a trailing space or another word is
  // rejected without raising the window.
  EXPECT_FALSE(controller_.handle_socket_line("command 211"));
  EXPECT_FALSE(controller_.handle_socket_line("command 210 "));
  EXPECT_FALSE(controller_.handle_socket_line("quit"));
  EXPECT_EQ(port_.fronted, 0);
  EXPECT_TRUE(controller_.handle_socket_line("command 210"));
  EXPECT_EQ(port_.fronted, 1);
  // The accepted line raises the window at once, but the status dialog opens only after the drain.
  controller_.drain_events();
  EXPECT_EQ(order_, std::vector<std::string>{"update_status_dialog"});
  // A second program of the settings folder only brings the window forward.
  EXPECT_TRUE(controller_.handle_socket_line(kBringToFrontSocketLine));
  EXPECT_EQ(port_.fronted, 2);
  controller_.drain_events();
  EXPECT_EQ(order_, std::vector<std::string>{"update_status_dialog"});
}

TEST(ShellSettings, JobSettingsDriveThePrintModeAndSheetValues) {
  RipSettings rip;
  JobSettings job;
  // An empty print mode id is replaced by a non-empty one during sync, while the sheet width is
  // copied as given.
  job.print_mode.id = "";
  job.sheet_width_in = 30.0F;
  sync_rip_settings_from_job_settings(rip, job);
  EXPECT_FALSE(rip.print_mode_id.empty());
  EXPECT_EQ(rip.sheet_width_in, 30.0F);
  job.print_mode.id = "custom_mode";
  // A non-empty id in the job settings is copied through unchanged.
  sync_rip_settings_from_job_settings(rip, job);
  EXPECT_EQ(rip.print_mode_id, "custom_mode");
}

} // namespace
} // namespace pelmo
