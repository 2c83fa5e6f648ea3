/*
 * Tests RipQueue against fakes. The fixture wires RipQueueEnvironment with lambdas that read the
 * fixture's hardware count, parallel env and thread_fails flag when they are called, so a test
 * changes those fields before it starts a request. Jobs run on runner threads and report back
 * through UiEvents. handle forwards finish and progress messages to the queue as the UI thread
 * would, and run_to_idle pumps events until the queue is no longer active. The tests cover
 * concurrency limits, conflict rules, status and log text, project cleanup and shutdown.
 */
#include "gui/queue/rip_queue.h"

#include <gtest/gtest.h>

#include "gui/queue/job_admission.h"
#include "queue_fixture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using End = test::FakeBehaviour::End;

// Jobs started in one pass run at once, so their start order is not fixed.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The pump is built from state.events at construction and the queue in SetUp, and TearDown
// destroys them in the reverse order.
struct RipQueueTest : ::testing::Test {
  ShellState state;
  test::QueuePort port;
  test::FakeProject project;
  test::RecordingHotFolder hot_folder;
  test::FakeRunner runner;
  test::TempFolder folder;
  RipParallelEnv env;
  std::uint32_t hardware = 16;
  bool thread_fails = false;
  std::unique_ptr<test::EventPump> pump = std::make_unique<test::EventPump>(state.events);
  std::unique_ptr<RipQueue> queue;

  void SetUp() override {
    // The default limit of three; individual tests override or reset it.
    env.max_concurrent_jobs = "3";
    RipQueueEnvironment environment{state, port, project, hot_folder, runner};
    environment.hardware_threads = [this] { return hardware; };
    environment.parallel_env = [this] { return env; };
    environment.start_thread = [this](std::thread &thread, std::function<void()> body) {
      // When thread_fails is set, the check short-circuits before any thread is created, so the
      // queue sees a start failure.
      return !thread_fails && start_std_thread(thread, std::move(body));
    };
    queue = std::make_unique<RipQueue>(std::move(environment));
  }
  void TearDown() override {
    queue.reset();
    pump.reset();
  }

  RipJob single(const std::string &name, const std::string &entry) {
    RipJob job;
    job.name = name;
    job.source_entry_id = entry;
    job.input_path = "/art/" + name;
    job.output_path = folder.file(name + ".prt");
    job.placed_width_in = 2;
    job.placed_height_in = 2;
    return job;
  }
  RipJob nest(const std::string &name, const std::string &nest_id,
              const std::vector<std::string> &members) {
    RipJob job;
    job.kind = RipJobKind::nest;
    job.name = name;
    job.entry_id = nest_id;
    job.entry_name = name;
    job.sheet_output_base = folder.file(name);
    job.sheet_width_in = 2;
    job.sheets.resize(1);
    for (const std::string &member : members) {
      // Each member serves as both instance id and source id, so nests that list the same member
      // share a file.
      job.placed_instances.push_back({member, member});
    }
    return job;
  }
  void handle(UiEvent &event) {
    // Dispatches on the payload's dynamic type; other payloads are ignored.
    if (auto *notice = dynamic_cast<JobFinishedNotice *>(event.payload.get())) {
      queue->on_job_finished_message(*notice);
    } else if (auto *update = dynamic_cast<JobProgressUpdate *>(event.payload.get())) {
      queue->on_job_progress_message(*update);
    }
  }
  void run_to_idle() {
    pump->run_until([&] { return !queue->active(); }, [&](UiEvent &e) { handle(e); });
  }
};

TEST_F(RipQueueTest, IndependentJobsRunTogetherUpToTheEnvironmentLimit) {
  test::Gate gate;
  for (const char *name : {"a", "b", "c", "d"}) {
    runner.behaviours[name].gate = &gate;
  }
  ASSERT_TRUE(queue->start_rip_queue(
      {single("a", "f1"), single("b", "f2"), single("c", "f3"), single("d", "f4")}));
  // The gate holds every job, so with a limit of three the fourth waits and the status reads 3/4
  // with 3 active.
  runner.wait_started(3);
  EXPECT_EQ(queue->running().size(), 3U);
  EXPECT_EQ(port.last_status(), "Ripping job 3/4 (3 active)...");
  gate.open();
  run_to_idle();
  EXPECT_EQ(runner.max_running(), 3);
  EXPECT_EQ(port.last_status(), "All queued jobs finished.");
  // The hot folder is auto-dispatched once for the whole request, and no progress rows remain.
  EXPECT_EQ(hot_folder.auto_dispatches, 1);
  EXPECT_TRUE(queue->progress_rows().empty());
}

TEST_F(RipQueueTest, UnusableConcurrencyTextsHaveNoEffect) {
  hardware = 2; // one job at a time unless the environment says more
  // Zero, non-numeric, negative and overflowing texts are all rejected, so the limit stays at the
  // hardware-based value.
  for (const char *text : {"0", "three", "-2", "99999999999999999999999"}) {
    env.max_concurrent_jobs = text;
    ASSERT_TRUE(queue->start_rip_queue({single("a", "f1"), single("b", "f2")})) << text;
    run_to_idle();
  }
  EXPECT_EQ(runner.max_running(), 1);
}

TEST_F(RipQueueTest, JobWithLimitOneRunsAlone) {
  hardware = 8;
  // With no environment limit, the limit comes from the hardware count and the job's weight.
  env.max_concurrent_jobs.reset();
  test::Gate gate;
  runner.behaviours["heavy"].gate = &gate;
  RipJob heavy = single("heavy", "f1");
  heavy.placed_width_in = 1e6F; // the weight of a huge image allows one job
  heavy.placed_height_in = 1e6F;
  ASSERT_TRUE(queue->start_rip_queue({heavy, single("light", "f2")}));
  runner.wait_started(1);
  EXPECT_EQ(queue->running().size(), 1U);
  // The running job's own limit of 1 keeps the light job waiting even though 8 hardware threads
  // would allow more.
  EXPECT_EQ(queue->running().begin()->second.concurrency_limit, 1U);
  gate.open();
  run_to_idle();
  EXPECT_EQ(runner.max_running(), 1);
  EXPECT_EQ(runner.started(), (std::vector<std::string>{"heavy", "light"}));
}

TEST_F(RipQueueTest, ConflictingJobWaitsAndALaterOneTakesItsPlace) {
  env.max_concurrent_jobs = "2";
  test::Gate gate;
  runner.behaviours["n1"].gate = &gate;
  runner.behaviours["n3"].gate = &gate;
  // n2 shares file f2 with n1; n3 shares nothing.
  ASSERT_TRUE(queue->start_rip_queue(
      {nest("n1", "N1", {"f1", "f2"}), nest("n2", "N2", {"f2", "f5"}), nest("n3", "N3", {"f9"})}));
  runner.wait_started(2);
  EXPECT_EQ(sorted(runner.started()), (std::vector<std::string>{"n1", "n3"}));
  // The queue is reordered so the non-conflicting n3 sits ahead of the blocked n2.
  EXPECT_EQ(queue->queue()[1].name, "n3");
  EXPECT_EQ(queue->queue()[2].name, "n2");
  gate.open();
  run_to_idle();
  EXPECT_EQ(runner.started().back(), "n2");
}

TEST_F(RipQueueTest, SameOutputOrSameNestNeverRunTogether) {
  test::Gate gate;
  runner.behaviours["first"].gate = &gate;
  RipJob first = single("first", "f1");
  RipJob same_output = single("second", "f2");
  same_output.output_path = first.output_path;
  RipJob same_nest = nest("third", "N1", {"f7"});
  RipJob nest_first = nest("fourth", "N1", {"f8"});
  runner.behaviours["fourth"].gate = &gate;
  // Only first and fourth can start: second writes to first's output path, and third shares nest
  // id N1 with fourth.
  ASSERT_TRUE(queue->start_rip_queue({first, nest_first, same_output, same_nest}));
  runner.wait_started(2);
  EXPECT_EQ(sorted(runner.started()), (std::vector<std::string>{"first", "fourth"}));
  gate.open();
  run_to_idle();
  EXPECT_EQ(runner.started().size(), 4U);
}

TEST_F(RipQueueTest, IdsCountOnAcrossRequestsAndFailureLetsTheQueueGoOn) {
  runner.behaviours["a"].end = End::fail;
  ASSERT_TRUE(queue->start_rip_queue({single("a", "f1"), single("b", "f2")}));
  run_to_idle();
  // The failed job does not stop b, and the request ends with errors.
  EXPECT_TRUE(pump->logged("[WARN] Continuing queue after failed job."));
  EXPECT_EQ(port.last_status(), "Queue finished with errors.");
  EXPECT_EQ(runner.started().size(), 2U);

  ASSERT_TRUE(queue->start_rip_queue({single("c", "f3")}));
  run_to_idle();
  EXPECT_EQ(port.last_status(), "All queued jobs finished.");
  // The job started in the new request is logged as #3, so ids continue across requests;
  // active=1/3 reflects the environment limit of three.
  EXPECT_TRUE(pump->logged("[INFO] RIP scheduler: starting job 1/1 #3, kind=single-file, "
                           "active=1/3, approx_device_pixels=5184000."));
}

TEST_F(RipQueueTest, CancelledJobStopsTheRequest) {
  env.max_concurrent_jobs = "1";
  runner.behaviours["a"].end = End::cancel;
  ASSERT_TRUE(queue->start_rip_queue({single("a", "f1"), single("b", "f2")}));
  run_to_idle();
  // After a cancel, b is never started.
  EXPECT_EQ(runner.started(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(port.last_status(), "Queue cancelled.");
}

TEST_F(RipQueueTest, ThreadThatCannotStartEndsTheRequestWithErrors) {
  thread_fails = true;
  // A thread that cannot start makes start_rip_queue return false, shows one message, and leaves
  // nothing running.
  EXPECT_FALSE(queue->start_rip_queue({single("a", "f1"), single("b", "f2")}));
  ASSERT_EQ(port.messages.size(), 1U);
  EXPECT_EQ(port.messages[0].text, "Cannot start RIP worker thread.");
  EXPECT_NE(std::find(port.statuses.begin(), port.statuses.end(), "Failed to start RIP thread."),
            port.statuses.end());
  EXPECT_EQ(port.last_status(), "Queue finished with errors.");
  EXPECT_TRUE(queue->running().empty());
}

TEST_F(RipQueueTest, DroppedHotFolderJobsCompleteTheRequestAtOnce) {
  hot_folder.invalid_names = {"a", "b"};
  // start_rip_queue returns false when the hot folder drops every job, yet the request still
  // completes at once and the hot folder is dispatched.
  EXPECT_FALSE(queue->start_rip_queue({single("a", "f1"), single("b", "f2")}));
  EXPECT_EQ(hot_folder.dropped, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(port.last_status(), "All queued jobs finished.");
  EXPECT_EQ(hot_folder.auto_dispatches, 1);
  EXPECT_TRUE(runner.started().empty());
}

TEST_F(RipQueueTest, LateProgressDoesNotBringTheRowBack) {
  ASSERT_TRUE(queue->start_rip_queue({single("a", "f1")}));
  run_to_idle();
  JobProgressUpdate late;
  // Id 1 is job a, the queue's first job; its row was removed on finish, and the late update must
  // not recreate it.
  late.job_id = 1;
  late.percent = 50;
  queue->on_job_progress_message(late);
  EXPECT_TRUE(queue->progress_rows().empty());
}

TEST_F(RipQueueTest, SuccessfulJobsCleanTheProjectUp) {
  project.add_file("f1", "/art/a.png", 2, 2);
  project.add_file("f2", "/art/b.png", 2, 2, 5);
  RipJob sheet = nest("n1", "N1", {});
  // f2 has 5 copies; two are placed and one is unplaced, so after success its copies fall to 5 - 2
  // = 3, while the single-file job removes f1.
  sheet.placed_instances = {{"f2_1", "f2"}, {"f2_2", "f2"}};
  sheet.unplaced_instances = {{"f2_3", "f2"}};
  ASSERT_TRUE(queue->start_rip_queue({single("a", "f1"), sheet}));
  run_to_idle();
  EXPECT_FALSE(project.find("f1"));
  ASSERT_TRUE(project.find("f2"));
  EXPECT_EQ(project.find("f2")->copies, 3);
  // Deferred hot folder work is applied once per successful job here.
  EXPECT_EQ(hot_folder.deferred_applied, 2);
}

TEST_F(RipQueueTest, ShutdownCancelsRunningJobsRemovesOutputsAndPostsNothing) {
  runner.behaviours["a"] = {End::until_cancelled, nullptr, true, {}, {}};
  runner.outputs_of = [](const RipJob &job) { return job_output_paths(job); };
  const RipJob job = single("a", "f1");
  ASSERT_TRUE(queue->start_rip_queue({job}));
  runner.wait_started(1);
  // Draining first means the zero-event check below covers only what happens after shutdown
  // starts.
  pump->drain();
  // shutting_down is set before the cancel, so the cancelled job posts no events and its output is
  // removed.
  state.shutting_down.store(true);
  queue->cancel_all_rip_jobs();
  queue->join_all_rip_threads();
  EXPECT_FALSE(std::filesystem::exists(job.output_path));
  EXPECT_EQ(state.events.size(), 0U);
}

} // namespace
} // namespace pelmo
