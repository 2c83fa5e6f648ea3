/*
 * Checks how the job builders turn project files and nests into rip jobs. Single files become
 * plain or repeated-copy sheet jobs depending on their copy count. Bad margins, widths and nest
 * metadata make the builders fail, and the error texts are compared word for word. Each test fills
 * the fake project, calls a builder with the shared settings and reads back the job or the error.
 */
#include "gui/queue/job_builders.h"

#include <gtest/gtest.h>

#include "queue_fixture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

struct BuildersTest : ::testing::Test {
  test::TempFolder folder;
  test::FakeProject project;
  RipSettings rip;
  JobSettings defaults;
  // SingleFileErrors edits defaults after this is built and still expects the builder to see the
  // new margins, so these settings follow the two members above.
  JobBuildSettings settings{rip, defaults};
};

TEST_F(BuildersTest, CopiesDecideBetweenSingleFileAndSyntheticSheet) {
  RipJob job;
  std::string error;
  // A copy count of zero behaves like one: both give a plain single-file job whose output sits
  // beside the source with a .prt extension.
  for (const std::int32_t copies : {0, 1}) {
    ASSERT_TRUE(build_single_file_job(project.add_file("f1", folder.file("a.png"), 2, 3, copies),
                                      settings, job, error))
        << error;
    EXPECT_EQ(job.kind, RipJobKind::single_file);
    EXPECT_EQ(job.output_path, folder.file("a.prt"));
    EXPECT_EQ(job.source_entry_id, "f1");
  }
  FileFacts tall = project.add_file("f2", folder.file("t.png"), 2, 500); // beyond max length
  // An oversize length is not rejected here, and the placed height keeps the full 500 in.
  ASSERT_TRUE(build_single_file_job(tall, settings, job, error));
  EXPECT_FLOAT_EQ(job.placed_height_in, 500);

  // Two copies switch to a synthetic sheet: the name gains " x2", the output base drops the
  // extension, and one placed instance exists per copy.
  ASSERT_TRUE(build_single_file_job(project.add_file("f3", folder.file("b.png"), 2, 3, 2), settings,
                                    job, error));
  EXPECT_EQ(job.kind, RipJobKind::synthetic_sheet);
  EXPECT_EQ(job.name, "b.png x2");
  EXPECT_EQ(job.sheet_output_base, folder.file("b"));
  EXPECT_EQ(job.placed_instances.size(), 2U);
  // A default-constructed RipSettings is expected to carry this print mode.
  EXPECT_EQ(job.rip_settings.print_mode_id, "720x1800_6pass");
}

TEST_F(BuildersTest, SingleFileErrors) {
  RipJob job;
  std::string error;
  // Left and right margins of 12 and 11 in together leave no width, so the first check fails
  // before any file size is looked at.
  defaults.sheet_margin_left_in = 12;
  defaults.sheet_margin_right_in = 11;
  EXPECT_FALSE(build_single_file_job(project.add_file("f1", folder.file("a.png"), 2, 3), settings,
                                     job, error));
  EXPECT_EQ(error, "Job settings margins leave no printable sheet width.");
  defaults.sheet_margin_right_in = 0;
  // With the right margin cleared, the message reports 11 in of printable width, and even 0.0002
  // in over that is refused.
  EXPECT_FALSE(build_single_file_job(project.add_file("f2", folder.file("a.png"), 11.0002F, 3),
                                     settings, job, error));
  EXPECT_EQ(error, "File 'a.png' is wider than printable sheet area (11.000200 > 11.000000).");
}

TEST_F(BuildersTest, NestErrorsNameTheirMembers) {
  NestFacts nest;
  nest.id = "n1";
  nest.name = "Nest 1";
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "f" + std::to_string(i);
    // The fake adds files ready, so each is marked not ready here to trigger the loading error.
    project.add_file(id, folder.file(id + ".png"), 1, 1).metadata_ready = false;
    nest.member_ids.push_back(id);
  }
  RipJob job;
  std::string error;
  EXPECT_FALSE(build_nest_job(nest, project, settings, job, error));
  // Only the first three member names are listed, and the remaining two are summed up as "+2
  // more".
  EXPECT_EQ(error, "Nest 'Nest 1' is still loading metadata: f1.png, f2.png, f3.png +2 more.");

  for (FileFacts &file : project.files) {
    file.metadata_ready = true;
  }
  // A zero width counts as invalid size metadata and names only the offending member.
  project.files[1].width_in = 0;
  EXPECT_FALSE(build_nest_job(nest, project, settings, job, error));
  EXPECT_EQ(error, "Nest 'Nest 1' has invalid size metadata: f2.png.");

  project.files[1].width_in = 1;
  EXPECT_FALSE(build_nest_job(nest, project, settings, job, error));
  // With valid metadata but a layout with no sheets, the nest is reported as empty.
  EXPECT_EQ(error, "Nest 'Nest 1' is empty.");

  nest.layout.sheets.resize(1);
  nest.layout.sheets[0].placements.push_back({"f1", "f1", "", 0, 0, 1, 1, false});
  // This unplaced entry has an empty source id, yet the job lists it with source "f2", taken from
  // the part of the instance id before the underscore.
  nest.layout.unplaced.push_back({"f2_3", "", "", 1, 1, "too wide"});
  ASSERT_TRUE(build_nest_job(nest, project, settings, job, error)) << error;
  EXPECT_EQ(job.kind, RipJobKind::nest);
  // The space in the nest name becomes an underscore in the output base.
  EXPECT_EQ(job.sheet_output_base, folder.file("Nest_1"));
  EXPECT_EQ(job.unplaced_instances, (std::vector<InstanceRef>{{"f2_3", "f2"}}));
}

} // namespace
} // namespace pelmo
