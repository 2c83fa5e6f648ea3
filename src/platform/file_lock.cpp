#include "platform/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo::platform {
namespace {

bool same_file(int fd, const std::string &path, bool follow_links = false) {
  struct stat held {};
  struct stat named {};
  const int named_rc = follow_links ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
  return ::fstat(fd, &held) == 0 && named_rc == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// flock without waiting: 0 or the errno (EWOULDBLOCK while another holds it).
int lock_now(int fd) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

} // namespace

ExclusiveFileLock::~ExclusiveFileLock() { release(); }

ExclusiveFileLock::Result ExclusiveFileLock::take(const std::string &path, int &error,
                                                  Sharing sharing) {
  release();
  error = 0;
  const bool all = sharing == Sharing::all_users;
  // A few rounds at most: each one that ends here lost a race with a removal of the file.
  for (int round = 0; round < 3; ++round) {
    // Close-on-exec: a started child must not keep the lock after this process is gone.
    // Non-blocking only so that a FIFO put in its place cannot hold the open up.
    const int fd = ::open(path.c_str(),
                          (all ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          all ? 0644 : 0600);
    if (fd < 0) {
      error = errno;
      return Result::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      error = errno;
      ::close(fd);
      return Result::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
      error = EINVAL;
      ::close(fd);
      return Result::Failed;
    }
    // The umask may have narrowed a file this process made; others must still open it.
    // Never through a second name of the file: that could be any file of this user.
    if (all && info.st_uid == ::geteuid() && info.st_nlink == 1 && (info.st_mode & 0444) != 0444 &&
        ::fchmod(fd, 0644) != 0 &&
        // A file system without modes lets every user open it anyway.
        errno != ENOTSUP && errno != EPERM && errno != ENOSYS) {
      error = errno;
      ::close(fd);
      return Result::Failed;
    }
    if (const int lock_error = lock_now(fd); lock_error != 0) {
      error = lock_error;
      ::close(fd);
      return error == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
    }
    if (same_file(fd, path)) {
      fd_ = fd;
      return Result::Taken;
    }
    ::close(fd);
  }
  error = EBUSY;
  return Result::Failed;
}

bool ExclusiveFileLock::still_at(const std::string &path) const {
  return fd_ >= 0 && same_file(fd_, path);
}

void ExclusiveFileLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ExclusiveFolderLock::~ExclusiveFolderLock() { release(); }

ExclusiveFolderLock::Result ExclusiveFolderLock::take(const std::string &path, int &error) {
  release();
  error = 0;
  // Read-only, so that every user who may list the folder may lock it too.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return Result::Failed;
  }
  if (const int lock_error = lock_now(fd); lock_error != 0) {
    error = lock_error;
    ::close(fd);
    return error == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
  }
  fd_ = fd;
  return Result::Taken;
}

bool ExclusiveFolderLock::still_at(const std::string &path) const {
  return fd_ >= 0 && same_file(fd_, path, true);
}

void ExclusiveFolderLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool folder_locks_unsupported(int error) {
  // NFS refuses an exclusive lock on a descriptor not open for writing (EBADF); others have no
  // locks at all or none on folders.
  return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

} // namespace pelmo::platform
