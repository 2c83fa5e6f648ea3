#include "platform/file_status.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"

namespace pelmo::platform {

FileStatus file_status(const std::string &path, bool follow_links, int &error) {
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
