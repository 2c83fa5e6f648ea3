/*
 * Tests plan_output_collisions, which rewrites the output paths in a batch of job plans so that no
 * two jobs claim the same file and no job lands on a file already on disk. It reports this through
 * deconflict_applied and target_existed. Paths are compared through output_collision_key, which
 * ignores case, dot segments and relative form. Single-file jobs get numbered variants of their
 * name, and sheet jobs get a new base covering every sheet file they write. The naming helpers are
 * checked directly, as is the switch to automatic names once the numbered variants run out.
 */
#include "jobs/output_collisions.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace pelmo {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

JobOutputPlan single(const std::string &path) {
  JobOutputPlan plan;
  plan.is_single_file = true;
  plan.output_path = path;
  return plan;
}

// count is the number of sheet files the job writes from base, each ending in ext.
JobOutputPlan sheets(const std::string &base, std::uint64_t count, const std::string &ext) {
  JobOutputPlan plan;
  plan.is_single_file = false;
  plan.base_path = base;
  plan.sheet_count = count;
  plan.extension = ext;
  return plan;
}

// Each test gets its own temporary folder. at gives a path inside it, and touch creates a file
// there so it counts as taken on disk.
class OutputCollisions : public ::testing::Test {
protected:
  std::string at(const std::string &name) const { return temp_.file(name); }
  void touch(const std::string &name) const { temp_.write_file(name, "old"); }

  test::TempFolder temp_;
};

TEST_F(OutputCollisions, NumbersLaterJobsOfTheBatchThatWantTheSameFile) {
  // Batch order decides who keeps the name: the first plan keeps it, the later ones get _2 and _3.
  // Nothing exists on disk, so target_existed stays false.
  std::vector<JobOutputPlan> plans{single(at("logo.prt")), single(at("logo.prt")),
                                   single(at("logo.prt"))};
  plan_output_collisions(plans);
  EXPECT_EQ(plans[0].output_path, at("logo.prt"));
  EXPECT_FALSE(plans[0].deconflict_applied);
  EXPECT_EQ(plans[1].output_path, at("logo_2.prt"));
  EXPECT_EQ(plans[2].output_path, at("logo_3.prt"));
  for (std::size_t i = 1; i < plans.size(); ++i) {
    EXPECT_TRUE(plans[i].deconflict_applied);
    EXPECT_FALSE(plans[i].target_existed);
  }
}

TEST_F(OutputCollisions, SkipsFilesThatExistOnDisk) {
  // logo.prt and logo_2.prt are taken, so the first free variant is logo_3.prt. target_existed is
  // set because the wanted file itself existed.
  touch("logo.prt");
  touch("logo_2.prt");
  std::vector<JobOutputPlan> plans{single(at("logo.prt")), single(at("free.prt"))};
  plans[1].deconflict_applied = true; // stale output flags are reset
  plans[1].target_existed = true;
  plan_output_collisions(plans);
  EXPECT_EQ(plans[0].output_path, at("logo_3.prt"));
  EXPECT_TRUE(plans[0].deconflict_applied);
  EXPECT_TRUE(plans[0].target_existed);
  EXPECT_EQ(plans[1].output_path, at("free.prt"));
  EXPECT_FALSE(plans[1].deconflict_applied);
  EXPECT_FALSE(plans[1].target_existed);
}

TEST_F(OutputCollisions, ComparesPathsIgnoringCaseDotsAndRelativeForm) {
  const auto cwd = std::filesystem::current_path();
  // The first three spellings share one key, so the second and third are numbered while keeping
  // their own spelling. rel.prt and cwd/x/../REL.prt also meet, so the later, absolute one becomes
  // REL_2.prt.
  std::vector<JobOutputPlan> plans{single(at("OUT/Logo.PRT")), single(at("out/./logo.prt")),
                                   single(at("out/sub/../LOGO.prt")), single("rel.prt"),
                                   single((cwd / "x/../REL.prt").string())};
  plan_output_collisions(plans);
  EXPECT_EQ(plans[1].output_path, at("out/./logo_2.prt"));
  EXPECT_EQ(plans[2].output_path, at("out/sub/../LOGO_3.prt"));
  EXPECT_EQ(plans[3].output_path, "rel.prt");
  EXPECT_EQ(plans[4].output_path, (cwd / "x/../REL_2.prt").string());
  // The key lowercases, collapses the doubled slash and drops the "." segment.
  EXPECT_EQ(output_collision_key("/A//b/./C.prt"), "/a/b/c.prt");
}

TEST_F(OutputCollisions, GivesASheetJobANewBaseWhenAnyOfItsFilesIsTaken) {
  // nest with 2 sheets writes nest_S1.prt and nest_S2.prt. Only S2 exists, and that is enough to
  // move the whole base to nest_2.
  touch("nest_S2.prt");
  std::vector<JobOutputPlan> plans{sheets(at("nest"), 2, ".prt"), sheets(at("one"), 1, ""),
                                   single(at("one.prt"))};
  plan_output_collisions(plans);
  EXPECT_EQ(plans[0].base_path, at("nest_2"));
  EXPECT_THAT(planned_output_paths(plans[0]),
              ElementsAre(at("nest_2_S1.prt"), at("nest_2_S2.prt")));
  EXPECT_TRUE(plans[0].deconflict_applied);
  EXPECT_TRUE(plans[0].target_existed);
  // A one-sheet job writes its base plus extension with no _S suffix, so one.prt here clashes with
  // the later single-file plan, which becomes one_2.prt.
  EXPECT_THAT(planned_output_paths(plans[1]), ElementsAre(at("one.prt")));
  EXPECT_EQ(plans[1].extension, ""); // rows keep their own fields
  EXPECT_EQ(plans[2].output_path, at("one_2.prt"));
}

// The runner drops a device extension of the base before naming its files; the planner must
// look at those very files, or an existing one would be overwritten.
TEST_F(OutputCollisions, ChecksTheFilesTheSheetRunnerActuallyWrites) {
  touch("nest.prt");
  touch("job_S1.prn");
  // nest.prt with one sheet writes nest.prt itself, which exists. job.PRN writes job_S1.prn, so
  // the extension is matched regardless of case. Each new base appends _2 to the full base,
  // extension included.
  std::vector<JobOutputPlan> plans{sheets(at("nest.prt"), 1, ".prt"),
                                   sheets(at("job.PRN"), 2, ".prn")};
  plan_output_collisions(plans);
  EXPECT_EQ(plans[0].base_path, at("nest.prt_2"));
  EXPECT_THAT(planned_output_paths(plans[0]), ElementsAre(at("nest.prt_2.prt")));
  EXPECT_TRUE(plans[0].target_existed);
  EXPECT_EQ(plans[1].base_path, at("job.PRN_2"));
  EXPECT_THAT(planned_output_paths(plans[1]),
              ElementsAre(at("job.PRN_2_S1.prn"), at("job.PRN_2_S2.prn")));
  EXPECT_TRUE(plans[1].target_existed);
}

TEST_F(OutputCollisions, KeepsBareNamesAndAcceptsRowsWithoutFiles) {
  // Empty paths stay empty, are not flagged, and do not clash with each other. A bare name with no
  // folder is numbered in place.
  std::vector<JobOutputPlan> plans{single(""), single("zz_planner_logo.prt"),
                                   single("zz_planner_logo.prt"), single("")};
  plan_output_collisions(plans);
  EXPECT_EQ(plans[0].output_path, "");
  EXPECT_FALSE(plans[0].deconflict_applied);
  EXPECT_EQ(plans[2].output_path, "zz_planner_logo_2.prt");
  EXPECT_EQ(plans[3].output_path, "");
  EXPECT_FALSE(plans[3].deconflict_applied);
}

TEST_F(OutputCollisions, NamesVariantsFromTheWantedName) {
  // The number goes before the extension. A name that is only an extension gets the number at the
  // end, and an empty file name becomes job_2. Base variants always append to the whole base.
  EXPECT_EQ(numbered_file_variant("/o/logo.prt", 7), "/o/logo_7.prt");
  EXPECT_EQ(numbered_file_variant("logo.prt", 2), "logo_2.prt");
  EXPECT_EQ(numbered_file_variant("/o/.prt", 2), "/o/.prt_2");
  EXPECT_EQ(numbered_file_variant("/o/", 2), "/o/job_2");
  EXPECT_EQ(numbered_base_variant("/o/a.b", 3), "/o/a.b_3");
  EXPECT_EQ(numbered_base_variant("nest", 3), "nest_3");
  EXPECT_EQ(auto_file_variant("/o/logo.prt", "auto_5_1"), "/o/logo_auto_5_1.prt");
  EXPECT_EQ(auto_base_variant("/o/nest", "auto_5_1"), "/o/nest_auto_5_1");
  EXPECT_THAT(auto_output_name(4), MatchesRegex("auto_[0-9]+_4"));
}

TEST_F(OutputCollisions, TurnsToAutomaticNamesAfterTheLastNumber) {
  std::vector<JobOutputPlan> plans{single(at("x.prt"))};
  // Claims x.prt and every numbered variant from x_2 to x_100000 before asking for x.prt again.
  for (int n = 2; n <= 100000; ++n) {
    plans.push_back(single(at("x_" + std::to_string(n) + ".prt")));
  }
  plans.push_back(single(at("x.prt")));
  plans.push_back(sheets(at("x"), 1, ".prt"));
  plan_output_collisions(plans);
  const auto &file = plans[plans.size() - 2];
  EXPECT_THAT(file.output_path, MatchesRegex(".*/x_auto_[0-9]+_1\\.prt"));
  EXPECT_TRUE(file.deconflict_applied);
  EXPECT_FALSE(file.target_existed);
  // The sheet base "x" writes x.prt, x_2.prt and so on: all taken as well.
  EXPECT_THAT(plans.back().base_path, MatchesRegex(".*/x_auto_[0-9]+_1"));
}

} // namespace
} // namespace pelmo
