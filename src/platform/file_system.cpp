/*
 * A thin errno-returning wrapper over POSIX calls, built around FileHandle, which owns one
 * descriptor and closes it when destroyed or moved over. The create, open and copy functions hand
 * back or use such handles, and write_some, sync_file and close report errors as plain codes.
 * copy_file_durably chains the pieces in order: open, read and write in a loop, set the mode,
 * fsync, close. Every failure is an errno value and nothing throws.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pelmo::platform {

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept {
  // Without this guard, self-move would close the descriptor and then take -1 back from itself.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() { close(); }

int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int FileHandle::close() {
  if (fd_ < 0) {
    return 0;
  }
  // The handle is emptied before close runs, so it is empty even when close reports an error.
  const int fd = release();
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

FileHandle create_new_file(const std::string &path, int &error) {
  error = 0;
  // O_EXCL also fails with EEXIST on a dangling symbolic link, and the 0666 mode is narrowed by
  // the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return FileHandle();
  }
  return FileHandle(fd);
}

FileHandle open_append_file(const std::string &path, int &error) {
  error = 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return FileHandle();
  }
  return FileHandle(fd);
}

long long write_some(int fd, const char *data, std::size_t size, int &error) {
  error = 0;
  for (;;) {
    // A write may take fewer bytes than asked, so callers loop on the count returned.
    const ssize_t written = ::write(fd, data, size);
    if (written >= 0) {
      return written;
    }
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

long long write_some_at(int fd, const char *data, std::size_t size, long long offset, int &error) {
  error = 0;
  for (;;) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written >= 0) {
      return written;
    }
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

int sync_file(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int start_writeback(int fd, long long offset, long long length) {
  // This only starts the writeout; a length of 0 covers everything from offset to the end of the
  // file.
  return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
}

int copy_file_durably(const std::string &source, const std::string &target, bool overwrite,
                      unsigned mode, const std::function<int(std::uint64_t offset)> &write_fault) {
  // The source descriptor is closed by its destructor on every return.
  const FileHandle in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    return errno;
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    return errno;
  }
  // Folders, FIFOs and devices are refused before the target is opened, so no empty target is left
  // behind.
  if (!S_ISREG(st.st_mode)) {
    return EINVAL;
  }
  // With overwrite an existing target is truncated; without it O_EXCL gives EEXIST and leaves the
  // target untouched.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  FileHandle out(::open(target.c_str(), flags, static_cast<mode_t>(mode & 07777)));
  if (!out.valid()) {
    return errno;
  }
  // A 1 MiB buffer on the heap, refilled by each read; a read of 0 ends the copy.
  std::vector<char> buffer(1 << 20);
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (got == 0) {
      break;
    }
    std::size_t done = 0;
    // Partial writes are resumed from `done`, and `offset` counts every byte written so far, so
    // write_fault sees each write's start. A 1.5 MiB file written in whole chunks asks at 0, then
    // at 1048576.
    while (done < static_cast<std::size_t>(got)) {
      if (write_fault) {
        if (const int injected = write_fault(offset); injected != 0) {
          return injected;
        }
      }
      int error = 0;
      const long long wrote =
          write_some(out.get(), buffer.data() + done, static_cast<std::size_t>(got) - done, error);
      if (wrote < 0) {
        return error;
      }
      // Not seen on a regular file, but it must not loop for ever.
      if (wrote == 0) {
        return EIO;
      }
      done += static_cast<std::size_t>(wrote);
      offset += static_cast<std::uint64_t>(wrote);
    }
  }
  // The umask narrowed the mode of a new file; an overwritten one kept its old mode.
  if (::fchmod(out.get(), static_cast<mode_t>(mode & 07777)) != 0) {
    return errno;
  }
  // fsync comes before close, and the close result is returned too, so a late write error still
  // reaches the caller.
  if (const int code = sync_file(out.get()); code != 0) {
    return code;
  }
  return out.close();
}

int rename_file(const std::string &from, const std::string &to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_file_no_replace(const std::string &from, const std::string &to) {
  // RENAME_NOREPLACE makes the kernel check and move in one step, failing with EEXIST.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  const int error = errno;
  // Only "not supported" codes fall back; EEXIST and all other errors are returned as they are.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
    return error;
  }
  // link(2) never replaces either; the name `from` goes only once `to` holds the file.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errno;
  }
  ::unlink(from.c_str());
  return 0;
}

int sync_directory(const std::string &path) {
  // A read-only descriptor is enough for fsync of a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a folder at all; there is nothing more to make durable.
  if (error == EINVAL || error == ENOTSUP) {
    error = 0;
  }
  return error;
}

int make_directory(const std::string &path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int check_writable_directory(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return errno;
  }
  if (!S_ISDIR(info.st_mode)) {
    return ENOTDIR;
  }
  // Creating a file needs both write and search permission on the folder.
  return ::access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

std::string temporary_folder() {
  const char *value = std::getenv("TMPDIR");
  // Only a value that starts with '/' is taken; anything else gives /tmp.
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string("/tmp");
}

DirectoryStatus directory_status(const std::string &path, int &error) {
  error = 0;
  DirectoryStatus status;
  struct stat info {};
  // lstat, so a symbolic link to a folder reports is_directory false.
  if (::lstat(path.c_str(), &info) != 0) {
    error = errno;
    return status;
  }
  status.exists = true;
  status.is_directory = S_ISDIR(info.st_mode);
  status.owner = info.st_uid;
  // The mask keeps the setuid, setgid and sticky bits along with the permissions.
  status.mode = info.st_mode & 07777;
  return status;
}

unsigned current_user_id() { return ::geteuid(); }

unsigned file_mode_bits(const std::string &path, unsigned fallback) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fallback;
  }
  return static_cast<unsigned>(info.st_mode) & 07777u;
}

int set_file_mode(const std::string &path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777u)) == 0 ? 0 : errno;
}

unsigned long long current_process_id() { return static_cast<unsigned long long>(::getpid()); }

bool process_is_gone(unsigned long long process_id) {
  // kill with 0 would signal the caller's process group, and ids above INT_MAX do not fit pid_t;
  // both report "not gone".
  if (process_id == 0 || process_id > static_cast<unsigned long long>(INT_MAX)) {
    return false;
  }
  // EPERM means a process of another user holds the id: it is alive.
  return ::kill(static_cast<pid_t>(process_id), 0) != 0 && errno == ESRCH;
}

std::string program_path() {
  // readlink adds no terminating null. A result that fills the buffer may be cut short, so the
  // buffer doubles and the call repeats, for example 4096 to 8192.
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return {};
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> environment_value(const std::string &name) {
  // The value is copied at once, so a later setenv or unsetenv does not change what was returned.
  const char *value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

void set_environment_value(const std::string &name, const std::string &value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment_value(const std::string &name) { ::unsetenv(name.c_str()); }

bool local_time(std::time_t moment, std::tm &out) {
  // localtime_r fills the caller's struct rather than a shared static one.
  return ::localtime_r(&moment, &out) != nullptr;
}

} // namespace pelmo::platform
