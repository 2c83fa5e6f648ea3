#include "platform/owned_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo::platform {
namespace {

void take_status(const struct stat &info, OwnedFileText &out) {
  out.owner = info.st_uid;
  out.mode = info.st_mode & 07777;
  out.links = static_cast<unsigned long long>(info.st_nlink);
  out.size = static_cast<std::uint64_t>(info.st_size);
  out.changed_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL +
                   static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  out.inode = static_cast<std::uint64_t>(info.st_ino);
  out.device = static_cast<std::uint64_t>(info.st_dev);
}

int remove_checked(const std::string &path, unsigned owner, const std::uint64_t *inode,
                   const std::uint64_t *device) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno;
  }
  if (info.st_uid != owner) {
    return EPERM;
  }
  if (inode != nullptr && (static_cast<std::uint64_t>(info.st_ino) != *inode ||
                           static_cast<std::uint64_t>(info.st_dev) != *device)) {
    return ESTALE;
  }
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// Opens a regular file for reading without following a link: the descriptor, or minus the
// errno. Non-blocking only so that a FIFO put in its place cannot hold the open up.
int open_regular_file(const std::string &path, struct stat &info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return -errno;
  }
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  }
  if (error != 0) {
    ::close(fd);
    return -error;
  }
  return fd;
}

} // namespace

int read_owned_file(const std::string &path, std::uint64_t max_bytes, OwnedFileText &out) {
  out = OwnedFileText{};
  struct stat info {};
  const int fd = open_regular_file(path, info);
  if (fd < 0) {
    return -fd;
  }
  int error = 0;
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    error = EFBIG;
  } else {
    take_status(info, out);
    out.text.reserve(static_cast<std::size_t>(info.st_size));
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

int look_at_owned_file(const std::string &path, OwnedFileText &out) {
  out = OwnedFileText{};
  struct stat info {};
  const int fd = open_regular_file(path, info);
  if (fd < 0) {
    return -fd;
  }
  take_status(info, out);
  ::close(fd);
  return 0;
}

int look_at_open_file(int fd, OwnedFileText &out) {
  out = OwnedFileText{};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return errno;
  }
  take_status(info, out);
  return 0;
}

int remove_owned_file(const std::string &path, unsigned owner) {
  return remove_checked(path, owner, nullptr, nullptr);
}

int remove_owned_file(const std::string &path, unsigned owner, std::uint64_t inode,
                      std::uint64_t device) {
  return remove_checked(path, owner, &inode, &device);
}

int set_open_file_mode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode & 07777U)) == 0 ? 0 : errno;
}

bool file_system_keeps_no_modes(int error) {
  return error == ENOTSUP || error == EPERM || error == ENOSYS;
}

bool may_create_files_in(const std::string &folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace pelmo::platform
