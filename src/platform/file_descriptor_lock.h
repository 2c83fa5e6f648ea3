#pragma once

// The lock a writer keeps on its temporary file for as long as it writes it. The kernel holds an
// exclusive flock(2) on the open file itself, not on a process id: it is seen by every process
// that opens the same file, whatever PID namespace it runs in, and it ends with the writer
// however the writer ends. Failures are errno values; nothing throws.

#include <string>

#include "platform/file_system.h"

namespace pelmo::platform {

// Holds the lock on an open file through a descriptor of its own, so that the writing descriptor
// can be closed (and its close error seen) while the lock stays until release().
class OpenFileLock {
public:
  OpenFileLock() = default;
  OpenFileLock(OpenFileLock &&) noexcept = default;
  OpenFileLock &operator=(OpenFileLock &&) noexcept = default;

  // Locks the file open as `fd`, waiting while another opening of it holds the lock (a sweep
  // holds it only for a moment); 0 or the errno.
  int take(int fd);
  bool held() const { return keeper_.valid(); }
  void release() { keeper_.close(); }

private:
  FileHandle keeper_;
};

enum class LockAttempt { taken, held_elsewhere, failed };
// Takes the lock on the file open as `fd` without waiting; `error` holds the errno of a failure
// (a file system without locks gives failed, never taken).
LockAttempt try_lock_open_file(int fd, int &error);

// Opens an existing regular file read-only for locking, without following a link and without
// blocking on a special file; EINVAL for anything else than a regular file.
FileHandle open_file_for_lock(const std::string &path, int &error);

// Whether `path` names (not following a link) the very file open as `fd`.
bool path_names_open_file(const std::string &path, int fd);

// Seconds since the file open as `fd` was last written; negative when its time lies ahead.
long long seconds_since_written(int fd, int &error);

} // namespace pelmo::platform
