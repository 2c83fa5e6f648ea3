/*
 * Mounts a FUSE file system on a fresh temporary folder and runs a server thread that answers only
 * the kernel's init request, counting every later request without replying. A stop pipe wakes the
 * server when the share is let go, and the device descriptor is then closed. The destructor lets
 * go, detaches the mount and removes the temporary folder. Each setup failure ends construction
 * with a message in error_, and the destructor undoes only the steps that were reached.
 */
#include "support/dead_share.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

namespace pelmo::test {

namespace {

std::string temporary_root() {
  // An empty variable counts as unset.
  if (const char *dir = std::getenv("PELMO_TEST_TMP"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return std::filesystem::temp_directory_path().string();
}

void close_fd(int &fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

} // namespace

DeadShare::DeadShare() {
  std::string pattern = temporary_root() + "/pelmo_dead_share_XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so pattern becomes the created folder's name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = std::string("cannot make a folder for the share: ") + std::strerror(errno);
    return;
  }
  folder_ = pattern;
  path_ = folder_ + "/share";
  std::error_code ec;
  std::filesystem::create_directory(path_, ec);
  device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) {
    error_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    return;
  }
  // The fd option hands the open device to the kernel as this mount's connection, and the ids are
  // those of the current user.
  const std::string options = "fd=" + std::to_string(device_) +
                              ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                              ",group_id=" + std::to_string(::getgid());
  if (::mount("pelmo_dead_share", path_.c_str(), "fuse.pelmo_dead_share", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    error_ = std::string("cannot mount a FUSE file system: ") + std::strerror(errno);
    // With no mount the device is of no use, and no server thread will read it.
    close_fd(device_);
    return;
  }
  // Set before the pipe, so the destructor still unmounts when the pipe fails.
  mounted_ = true;
  if (::pipe2(stop_, O_CLOEXEC) != 0) {
    error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
    return;
  }
  // Started last, once the device and both pipe ends exist, so server_ is joinable only after full
  // success.
  server_ = std::thread([this] { serve(); });
}

DeadShare::~DeadShare() {
  // The server is stopped and the connection aborted first, then the mount is detached, then the
  // pipe and folder go.
  let_go();
  if (mounted_) {
    ::umount2(path_.c_str(), MNT_DETACH);
  }
  close_fd(stop_[0]);
  close_fd(stop_[1]);
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

void DeadShare::let_go() {
  if (server_.joinable()) {
    const char byte = 0;
    // Any byte on the pipe makes the server's poll return and its loop end.
    [[maybe_unused]] const ssize_t put = ::write(stop_[1], &byte, 1);
    server_.join();
  }
  // The last descriptor of the connection going aborts it: waiting calls fail with ENOTCONN.
  close_fd(device_);
}

// Answers the kernel's first request, so that the mount works, and holds every other one.
void DeadShare::serve() {
  // Reads from the device need at least FUSE_MIN_READ_BUFFER bytes; the extra megabyte leaves room
  // for a request that carries write data.
  std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (std::size_t{1} << 20));
  for (;;) {
    std::array<pollfd, 2> wait = {pollfd{device_, POLLIN, 0}, pollfd{stop_[0], POLLIN, 0}};
    // No timeout: the loop wakes only for a request, a stop byte or an error.
    if (::poll(wait.data(), wait.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // A stop byte ends the loop even when a request is also waiting.
    if (wait[1].revents != 0) {
      return;
    }
    const ssize_t got = ::read(device_, buffer.data(), buffer.size());
    // These errors are skipped and the read is tried again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) {
      continue;
    }
    // Any other error, or a read too short to hold a header, ends the server.
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
      return;
    }
    fuse_in_header header{};
    std::memcpy(&header, buffer.data(), sizeof header);
    // Every other request is counted and never answered, so the call waiting on it stays blocked.
    if (header.opcode != FUSE_INIT) {
      ++held_;
      continue;
    }
    fuse_init_in in{};
    // Copies no more than was read, so a shorter init body leaves the rest of in at zero.
    std::memcpy(&in, buffer.data() + sizeof header,
                std::min(sizeof in, static_cast<std::size_t>(got) - sizeof header));
    struct {
      fuse_out_header header;
      fuse_init_out init;
    } out{};
    out.header.len = sizeof out;
    out.header.unique = header.unique;
    out.init.major = FUSE_KERNEL_VERSION;
    // Agrees on the lower of the kernel's minor version and the one this header knows.
    out.init.minor = std::min<std::uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
    out.init.max_readahead = in.max_readahead;
    out.init.max_write = 65536;
    [[maybe_unused]] const ssize_t put = ::write(device_, &out, sizeof out);
  }
}

} // namespace pelmo::test
