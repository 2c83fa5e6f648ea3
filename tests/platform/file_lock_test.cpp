#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "support/child_holder.h"
#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

using Result = ExclusiveFileLock::Result;

TEST(ExclusiveFileLock, OneHolderAtATimeUntilItLetsGo) {
  test::TempFolder dir;
  const std::string path = dir.file("program.lock");
  ExclusiveFileLock first;
  ExclusiveFileLock second;
  int error = 0;
  EXPECT_EQ(first.take(path, error), Result::Taken);
  EXPECT_EQ(second.take(path, error), Result::HeldByOther);
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_EQ(second.take(path, error), Result::Taken);
  EXPECT_EQ(first.take(dir.file("no/such/folder.lock"), error), Result::Failed);
  EXPECT_NE(error, 0);
}

TEST(ExclusiveFileLock, AKilledHolderLeavesNoLock) {
  test::TempFolder dir;
  const std::string path = dir.file("program.lock");
  ExclusiveFileLock held; // taken by the child only
  test::ChildHolder holder([&] {
    int error = 0;
    return held.take(path, error) == Result::Taken;
  });
  EXPECT_TRUE(holder.took());
  ExclusiveFileLock lock;
  int error = 0;
  EXPECT_EQ(lock.take(path, error), Result::HeldByOther);
  holder.kill();
  EXPECT_EQ(lock.take(path, error), Result::Taken);
}

} // namespace
} // namespace pelmo::platform
