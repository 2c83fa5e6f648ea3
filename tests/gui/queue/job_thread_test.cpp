/*
 * Checks run_rip_job, which runs one job on the calling thread against a fake runner. It logs a
 * header, forwards progress, removes partial outputs on failure or shutdown, and posts a finished
 * notice. The fixture builds a sheet job input and the shared state: the poster with its shutdown
 * flag, a global cancel flag and the runner. drain() then sorts the posted events into log lines,
 * progress updates and finished notices for the checks.
 */
#include "gui/queue/job_thread.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "gui/queue/job_admission.h"
#include "gui/shell/main_window.h"
#include "queue_fixture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using End = test::FakeBehaviour::End;

struct JobThreadTest : ::testing::Test {
  UiEventQueue events;
  std::atomic<bool> shutting_down{false};
  std::atomic<bool> cancel_all{false};
  test::FakeRunner runner;
  test::TempFolder folder;

  // The returned shared state points at fixture members, so the fixture must outlive any run that
  // uses it.
  JobThreadShared shared() { return {UiPoster{&events, &shutting_down}, &cancel_all, &runner}; }

  // The position is stored from zero, and the header shows it as one more, so position 1 of 5 logs
  // as "2/5".
  JobThreadInput sheet_input(const std::string &name, std::size_t sheets) {
    JobThreadInput input;
    input.job.id = 9;
    input.job.kind = RipJobKind::nest;
    input.job.name = name;
    input.job.sheets.resize(sheets);
    input.job.sheet_output_base = folder.file("nest");
    input.position = 1;
    input.queue_size = 5;
    input.is_sheet = true;
    // These keys come back on progress updates, and the nest id is compared there.
    input.keys.entry_ids = {"f1"};
    input.keys.nest_id = "n1";
    // A fresh per-job cancel flag, left false. Cancellation in these tests comes from the runner's
    // behaviour or from shutdown.
    input.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    return input;
  }

  struct Drained {
    std::vector<std::string> lines;
    std::vector<JobProgressUpdate> progress;
    std::vector<JobFinishedNotice> finished;
  };
  // Events of any other payload type are dropped without being recorded.
  Drained drain() {
    Drained out;
    events.drain([&](UiEvent &event) {
      if (auto *text = dynamic_cast<TextPayload *>(event.payload.get())) {
        out.lines.push_back(text->text);
      } else if (auto *update = dynamic_cast<JobProgressUpdate *>(event.payload.get())) {
        out.progress.push_back(*update);
      } else if (auto *notice = dynamic_cast<JobFinishedNotice *>(event.payload.get())) {
        out.finished.push_back(*notice);
      }
    });
    return out;
  }
};

TEST_F(JobThreadTest, SheetJobWithoutFilesSucceedsWithHeaderAndRestoresPrefix) {
  // The job sets its own log prefix while it runs, and it must put back whatever prefix the caller
  // had.
  log_line_prefix() = "outer ";
  run_rip_job(sheet_input("Nest 1", 2), shared());
  EXPECT_EQ(log_line_prefix(), "outer ");
  const Drained out = drain();
  ASSERT_GE(out.lines.size(), 2U);
  EXPECT_EQ(out.lines[0], "=== PELMO RIP Job 2/5 #9 ===");
  EXPECT_EQ(out.lines[1], "[job 2/5 #9] Type: nest");
  // The fake runner returns no sheet paths by default, and in that case no "[OK] Done:" line may
  // be logged even though the job succeeds.
  for (const std::string &line : out.lines) {
    EXPECT_EQ(line.find("[OK] Done:"), std::string::npos) << line;
  }
  ASSERT_EQ(out.finished.size(), 1U);
  EXPECT_EQ(out.finished[0].job_id, 9U);
  EXPECT_EQ(out.finished[0].status, JobStatus::succeeded);
  EXPECT_TRUE(out.finished[0].is_sheet);
}

TEST_F(JobThreadTest, ProgressLogsTheWholeRawPercentAndPostsItClamped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Six raw percents: ordinary, above 100, NaN, negative infinity, huge and negative.
  runner.behaviours["Nest 1"].progress = {99.9F, 250.0F, nan, -inf, 1e30F, -7.5F};
  run_rip_job(sheet_input("Nest 1", 1), shared());
  const Drained out = drain();
  std::vector<std::string> percent_lines;
  for (const std::string &line : out.lines) {
    if (line.find("strip") != std::string::npos) {
      percent_lines.push_back(line);
    }
  }
  // The logged value is the raw percent cut toward zero: 99.9 gives 99 and -7.5 gives -7. NaN and
  // negative infinity give 0, and 1e30 saturates at the int maximum.
  EXPECT_EQ(percent_lines, (std::vector<std::string>{
                               "[job 2/5 #9] [99%] strip", "[job 2/5 #9] [250%] strip",
                               "[job 2/5 #9] [0%] strip", "[job 2/5 #9] [0%] strip",
                               "[job 2/5 #9] [2147483647%] strip", "[job 2/5 #9] [-7%] strip"}));
  ASSERT_EQ(out.progress.size(), 6U);
  // Posted values are clamped to 0..100, with NaN taken as 0 and the fraction of 99.9 kept.
  const float expected[] = {99.9F, 100.0F, 0.0F, 0.0F, 100.0F, 0.0F};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(out.progress[i].percent, expected[i]) << i;
    EXPECT_EQ(out.progress[i].nest_id, "n1");
  }
}

TEST_F(JobThreadTest, FailuresRemovePartialOutputsAndReportTheirStatus) {
  struct Case {
    End end;
    std::string line;
    JobStatus status;
  };
  for (const Case &c :
       {Case{End::fail, "[job 2/5 #9] [FAIL] boom", JobStatus::failed},
        Case{End::fail_unknown, "[job 2/5 #9] [FAIL] unknown error", JobStatus::failed},
        Case{End::cancel, "[job 2/5 #9] [CANCEL] RIP cancelled for current job.",
             JobStatus::cancelled}}) {
    runner.behaviours["Nest 1"].end = c.end;
    runner.behaviours["Nest 1"].write_outputs = true;
    // Lets the fake write every planned output first, so there is something for the job to remove.
    runner.outputs_of = [](const RipJob &job) { return job_output_paths(job); };
    run_rip_job(sheet_input("Nest 1", 2), shared());
    const Drained out = drain();
    EXPECT_NE(std::find(out.lines.begin(), out.lines.end(), c.line), out.lines.end()) << c.line;
    // Two sheets mean _S1 and _S2 outputs. The removal line is checked for the second, and the
    // first must be gone from disk.
    EXPECT_NE(std::find(out.lines.begin(), out.lines.end(),
                        "[INFO] Removed partial output: " + folder.file("nest_S2.prt")),
              out.lines.end());
    EXPECT_FALSE(std::filesystem::exists(folder.file("nest_S1.prt")));
    ASSERT_EQ(out.finished.size(), 1U);
    EXPECT_EQ(out.finished[0].status, c.status);
  }
}

TEST_F(JobThreadTest, JobEndingDuringShutdownRemovesOutputsAndPostsNothing) {
  test::Gate gate;
  // The fields are end, gate, write_outputs and empty progress and sheet paths. After the gate
  // opens, the fake spins until its callbacks report cancellation, so join returning shows that
  // setting shutting_down turns that check true.
  runner.behaviours["Nest 1"] = {test::FakeBehaviour::End::until_cancelled, &gate, true, {}, {}};
  runner.outputs_of = [](const RipJob &job) { return job_output_paths(job); };
  std::thread thread([&] { run_rip_job(sheet_input("Nest 1", 1), shared()); });
  runner.wait_started(1);
  // Clears the header lines already posted, so the size check below counts only events sent after
  // shutdown began.
  drain();
  shutting_down.store(true);
  gate.open();
  thread.join();
  // A one-sheet job writes a single unsuffixed nest.prt, and it must be deleted.
  EXPECT_FALSE(std::filesystem::exists(folder.file("nest.prt")));
  EXPECT_EQ(events.size(), 0U);
}

} // namespace
} // namespace pelmo
