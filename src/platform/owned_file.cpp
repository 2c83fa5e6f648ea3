#include "platform/owned_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo::platform {

int read_owned_file(const std::string &path, std::uint64_t max_bytes, OwnedFileText &out) {
  out = OwnedFileText{};
  // Non-blocking only so that a FIFO put in its place cannot hold the open up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return errno;
  }
  int error = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    error = EFBIG;
  } else {
    out.owner = info.st_uid;
    out.mode = info.st_mode & 07777;
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) {
        break;
      }
      out.text.append(buffer, static_cast<std::size_t>(got));
      // A file that grew while it was read.
      if (out.text.size() > max_bytes) {
        error = EFBIG;
        break;
      }
    }
  }
  ::close(fd);
  if (error != 0) {
    out = OwnedFileText{};
  }
  return error;
}

bool may_create_files_in(const std::string &folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace pelmo::platform
