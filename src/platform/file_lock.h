#pragma once

// An exclusive lock the kernel keeps on one file for as long as this object holds it: it ends
// when the object goes and with the process, however that ends, so no stale lock is left.

#include <string>

namespace pelmo::platform {

class ExclusiveFileLock {
public:
  enum class Result { Taken, HeldByOther, Failed };

  ExclusiveFileLock() = default;
  ExclusiveFileLock(const ExclusiveFileLock &) = delete;
  ExclusiveFileLock &operator=(const ExclusiveFileLock &) = delete;
  ~ExclusiveFileLock();

  // Opens `path` (created with mode 0600 when missing) and locks it without waiting. `error`
  // holds the errno of a failure.
  Result take(const std::string &path, int &error);
  bool held() const { return fd_ >= 0; }
  void release();

private:
  int fd_ = -1;
};

} // namespace pelmo::platform
