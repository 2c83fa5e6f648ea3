#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace pelmo::test {

// A file system, mounted at a fresh folder, whose server takes every request and never answers
// it: each look-up below the folder waits, as on a network share whose server went away under a
// hard mount. Letting it go (or its end) aborts the connection, so that every waiting call fails
// and returns. Needs root and /dev/fuse; `error` says why it could not be made.
class DeadShare {
public:
  DeadShare();
  ~DeadShare();
  DeadShare(const DeadShare &) = delete;
  DeadShare &operator=(const DeadShare &) = delete;

  const std::string &error() const { return error_; }
  // The folder it is mounted at.
  const std::string &path() const { return path_; }
  // Requests taken and left waiting so far.
  std::size_t requests_held() const { return held_.load(); }
  // Aborts the connection: calls waiting below the folder fail, and so does every later one.
  void let_go();

private:
  void serve();

  std::string folder_; // holds the mount point; removed at the end
  std::string path_;
  std::string error_;
  int device_ = -1;
  int stop_[2] = {-1, -1};
  bool mounted_ = false;
  std::atomic<std::size_t> held_{0};
  std::thread server_;
};

} // namespace pelmo::test
