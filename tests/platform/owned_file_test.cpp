#include "platform/owned_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/file_status.h"
#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

namespace fs = std::filesystem;

// The folder held open is the one read, whatever its name leads to later; no link is followed
// from it, neither to a file nor to a folder.
TEST(OpenFolder, ReadsTheFolderItHoldsAndFollowsNoLinkFromIt) {
  test::TempFolder dir;
  dir.write_file("a/journal.json", "of a");
  dir.write_file("b/journal.json", "of b");
  fs::create_directories(dir.file("a/jobs"));
  fs::create_directory_symlink(dir.file("a"), dir.file("flip"));
  fs::create_symlink(dir.file("b/journal.json"), dir.file("a/linked.json"));
  fs::create_directory_symlink(dir.file("b"), dir.file("a/linked"));

  OpenFolder folder;
  ASSERT_EQ(folder.open(dir.file("flip")), 0);
  int error = 0;
  const FileStatus a = file_status(dir.file("a"), false, error);
  EXPECT_EQ(folder.device(), a.device);
  EXPECT_EQ(folder.inode(), a.inode);
  // The link now leads elsewhere; what is read still comes from the folder held.
  fs::remove(dir.file("flip"));
  fs::create_directory_symlink(dir.file("b"), dir.file("flip"));
  OwnedFileText file;
  ASSERT_EQ(folder.read_file("journal.json", 1024, file), 0);
  EXPECT_EQ(file.text, "of a");
  EXPECT_EQ(file.inode, file_status(dir.file("a/journal.json"), false, error).inode);

  EXPECT_EQ(folder.read_file("linked.json", 1024, file), ELOOP);
  EXPECT_EQ(folder.read_file("../b/journal.json", 1024, file), EINVAL);
  EXPECT_EQ(folder.read_file("missing.json", 1024, file), ENOENT);
  EXPECT_EQ(folder.read_file("journal.json", 2, file), EFBIG);
  OpenFolder inner;
  EXPECT_EQ(inner.open_in(folder, "linked"), ELOOP);
  EXPECT_EQ(inner.open_in(folder, "journal.json"), ENOTDIR);
  EXPECT_EQ(inner.open_in(folder, "jobs"), 0);
  std::vector<std::string> names;
  ASSERT_EQ(folder.list(names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"jobs", "journal.json", "linked", "linked.json"}));
  EXPECT_EQ(OpenFolder().open(dir.file("a/journal.json")), ENOTDIR);
}

} // namespace
} // namespace pelmo::platform
