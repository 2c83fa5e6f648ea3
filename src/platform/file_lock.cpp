#include "platform/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pelmo::platform {

ExclusiveFileLock::~ExclusiveFileLock() { release(); }

ExclusiveFileLock::Result ExclusiveFileLock::take(const std::string &path, int &error) {
  release();
  error = 0;
  // Close-on-exec: a started child must not keep the lock after this process is gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = errno;
    return Result::Failed;
  }
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
  }
  fd_ = fd;
  return Result::Taken;
}

void ExclusiveFileLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

} // namespace pelmo::platform
