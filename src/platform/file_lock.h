#pragma once

// An exclusive lock the kernel keeps on one file for as long as this object holds it: it ends
// when the object goes and with the process, however that ends, so no stale lock is left.

#include <string>

namespace pelmo::platform {

class ExclusiveFileLock {
public:
  enum class Result { Taken, HeldByOther, Failed };
  // Who may lock the same file: this user only (created with mode 0600 and opened for writing),
  // or every user of the machine (created readable by all and opened read-only, so that a file
  // another user made is lockable too; nothing is ever written to it).
  enum class Sharing { this_user, all_users };

  ExclusiveFileLock() = default;
  ExclusiveFileLock(const ExclusiveFileLock &) = delete;
  ExclusiveFileLock &operator=(const ExclusiveFileLock &) = delete;
  ~ExclusiveFileLock();

  // Opens `path` (created when missing) and locks it without waiting. `error` holds the errno
  // of a failure (EINVAL for something that is not a regular file).
  Result take(const std::string &path, int &error, Sharing sharing = Sharing::this_user);
  bool held() const { return fd_ >= 0; }
  // Whether the locked file still stands at `path`: a lock on a file that was removed or
  // replaced there keeps nobody else out.
  bool still_at(const std::string &path) const;
  void release();

private:
  int fd_ = -1;
};

} // namespace pelmo::platform
