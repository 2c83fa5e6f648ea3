#include "platform/file_status.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Whether this process may call statx. A kernel before 4.11 lacks it (ENOSYS); a sandbox whose
// call filter predates it refuses it with whatever errno the filter names (EPERM, EINVAL, ...)
// while it still answers stat. Told once, at the first failure of statx.
enum class StatxUse : int { untold, answers, refused };
std::atomic<StatxUse> statx_use{StatxUse::untold};

// A statx that works fails a null path with EFAULT before any file system is asked, so the answer
// is at once and no share is reached; a refused one answers with the filter's errno instead.
bool statx_refused() {
  StatxUse use = statx_use.load(std::memory_order_relaxed);
  if (use == StatxUse::untold) {
    const long rc =
        ::syscall(SYS_statx, AT_FDCWD, nullptr, 0, STATX_BASIC_STATS | STATX_BTIME, nullptr);
    use = rc != 0 && errno == EFAULT ? StatxUse::answers : StatxUse::refused;
    statx_use.store(use, std::memory_order_relaxed);
  }
  return use == StatxUse::refused;
}

} // namespace

FileStatus file_status(const std::string &path, bool follow_links, int &error) {
  if (statx_use.load(std::memory_order_relaxed) == StatxUse::refused) {
    return stat_status(path, follow_links, error);
  }
  struct statx st {};
  const int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    error = errno;
    // Where statx itself is refused the failure says nothing of the path: stat tells it, as it
    // did before statx was asked, only without a birth time.
    return statx_refused() ? stat_status(path, follow_links, error) : FileStatus{};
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
