/*
 * Drives a FolderWriteWatch on a temporary folder through open, write, read, close, append,
 * rename-in and removal, calling drain after each step before asking activity about a name. A name
 * stays writing after a change that no write-close has followed, becomes closed once a writing
 * descriptor closes or a file is moved in, and is unknown if it was untouched since the watch
 * began or has been removed.
 */
#include "platform/folder_write_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

TEST(FolderWriteWatch, AFileIsBeingWrittenUntilAWriteCloseFollowsItsLastChange) {
  test::TempFolder dir;
  const std::string before = dir.write_file("before.png", "there before the watch");
  dir.write_file("elsewhere/moved.png", "whole");
  FolderWriteWatch watch(dir.path().string());
  ASSERT_TRUE(watch.valid());

  const std::string path = dir.file("art.png");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "half", 4), 4);
  // drain takes in the pending events; activity reflects only what has been drained.
  watch.drain();
  EXPECT_EQ(watch.activity("art.png"), WriteActivity::writing);
  // Reading, or a lease probe opening the file, is no write-close.
  std::ifstream(path).get();
  watch.drain();
  EXPECT_EQ(watch.activity("art.png"), WriteActivity::writing);
  ASSERT_EQ(::write(fd, "rest", 4), 4);
  ASSERT_EQ(::close(fd), 0);
  watch.drain();
  EXPECT_EQ(watch.activity("art.png"), WriteActivity::closed);

  std::ofstream(path, std::ios::app) << "more";
  std::filesystem::rename(dir.file("elsewhere/moved.png"), dir.file("moved.png"));
  watch.drain();
  EXPECT_EQ(watch.activity("art.png"), WriteActivity::closed); // appended and closed again
  EXPECT_EQ(watch.activity("moved.png"), WriteActivity::closed);
  // Written before the watch began, so no event ever named it.
  EXPECT_EQ(watch.activity("before.png"), WriteActivity::unknown);

  std::filesystem::remove(path);
  watch.drain();
  EXPECT_EQ(watch.activity("art.png"), WriteActivity::unknown);

  EXPECT_FALSE(FolderWriteWatch(before).valid()); // a file is no folder
  std::filesystem::remove_all(dir.path());
  watch.drain();
  // Once the watched folder itself is removed, the next drain marks the watch invalid.
  EXPECT_FALSE(watch.valid());
}

} // namespace
} // namespace pelmo::platform
