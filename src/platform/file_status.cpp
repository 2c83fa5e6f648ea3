#include "platform/file_status.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/file_system.h"

namespace pelmo::platform {

namespace {

FileStatus stat_status(const std::string &path, bool follow_links, int &error) {
  FileStatus out;
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    error = errno;
    return out;
  }
  error = 0;
  out.exists = true;
  out.is_regular = S_ISREG(st.st_mode);
  out.is_directory = S_ISDIR(st.st_mode);
  out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.last_write_unix_seconds = st.st_mtim.tv_sec > 0 ? st.st_mtim.tv_sec : 0;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.owner = st.st_uid;
  return out;
}

} // namespace

FileStatus file_status(const std::string &path, bool follow_links, int &error) {
  struct statx st {};
  const int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    error = errno;
    // A kernel or a sandbox without statx still answers stat.
    return error == ENOSYS ? stat_status(path, follow_links, error) : FileStatus{};
  }
  error = 0;
  FileStatus out;
  out.exists = true;
  out.is_regular = S_ISREG(st.stx_mode);
  out.is_directory = S_ISDIR(st.stx_mode);
  out.size = st.stx_size;
  out.last_write_unix_seconds = st.stx_mtime.tv_sec > 0 ? st.stx_mtime.tv_sec : 0;
  out.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  out.inode = st.stx_ino;
  out.owner = st.stx_uid;
  if ((st.stx_mask & STATX_BTIME) != 0 && st.stx_btime.tv_sec > 0) {
    out.birth_unix_ns =
        static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
  }
  return out;
}

bool is_not_found_error(int error) { return error == ENOENT || error == ENOTDIR; }

FileHold probe_file_hold(const std::string &path, int &error) {
  error = 0;
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    error = errno;
    return FileHold::held;
  }
  if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(file.get(), F_SETLEASE, F_UNLCK);
    return FileHold::free;
  }
  error = errno;
  return error == EAGAIN ? FileHold::held : FileHold::unknown;
}

} // namespace pelmo::platform
