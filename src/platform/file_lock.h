#pragma once

// Exclusive locks the kernel keeps for as long as their object holds them: they end when the
// object goes and with the process, however that ends, so no stale lock is left.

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

// A lock on a folder itself, for every user who may read it: unlike a lock file in it, nothing
// that is removed from the folder undoes it. Some file systems cannot lock a folder (most network
// ones); `folder_locks_unsupported` tells that failure apart from a missing or closed folder.
class ExclusiveFolderLock {
public:
  using Result = ExclusiveFileLock::Result;

  ExclusiveFolderLock() = default;
  ExclusiveFolderLock(const ExclusiveFolderLock &) = delete;
  ExclusiveFolderLock &operator=(const ExclusiveFolderLock &) = delete;
  ~ExclusiveFolderLock();

  // Locks the folder `path` names (following a link to it) without waiting; `error` holds the
  // errno of a failure (ENOTDIR for something that is not a folder).
  Result take(const std::string &path, int &error);
  bool held() const { return fd_ >= 0; }
  // Whether `path` still names the locked folder: one renamed away and replaced is not it.
  bool still_at(const std::string &path) const;
  void release();

private:
  int fd_ = -1;
};

// True for the errno of a folder lock that the file system does not offer.
bool folder_locks_unsupported(int error);

} // namespace pelmo::platform
