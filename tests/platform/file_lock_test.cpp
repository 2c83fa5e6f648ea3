#include "platform/file_lock.h"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A lock every user's programs share: one that a program of another user made is theirs to take
// too, whatever the umask made of its mode, and it is never written.
TEST(ExclusiveFileLock, ALockForAllUsersIsTakenByAnotherUserToo) {
  test::TempFolder dir;
  const std::string path = dir.file("folder.lock");
  const mode_t old_mask = ::umask(077);
  ExclusiveFileLock mine;
  int error = 0;
  EXPECT_EQ(mine.take(path, error, ExclusiveFileLock::Sharing::all_users), Result::Taken);
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644U);
  EXPECT_EQ(info.st_size, 0);
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to lock as another user";
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_exec);
  // The other user's try: 't' taken, 'h' held by another, 'f' failed with its errno.
  const auto other_user_try = [&] {
    int answer[2];
    EXPECT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(answer[0]);
      char word = 'x';
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        ExclusiveFileLock theirs;
        int their_error = 0;
        const Result r = theirs.take(path, their_error, ExclusiveFileLock::Sharing::all_users);
        word = r == Result::Taken ? 't' : r == Result::HeldByOther ? 'h' : 'f';
      }
      ::_exit(::write(answer[1], &word, 1) == 1 ? 0 : 1);
    }
    ::close(answer[1]);
    char word = 0;
    EXPECT_EQ(::read(answer[0], &word, 1), 1);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return word;
  };
  EXPECT_EQ(other_user_try(), 'h');
  mine.release();
  EXPECT_EQ(other_user_try(), 't');
}

TEST(ExclusiveFileLock, ALockKnowsWhetherItsFileStillStandsAndRefusesWhatIsNoFile) {
  test::TempFolder dir;
  const std::string path = dir.file("folder.lock");
  ExclusiveFileLock lock;
  int error = 0;
  ASSERT_EQ(lock.take(path, error, ExclusiveFileLock::Sharing::all_users), Result::Taken);
  EXPECT_TRUE(lock.still_at(path));
  std::filesystem::remove(path);
  EXPECT_FALSE(lock.still_at(path));
  // Another program makes the file again and locks it: both hold "a" lock, only it holds the
  // one others see.
  ExclusiveFileLock other;
  EXPECT_EQ(other.take(path, error, ExclusiveFileLock::Sharing::all_users), Result::Taken);
  EXPECT_EQ(lock.take(path, error, ExclusiveFileLock::Sharing::all_users), Result::HeldByOther);
  other.release();

  const std::string fifo = dir.file("fifo.lock");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(lock.take(fifo, error, ExclusiveFileLock::Sharing::all_users), Result::Failed);
  EXPECT_EQ(error, EINVAL);
}

// A lock on the folder itself: nothing removed from the folder undoes it; it ends with its
// holder, and a folder put in place of the locked one is another folder.
TEST(ExclusiveFolderLock, HeldWhateverIsRemovedFromTheFolderUntilItsHolderEnds) {
  test::TempFolder dir;
  const std::string folder = dir.file("watched");
  std::filesystem::create_directories(folder);
  dir.write_file("watched/.hidden.lock", "");
  ExclusiveFolderLock first;
  ExclusiveFolderLock second;
  int error = 0;
  ASSERT_EQ(first.take(folder, error), Result::Taken);
  EXPECT_EQ(second.take(folder, error), Result::HeldByOther);
  std::filesystem::remove(dir.file("watched/.hidden.lock"));
  EXPECT_EQ(second.take(folder, error), Result::HeldByOther);
  EXPECT_TRUE(first.still_at(folder));

  const std::string moved = dir.file("moved");
  std::filesystem::rename(folder, moved);
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(first.still_at(folder));
  EXPECT_TRUE(first.still_at(moved));
  EXPECT_EQ(second.take(folder, error), Result::Taken);
  second.release();

  first.release();
  ExclusiveFolderLock held; // taken by the child only
  test::ChildHolder holder([&] {
    int child_error = 0;
    return held.take(moved, child_error) == Result::Taken;
  });
  EXPECT_TRUE(holder.took());
  EXPECT_EQ(first.take(moved, error), Result::HeldByOther);
  holder.kill();
  EXPECT_EQ(first.take(moved, error), Result::Taken);

  EXPECT_EQ(second.take(dir.write_file("plain", ""), error), Result::Failed);
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(folder_locks_unsupported(ENOTDIR));
}

} // namespace
} // namespace pelmo::platform
