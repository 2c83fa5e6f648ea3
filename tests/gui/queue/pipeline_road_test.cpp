/*
 * Runs a whole batch end to end. A nest and a single file are built into jobs, their outputs are
 * planned, and the real pipeline runner rips them through a RipQueue while an event pump feeds the
 * queue its progress and finish notices. The test then checks that every planned device file
 * exists and that cleanup removed or reduced each source entry according to what was printed.
 */
#include "gui/queue/pipeline_job_runner.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "gui/queue/job_admission.h"
#include "gui/queue/job_builders.h"
#include "gui/queue/output_planning.h"
#include "gui/queue/rip_queue.h"
#include "jobs/rip_fixture.h"
#include "queue_fixture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Built, planned and ripped through the sheet pipeline's runners, then cleaned up.
TEST(PipelineRoad, DeviceFilesExistAndCopyCountsFollowWhatWasPrinted) {
  // Points settings at a temporary home, and the mask cache the pipeline needs is written under
  // it.
  test::ScopedSettingsHome home;
  test::write_random_mask_cache((fs::path(home.settings_dir()) / "bn_cache").string());
  test::TempFolder folder;
  // Each image is 30 x 15 pixels at 300 dpi, which is 0.1 x 0.05 in, matching the sizes given to
  // add_file below.
  const auto art = [&](const std::string &name) {
    const std::string path = folder.file(name);
    test::write_cmyk_tiff(path, 30, 15, 300.0F, [](std::uint32_t, std::uint32_t) {
      return test::CmykPixel{0, 255, 0, 0};
    });
    return path;
  };
  test::FakeProject project;
  project.add_file("a", art("a.tif"), 0.1F, 0.05F, 3);
  project.add_file("b", art("b.tif"), 0.1F, 0.05F, 5);
  // c has 2 copies, so it becomes a repeated-copy sheet job rather than a plain single file.
  project.add_file("c", art("c.tif"), 0.1F, 0.05F, 2);

  // Nest: all three copies of a, two of b placed, the other three of b unplaced.
  NestFacts nest;
  nest.id = "n1";
  nest.name = "Nest 1";
  nest.member_ids = {"a", "b"};
  SheetLayout sheet;
  int slot = 0;
  for (const auto &[source, copy] :
       std::vector<std::pair<std::string, int>>{{"a", 1}, {"a", 2}, {"a", 3}, {"b", 1}, {"b", 2}}) {
    NestingLayout::Placement placement;
    placement.id = source + "_" + std::to_string(copy);
    placement.source_id = source;
    placement.path = project.find(source)->path;
    // Placements start 0.2 in apart and are 0.1 in wide, so the five never overlap on the sheet.
    placement.x_in = 0.2F * static_cast<float>(slot++);
    placement.width_in = 0.1F;
    placement.height_in = 0.05F;
    sheet.placements.push_back(placement);
  }
  sheet.used_length_in = 0.05F;
  nest.layout.sheets = {sheet};
  for (int copy = 3; copy <= 5; ++copy) {
    nest.layout.unplaced.push_back({"b_" + std::to_string(copy), "b", "", 0.1F, 0.05F, "full"});
  }
  project.nests.push_back(nest);

  ShellState state;
  JobBuildSettings settings{state.rip_settings, state.job_settings};
  std::vector<RipJob> jobs(2);
  std::string error;
  ASSERT_TRUE(build_nest_job(nest, project, settings, jobs[0], error)) << error;
  ASSERT_TRUE(build_single_file_job(*project.file("c"), settings, jobs[1], error)) << error;
  // Planning may rename output paths, so the list of expected outputs is collected only after it.
  ASSERT_TRUE(plan_job_outputs(jobs, error)) << error;
  std::vector<std::string> outputs;
  for (const RipJob &job : jobs) {
    for (const std::string &path : job_output_paths(job)) {
      outputs.push_back(path);
    }
  }

  test::QueuePort port;
  test::RecordingHotFolder hot_folder;
  PipelineJobRunner runner;
  RipQueue queue(RipQueueEnvironment{state, port, project, hot_folder, runner});
  test::EventPump pump(state.events);
  ASSERT_TRUE(queue.start_rip_queue(jobs));
  // Finished and progress notices reach the queue only through this handler, and the queue stops
  // being active once the last job's notice has been handled.
  pump.run_until([&] { return !queue.active(); },
                 [&](UiEvent &event) {
                   if (auto *notice = dynamic_cast<JobFinishedNotice *>(event.payload.get())) {
                     queue.on_job_finished_message(*notice);
                   } else if (auto *update =
                                  dynamic_cast<JobProgressUpdate *>(event.payload.get())) {
                     queue.on_job_progress_message(*update);
                   }
                 });

  EXPECT_EQ(port.last_status(), "All queued jobs finished.") << ::testing::PrintToString(pump.log);
  // One nest sheet and one repeated-copy sheet give exactly one device file each.
  ASSERT_EQ(outputs.size(), 2U);
  for (const std::string &path : outputs) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  EXPECT_FALSE(project.find("a"));
  ASSERT_TRUE(project.find("b"));
  // b had 5 copies and 2 were printed, so 3 remain.
  EXPECT_EQ(project.find("b")->copies, 3);
  EXPECT_FALSE(project.find("c")); // both copies fit the repeated-copies sheet
  EXPECT_TRUE(pump.logged("[OK] Nest 'Nest 1': printed 5, left 3 unplaced."));
}

} // namespace
} // namespace pelmo
