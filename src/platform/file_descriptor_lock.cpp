/*
 * Provides advisory whole-file locking with flock, plus checks on the locked file.
 * OpenFileLock::take blocks for an exclusive lock and keeps a duplicate descriptor so the lock
 * outlives the caller's fd. try_lock_open_file is the non-blocking form, and open_file_for_lock
 * opens only regular files. path_names_open_file and seconds_since_written compare an open file
 * with a path and with the clock.
 */
#include "platform/file_descriptor_lock.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo::platform {

int OpenFileLock::take(int fd) {
  release();
  int result = 0;
  // flock is retried while signals interrupt it; any other failure returns its errno.
  while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    return errno;
  }
  // A duplicate shares the open file and so its lock: the lock lasts while either is open.
  FileHandle keeper(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!keeper.valid()) {
    const int error = errno;
    // When no duplicate can be made, the lock is dropped again so a failed take holds nothing, and
    // the dup's errno is returned.
    static_cast<void>(::flock(fd, LOCK_UN));
    return error;
  }
  keeper_ = std::move(keeper);
  return 0;
}

LockAttempt try_lock_open_file(int fd, int &error) {
  error = 0;
  int result = 0;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result == 0) {
    return LockAttempt::taken;
  }
  error = errno;
  // EWOULDBLOCK means another open file holds the lock; every other errno counts as failure.
  return error == EWOULDBLOCK ? LockAttempt::held_elsewhere : LockAttempt::failed;
}

FileHandle open_file_for_lock(const std::string &path, int &error) {
  error = 0;
  // O_NOFOLLOW refuses a symlink as the last component and O_NONBLOCK keeps a FIFO from blocking
  // the open. The fstat check then rejects anything that is not a regular file with EINVAL.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) {
    error = errno;
    return file;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    error = errno;
    return FileHandle();
  }
  if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
    return FileHandle();
  }
  return file;
}

bool path_names_open_file(const std::string &path, int fd) {
  struct stat open_file {};
  struct stat named {};
  // Equal device and inode mean the path still names the open file; lstat keeps a symlink at the
  // path from matching.
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

long long seconds_since_written(int fd, int &error) {
  error = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = errno;
    return 0;
  }
  // The result is negative when the modification time lies in the future.
  return static_cast<long long>(::time(nullptr)) - static_cast<long long>(info.st_mtime);
}

} // namespace pelmo::platform
