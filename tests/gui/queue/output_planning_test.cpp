/*
 * Checks the output planning helpers. These give the device file paths a job will write, a rough
 * pixel count for sizing, and the source and nest keys used to dispatch a job. They also number
 * clashing output paths across a batch and against the disk, tell output-folder errors apart from
 * others, and remove partial files. Small helpers build single-file and sheet jobs with only the
 * fields these functions read.
 */
#include "gui/queue/output_planning.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "gui/queue/job_admission.h"
#include "queue_fixture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Leaves the job kind at its default, which the tests treat as a single-file job.
RipJob single_to(const std::string &path) {
  RipJob job;
  job.name = "a.png";
  job.output_path = path;
  return job;
}

// Only the kind, base, sheet count and print head are set, since the output naming depends on just
// these.
RipJob sheets_to(const std::string &base, std::size_t sheets, PrintHead head) {
  RipJob job;
  job.kind = RipJobKind::nest;
  job.sheet_output_base = base;
  job.sheets.resize(sheets);
  job.job_settings.print_head = head;
  return job;
}

// Several sheets get _S1, _S2 and so on, while one sheet, or none, uses the bare base. The head
// picks the extension: .prt for i3200 and .prn for i1600.
TEST(JobOutputPaths, SheetFilesFollowTheRunnersNaming) {
  EXPECT_EQ(job_output_paths(sheets_to("/out/nest", 3, PrintHead::i3200)),
            (std::vector<std::string>{"/out/nest_S1.prt", "/out/nest_S2.prt", "/out/nest_S3.prt"}));
  EXPECT_EQ(job_output_paths(sheets_to("/out/nest", 1, PrintHead::i1600)),
            (std::vector<std::string>{"/out/nest.prn"}));
  EXPECT_EQ(job_output_paths(sheets_to("/out/nest", 0, PrintHead::i3200)),
            (std::vector<std::string>{"/out/nest.prt"}));
  // An empty base or an empty single-file path yields no paths at all rather than a bare
  // extension.
  EXPECT_TRUE(job_output_paths(sheets_to("", 2, PrintHead::i3200)).empty());
  EXPECT_TRUE(job_output_paths(single_to("")).empty());
}

TEST(ApproxDevicePixels, FallsBackToTheEntryAndNeverConvertsOutOfRange) {
  test::FakeProject project;
  // The edited width of 1 in replaces the stored 2 in, which is where the 1 x 3 in below comes
  // from.
  project.add_file("f1", "/art/a.png", 2, 3).edited_width_in = 1;
  RipJob job = single_to("/out/a.prt");
  job.source_entry_id = "f1";
  EXPECT_EQ(approx_device_pixels(job, &project), 720ULL * 1800 * 3); // 1 x 3 in
  job.source_entry_id = "gone";
  // When the source entry is gone and no placed size is set, the estimate is 0.
  EXPECT_EQ(approx_device_pixels(job, &project), 0U);

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float w, h;
    std::uint64_t expected;
  };
  // Infinity and products past the range of uint64 saturate at the maximum. NaN and negative
  // infinity give 0.
  for (const Case c : {Case{inf, 2, UINT64_MAX}, Case{nan, 2, 0}, Case{3e38F, 3e38F, UINT64_MAX},
                       Case{-inf, 2, 0}}) {
    job.placed_width_in = c.w;
    job.placed_height_in = c.h;
    EXPECT_EQ(approx_device_pixels(job, nullptr), c.expected) << c.w << " x " << c.h;
  }

  RipJob sheet = sheets_to("/out/n", 2, PrintHead::i3200);
  sheet.sheet_width_in = 10;
  sheet.sheets[0].used_length_in = 4;
  sheet.sheets[1].used_length_in = nan;
  sheet.sheets[1].placements.push_back({"f1_1", "f1", "", 0, 5, 1, 1, false}); // ends at 6 in
  // Worked numbers: sheet 0 is 4 in long. Sheet 1 has a NaN length, so it falls back to its
  // placement extent of 5 + 1 = 6 in. That makes 10 in wide times 10 in long, or 100 square inches
  // at 720 x 1800 pixels each.
  EXPECT_EQ(approx_device_pixels(sheet, nullptr), 720ULL * 1800 * 100);
}

TEST(JobDispatchKeys, SortedDistinctSourcesAndNestId) {
  RipJob job = sheets_to("/out/n", 1, PrintHead::i3200);
  job.entry_id = "n1";
  job.placed_instances = {{"f9_1", "f9"}, {"f10_1", "f10"}, {"f9_2", "f9"}};
  JobDispatchKeys keys = job_dispatch_keys(job);
  // Sources are deduplicated and sorted as strings, so "f10" comes before "f9".
  EXPECT_EQ(keys.entry_ids, (std::vector<std::string>{"f10", "f9"}));
  EXPECT_EQ(keys.nest_id, "n1");
  job.placed_instances.clear();
  // With no placed instances, the sheet placements are read instead, and the empty source is taken
  // from the id prefix "f4".
  job.sheets[0].placements.push_back({"f4_2", "", "", 0, 0, 1, 1, false});
  keys = job_dispatch_keys(job);
  EXPECT_EQ(keys.entry_ids, (std::vector<std::string>{"f4"}));
  job.kind = RipJobKind::synthetic_sheet;
  // Only nest jobs carry a nest id, and a synthetic sheet gets an empty one.
  EXPECT_TRUE(job_dispatch_keys(job).nest_id.empty());
}

TEST(PlanJobOutputs, ClashesWithTheBatchAndWithTheDiskAreNumbered) {
  test::TempFolder folder;
  std::vector<RipJob> none;
  std::string error;
  EXPECT_TRUE(plan_job_outputs(none, error));

  const std::string taken = folder.write_file("b.prt", "old");
  std::vector<RipJob> jobs{single_to(folder.file("a.prt")), single_to(folder.file("a.prt")),
                           single_to(taken)};
  std::vector<JobOutputPlan> plan;
  // The null arguments stand for the optional inputs, and only the plan out-parameter is asked
  // for. It holds one entry per job.
  ASSERT_TRUE(plan_job_outputs(jobs, error, nullptr, nullptr, &plan));
  ASSERT_EQ(plan.size(), 3U);
  EXPECT_EQ(jobs[0].output_path, folder.file("a.prt"));
  EXPECT_NE(jobs[1].output_path, folder.file("a.prt"));
  // The second a.prt clashes only with the batch, so it is renamed even though nothing existed on
  // disk.
  EXPECT_TRUE(plan[1].deconflict_applied);
  EXPECT_FALSE(plan[1].target_existed);
  EXPECT_NE(jobs[2].output_path, taken);
  // b.prt was written beforehand, so its job is renamed and the plan records that the target
  // existed.
  EXPECT_TRUE(plan[2].deconflict_applied && plan[2].target_existed);
}

TEST(PlanJobOutputs, IncompleteJobsAreInternalErrorsAndKeepTheirPaths) {
  std::string error;
  std::vector<RipJob> jobs{single_to("/out/a.prt"), single_to("")};
  // A bad job anywhere in the batch fails the whole plan, and the error names the kind of path
  // that is missing.
  EXPECT_FALSE(plan_job_outputs(jobs, error));
  EXPECT_EQ(error, "Internal error: single-file job has empty output path.");
  jobs = {sheets_to("", 1, PrintHead::i3200)};
  EXPECT_FALSE(plan_job_outputs(jobs, error));
  EXPECT_EQ(error, "Internal error: sheet job has empty output base path.");
}

TEST(IsOutputPolicyError, RecognisesTheOutputFolderTexts) {
  // Matching ignores case and catches texts about the output folder or output path, while other
  // setup errors and the empty string are not counted.
  EXPECT_TRUE(is_output_policy_error("Cannot create custom output folder: /x"));
  EXPECT_TRUE(is_output_policy_error("THE OUTPUT FOLDER IS GONE"));
  EXPECT_TRUE(is_output_policy_error("bad output path"));
  EXPECT_FALSE(is_output_policy_error("Sheet margins leave no printable width."));
  EXPECT_FALSE(is_output_policy_error(""));
}

TEST(RemovePartialOutputs, NothingWrittenWhenNoFileExists) {
  UiEventQueue events;
  std::atomic<bool> closing{false};
  // None of the three sheet files exists, so nothing is removed and no log line is posted.
  remove_partial_outputs(sheets_to("/nonexistent/dir/n", 3, PrintHead::i3200),
                         UiPoster{&events, &closing});
  EXPECT_EQ(events.size(), 0U);
}

} // namespace
} // namespace pelmo
