#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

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
  int taken[2];
  ASSERT_EQ(::pipe(taken), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ExclusiveFileLock lock;
    int error = 0;
    const char word = lock.take(path, error) == Result::Taken ? 't' : 'f';
    if (::write(taken[1], &word, 1) != 1) {
      ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  ::close(taken[1]);
  char word = 0;
  ASSERT_EQ(::read(taken[0], &word, 1), 1);
  ::close(taken[0]);
  EXPECT_EQ(word, 't');
  ExclusiveFileLock lock;
  int error = 0;
  EXPECT_EQ(lock.take(path, error), Result::HeldByOther);
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(lock.take(path, error), Result::Taken);
}

} // namespace
} // namespace pelmo::platform
