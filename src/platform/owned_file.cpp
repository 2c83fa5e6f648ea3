/*
 * Reads, inspects and removes files with checks against swapped links and file types. Files are
 * opened with O_NOFOLLOW and O_NONBLOCK, checked to be regular through fstat on the open
 * descriptor, and read whole up to a byte limit. OpenFolder holds an O_PATH descriptor of a
 * directory along with its device, inode and owner, so later reads and listings go through that
 * descriptor, not a path. Removal checks the owner, and optionally the inode and device, with
 * lstat before unlinking. Functions return 0 or an errno value.
 */
#include "platform/owned_file.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo::platform {
namespace {

void take_status(const struct stat &info, OwnedFileText &out) {
  out.owner = info.st_uid;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  out.mode = info.st_mode & 07777;
  out.links = static_cast<unsigned long long>(info.st_nlink);
  out.size = static_cast<std::uint64_t>(info.st_size);
  // Nanoseconds since the epoch: 2 s plus 500 ns gives 2000000500.
  out.changed_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL +
                   static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  out.inode = static_cast<std::uint64_t>(info.st_ino);
  out.device = static_cast<std::uint64_t>(info.st_dev);
}

int remove_checked(const std::string &path, unsigned owner, const std::uint64_t *inode,
                   const std::uint64_t *device) {
  struct stat info {};
  // lstat judges a link at the path as itself, not as its target.
  if (::lstat(path.c_str(), &info) != 0) {
    return errno;
  }
  if (info.st_uid != owner) {
    return EPERM;
  }
  if (inode != nullptr && (static_cast<std::uint64_t>(info.st_ino) != *inode ||
                           static_cast<std::uint64_t>(info.st_dev) != *device)) {
    // ESTALE tells the caller the path now names a different file from the inode and device it
    // recorded.
    return ESTALE;
  }
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// Opens a regular file for reading without following a link (`name` in the folder `at`);
// `error` gets the errno when it cannot. Non-blocking only so that a FIFO put in its place
// cannot hold the open up.
FileHandle open_regular_file(int at, const std::string &name, struct stat &info, int &error) {
  FileHandle file(::openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  error = 0;
  if (!file.valid()) {
    error = errno;
  } else if (::fstat(file.get(), &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  }
  // Only a handle to a regular file leaves this function open; on any error the caller gets a
  // closed handle.
  if (error != 0) {
    file.close();
  }
  return file;
}

// Reads the file open at `fd`, whose status is `info`, whole into `out`.
int read_whole(int fd, const struct stat &info, std::uint64_t max_bytes, OwnedFileText &out) {
  out = OwnedFileText{};
  // The declared size is checked before anything is reserved, so an oversized file costs no
  // buffer.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return EFBIG;
  }
  take_status(info, out);
  out.text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const int error = errno;
      // On a failed read, `out` is left empty, never holding partial text.
      out = OwnedFileText{};
      return error;
    }
    if (got == 0) {
      return 0;
    }
    out.text.append(buffer, static_cast<std::size_t>(got));
    // A file that grew while it was read.
    if (out.text.size() > max_bytes) {
      out = OwnedFileText{};
      return EFBIG;
    }
  }
}

int read_regular_file(int at, const std::string &name, std::uint64_t max_bytes,
                      OwnedFileText &out) {
  out = OwnedFileText{};
  struct stat info {};
  int error = 0;
  const FileHandle file = open_regular_file(at, name, info, error);
  // The handle stays open through read_whole and closes when it leaves scope.
  return error != 0 ? error : read_whole(file.get(), info, max_bytes, out);
}

} // namespace

int read_owned_file(const std::string &path, std::uint64_t max_bytes, OwnedFileText &out) {
  return read_regular_file(AT_FDCWD, path, max_bytes, out);
}

int look_at_owned_file(const std::string &path, OwnedFileText &out) {
  out = OwnedFileText{};
  struct stat info {};
  int error = 0;
  const FileHandle file = open_regular_file(AT_FDCWD, path, info, error);
  // The file is opened, not only stat'ed, so the same link and regular-file checks as a read
  // apply.
  if (error == 0) {
    take_status(info, out);
  }
  return error;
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

int OpenFolder::take(FileHandle folder) {
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) {
    return errno;
  }
  if (!S_ISDIR(info.st_mode)) {
    // A link that open_in opened itself shows up here as S_ISLNK and is refused with ELOOP.
    return S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
  }
  folder_ = std::move(folder);
  device_ = static_cast<std::uint64_t>(info.st_dev);
  inode_ = static_cast<std::uint64_t>(info.st_ino);
  owner_ = info.st_uid;
  return 0;
}

int OpenFolder::open(const std::string &path) {
  *this = OpenFolder{};
  // *this was reset first, so a failed open leaves the object closed, not on its previous folder.
  FileHandle folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder.valid() ? take(std::move(folder)) : errno;
}

int OpenFolder::open_in(const OpenFolder &parent, const std::string &name) {
  *this = OpenFolder{};
  // O_PATH with O_NOFOLLOW opens a link itself, which take() then refuses.
  FileHandle folder(::openat(parent.folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return folder.valid() ? take(std::move(folder)) : errno;
}

int OpenFolder::read_file(const std::string &name, std::uint64_t max_bytes,
                          OwnedFileText &out) const {
  out = OwnedFileText{};
  // A name with a '/' would reach past this folder.
  if (name.empty() || name.find('/') != std::string::npos || !is_open()) {
    return EINVAL;
  }
  return read_regular_file(folder_.get(), name, max_bytes, out);
}

int OpenFolder::list(std::vector<std::string> &names) const {
  names.clear();
  if (!is_open()) {
    return EBADF;
  }
  // An O_PATH descriptor cannot be read as a directory, so a readable one is opened through "."
  // and fdopendir takes it over, to be closed by closedir.
  const int fd = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  DIR *dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  for (;;) {
    // Clearing errno lets a null from readdir mean end of directory when errno stays 0, and an
    // error otherwise.
    errno = 0;
    const struct dirent *entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return error;
}

int remove_owned_file(const std::string &path, unsigned owner) {
  return remove_checked(path, owner, nullptr, nullptr);
}

int remove_owned_file(const std::string &path, unsigned owner, std::uint64_t inode,
                      std::uint64_t device) {
  return remove_checked(path, owner, &inode, &device);
}

int set_open_file_mode(int fd, unsigned mode) {
  // Only the low 12 bits are passed, so file-type bits in `mode` have no effect.
  return ::fchmod(fd, static_cast<mode_t>(mode & 07777U)) == 0 ? 0 : errno;
}

bool file_system_keeps_no_modes(int error) {
  // These errors are the ones read as a file system that keeps no modes; any other errno stays a
  // failure.
  return error == ENOTSUP || error == EPERM || error == ENOSYS;
}

bool may_create_files_in(const std::string &folder) {
  // AT_EACCESS checks with the effective IDs, and creating an entry needs both write and search
  // permission on the folder.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace pelmo::platform
