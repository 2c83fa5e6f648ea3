/*
 * Drives the Send to RIP command through MainWindowController without a display. The fixture
 * builds QueueServices over a fake runner, hot folder and project, an update service whose
 * exchange returns exchange_result, and a background submitter that only stores tasks. on_command
 * builds the pending jobs and submits the update check. run_checks then runs the stored checks,
 * and finish pumps UI events into the controller until the queue is idle and no check is in
 * progress. The tests cover job order, the mandatory update guard, repeated sends, the nesting
 * warning, empty selections, expiry and closing.
 */
#include "gui/queue/send_to_rip.h"

#include <gtest/gtest.h>

#include "gui/queue/queue_services.h"
#include "gui/shell/main_window.h"
#include "queue_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Builds an offer that passed transport and manifest checks; only the mandatory flag varies
// between tests.
UpdateCheckResult offered(bool mandatory) {
  UpdateCheckResult result;
  result.transport_ok = result.manifest_verified = result.ok = true;
  result.update_available = true;
  result.mandatory = mandatory;
  result.latest_version = "99.0.0";
  result.latest_build_id = "b99";
  result.download_url = "https://downloads.pelmo.invalid/p.zip";
  result.sha256 = std::string(64, 'a');
  return result;
}

// The whole manual road on the display-free shell: command 604, the background check run by the
// test, the drained notice, the queue and the job threads.
struct SendToRipRoad : ::testing::Test {
  test::ScopedEnv one_job{"PELMO_RIP_MAX_CONCURRENT_JOBS", "1"}; // a fixed order of starts
  test::TempFolder folder;
  ShellState state;
  test::QueuePort port;
  test::FakeProject project;
  test::RecordingHotFolder hot_folder;
  test::FakeRunner runner;
  ShellServices next;
  UpdateCheckResult exchange_result; // not ok: check unavailable
  ManagerUpdateService updates{[this](const UpdateCheckRequest &) { return exchange_result; },
                               folder.file("latch.json")};
  std::vector<std::function<void()>> tasks;
  QueueServices services{state, next, updates, runner, hot_folder};
  std::unique_ptr<MainWindowController> controller;
  std::unique_ptr<test::EventPump> pump;

  void SetUp() override {
    // This error text is what the unavailable-check warning logs.
    exchange_result.error = "origin unreachable";
    BackgroundTasks background;
    // Reporting success while only storing the task lets tests inspect the state between the
    // command and the check.
    background.submit = [this](std::function<void()> task) {
      tasks.push_back(std::move(task));
      return true;
    };
    controller = std::make_unique<MainWindowController>(state, port, services, updates,
                                                        std::move(background));
    services.attach(port, *controller, project);
    pump = std::make_unique<test::EventPump>(state.events);
  }
  void TearDown() override {
    pump.reset();
    controller.reset();
  }

  void run_checks() {
    // Moving the list out first lets a running task submit new tasks into tasks without disturbing
    // this loop.
    auto queued = std::move(tasks);
    tasks.clear();
    for (auto &task : queued) {
      task();
    }
  }
  void finish() {
    run_checks();
    // Both conditions are needed, because the queue is idle before the check's notice arrives and
    // starts it.
    pump->run_until([&] { return !services.queue()->active() && !state.check_in_progress; },
                    [&](UiEvent &event) { controller->handle_event(event); });
  }
  NestFacts &add_nest(const std::string &id, const std::vector<std::string> &members) {
    NestFacts nest;
    nest.id = id;
    nest.name = "Nest " + id;
    nest.member_ids = members;
    nest.layout.sheets.resize(1);
    for (const std::string &member : members) {
      // Each member is placed once, as instance "<member>_1" on the single sheet.
      nest.layout.sheets[0].placements.push_back({member + "_1", member, "", 0, 0, 1, 1, false});
    }
    project.nests.push_back(nest);
    return project.nests.back();
  }
};

TEST_F(SendToRipRoad, JobsRunInOrderAfterTheDrainedCheckNotice) {
  project.add_file("f1", folder.file("loose2.png"), 1, 1);
  project.add_file("f2", folder.file("in_nest.png"), 1, 1);
  project.add_file("f3", folder.file("copies.png"), 1, 1, 3);
  project.add_file("f4", folder.file("loose1.png"), 1, 1);
  project.add_file("m9", folder.file("m9.png"), 1, 1);
  project.add_file("m10", folder.file("m10.png"), 1, 1);
  project.add_file("mc", folder.file("mc.png"), 1, 1);
  add_nest("f9", {"m9"});
  add_nest("f10", {"m10"});
  add_nest("cur", {"mc", "f2"});
  project.current_nest = "cur";
  // Seven items are selected but give six jobs, because f2 is a member of the current nest.
  project.selected = {"cur", "f9", "f10", "f1", "f2", "f3", "f4"};
  // The existing loose2.prt forces the output deconflict logged below.
  folder.write_file("loose2.prt", "earlier output");

  controller->on_command(MenuCommand::SendToRip);
  EXPECT_TRUE(state.check_in_progress);
  EXPECT_TRUE(runner.started().empty()); // nothing rips before the check's notice
  ASSERT_EQ(services.sender()->pending_jobs().size(), 6U);
  finish();

  // The current nest comes first, then the other nests, then the loose files in selection order;
  // the copies job is named with its count.
  EXPECT_EQ(runner.started(),
            (std::vector<std::string>{"Nest cur", "Nest f10", "Nest f9", "loose2.png",
                                      "copies.png x3", "loose1.png"}));
  EXPECT_TRUE(pump->logged(
      "[INFO] Output deconflict applied for loose2.png: target already existed on disk."));
  EXPECT_TRUE(pump->logged("[WARN] Update check unavailable: origin unreachable"));
  EXPECT_EQ(port.last_status(), "All queued jobs finished.");
  // Every file is removed because each was printed as many times as requested.
  EXPECT_EQ(project.files.size(), 0U); // everything printed as often as asked
}

TEST_F(SendToRipRoad, MandatoryUpdateDropsTheRequestWhateverTheAnswer) {
  project.add_file("f1", folder.file("a.png"), 1, 1);
  project.selected = {"f1"};
  exchange_result = offered(true);
  // The request is dropped after either answer, with nothing started and no pending request left.
  for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
    port.answers = {answer};
    controller->on_command(MenuCommand::SendToRip);
    finish();
    EXPECT_TRUE(runner.started().empty());
    EXPECT_FALSE(services.sender()->pending_has_jobs());
    EXPECT_FALSE(state.rip_request_pending);
  }
  EXPECT_TRUE(pump->logged("[WARN] Update guard blocked RIP: A mandatory update is required "
                           "before RIP."));
  // Yes tried to start the updater, which is not beside this test program.
  ASSERT_GE(port.messages.size(), 3U);
  EXPECT_EQ(port.messages[0].caption, "Update Required");
  EXPECT_EQ(port.messages.back().caption, "Update");
}

TEST_F(SendToRipRoad, SecondSendWhileTheCheckRunsIsRefused) {
  project.add_file("f1", folder.file("a.png"), 1, 1);
  project.selected = {"f1"};
  controller->on_command(MenuCommand::SendToRip);
  // The second send is refused while the first check runs, and the pending request keeps its
  // single job.
  controller->on_command(MenuCommand::SendToRip);
  EXPECT_EQ(port.last_status(), "Cannot start RIP while another request is active.");
  EXPECT_EQ(services.sender()->pending_jobs().size(), 1U);
  finish();
  EXPECT_EQ(runner.started().size(), 1U);
}

TEST_F(SendToRipRoad, CancelInTheNestingWarningAbandonsEverythingSilently) {
  project.add_file("m1", folder.file("m1.png"), 1, 1);
  NestFacts &nest = add_nest("n1", {"m1"});
  nest.layout.unplaced.push_back({"m1_2", "m1", "", 1, 1, "does not fit"});
  project.add_file("f1", folder.file("a.png"), 1, 1);
  project.selected = {"n1", "f1"};
  port.answers = {MessageAnswer::Cancel};
  controller->on_command(MenuCommand::SendToRip);
  // Cancel in the nesting warning starts no check, clears the pending jobs and logs nothing.
  EXPECT_FALSE(state.check_in_progress);
  EXPECT_FALSE(services.sender()->pending_has_jobs());
  pump->drain();
  EXPECT_TRUE(pump->log.empty());

  // Ok continues and logs the nest's unplaced items with their reasons.
  port.answers = {MessageAnswer::Ok};
  controller->on_command(MenuCommand::SendToRip);
  pump->drain();
  EXPECT_TRUE(pump->logged("[WARN] Nest 'Nest n1' has 1 unplaced item(s). They will be skipped."));
  EXPECT_TRUE(pump->logged("  - m1.png (1x): does not fit"));
}

TEST_F(SendToRipRoad, NothingToSendAndExpiredRequests) {
  controller->on_command(MenuCommand::SendToRip);
  EXPECT_EQ(port.messages.back().text, "Select file(s) or nest(s) to send.");
  project.add_file("m1", folder.file("m1.png"), 1, 1);
  add_nest("n1", {"m1"});
  project.selected = {"m1"}; // a nest member alone gives no job
  controller->on_command(MenuCommand::SendToRip);
  EXPECT_EQ(port.messages.back().text, "No ready selection to RIP.");

  project.selected = {"n1"};
  controller->on_command(MenuCommand::SendToRip);
  // Clearing the pending request before the check runs makes the drained notice report expiry
  // instead of starting jobs.
  services.sender()->clear_pending_rip_request();
  finish();
  EXPECT_EQ(port.last_status(), "Pending RIP request expired.");
  EXPECT_TRUE(runner.started().empty());
}

TEST_F(SendToRipRoad, ClosingWhileRippingRemovesPartialOutputsAndPostsNothing) {
  project.add_file("f1", folder.file("a.png"), 1, 1);
  project.selected = {"f1"};
  runner.behaviours["a.png"] = {test::FakeBehaviour::End::until_cancelled, nullptr, true, {}, {}};
  runner.outputs_of = [](const RipJob &job) { return std::vector<std::string>{job.output_path}; };
  controller->on_command(MenuCommand::SendToRip);
  run_checks();
  // Pumps only until the queue becomes active, meaning the check notice has been handled and the
  // job is running.
  pump->run_until([&] { return services.queue()->active(); },
                  [&](UiEvent &event) { controller->handle_event(event); });
  runner.wait_started(1);
  const std::string output = folder.file("a.prt");
  EXPECT_TRUE(std::filesystem::exists(output));
  // Closing cancels the running job, removes its partial output and posts no events.
  EXPECT_TRUE(controller->on_close());
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_TRUE(services.queue()->running().empty());
  EXPECT_FALSE(services.queue()->active());
  EXPECT_EQ(state.events.size(), 0U);
}

} // namespace
} // namespace pelmo
