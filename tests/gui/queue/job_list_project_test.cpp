/*
 * Checks JobListProject's nest and hot-folder bookkeeping over the list harness's project, list
 * and window. Adding a nest for a batch makes it current, moving files into it takes them out of
 * every other nest, and ids it does not know are ignored. A hot-folder origin is stored per entry
 * and registers its normalized source path as in the project until the entry is removed.
 */
#include <gtest/gtest.h>

#include "../shell/job_list_fixture.h"
#include "gui/queue/job_list_project.h"

namespace pelmo {
namespace {

TEST(JobListProject, HotFolderNestsTakeFilesOutOfEveryOtherNest) {
  test::ListHarness h;
  JobListProject project(h.project, h.list, h.port);
  const std::vector<std::string> ids = h.add_ready(3);
  const std::string first = h.make_nest({ids[0], ids[1]});

  // The new nest gets the given name and becomes the current nest.
  const std::string archive = project.add_nest_with_files("batch.zip");
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(project.current_nest_id(), archive);
  EXPECT_EQ(project.nest(archive)->name, "batch.zip");

  // The unknown id "missing" is dropped without error, and ids[1] leaves the first nest as it
  // joins the new one.
  project.move_files_to_nest(archive, {ids[1], ids[2], "missing"});
  EXPECT_EQ(project.nest(first)->member_ids, std::vector<std::string>{ids[0]});
  EXPECT_EQ(project.nest(archive)->member_ids, (std::vector<std::string>{ids[1], ids[2]}));
  // Moving into a nest that does not exist changes nothing.
  project.move_files_to_nest("no such nest", {ids[0]});
  EXPECT_EQ(project.nest(first)->member_ids, std::vector<std::string>{ids[0]});
}

TEST(JobListProject, AnOriginIsKeptOnTheEntryAndCountsItsSourceAsInTheProject) {
  test::ListHarness h;
  JobListProject project(h.project, h.list, h.port);
  const std::vector<std::string> ids = h.add_ready(1);
  EXPECT_FALSE(project.hotfolder_origin(ids[0]).has_value());

  HotFolderReadyFile origin;
  origin.normalized_path = "/watch/a.png";
  project.set_hotfolder_origin(ids[0], origin);
  // Setting an origin on an unknown id is ignored and does not register its path.
  project.set_hotfolder_origin("missing", origin);
  ASSERT_TRUE(project.hotfolder_origin(ids[0]).has_value());
  EXPECT_EQ(project.hotfolder_origin(ids[0])->normalized_path, "/watch/a.png");
  EXPECT_EQ(h.project.in_project_hotfolder_sources.count("/watch/a.png"), 1U);

  // Removing the entry also withdraws its source path from the in-project set.
  project.remove_file_entries({ids[0]}, RemoveReason::manual_remove);
  EXPECT_EQ(h.project.in_project_hotfolder_sources.count("/watch/a.png"), 0U);
}

} // namespace
} // namespace pelmo
