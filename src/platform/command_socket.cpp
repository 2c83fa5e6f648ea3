#include "platform/command_socket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pelmo::platform {
namespace {

constexpr int kIoTimeoutMs = 1000;

void set_text(std::string *out, const std::string &text) {
  if (out != nullptr) {
    *out = text;
  }
}

std::string errno_text(const char *what, int error) {
  return std::string(what) + ": " + std::to_string(error) + " (" + std::strerror(error) + ")";
}

bool make_address(const std::string &path, sockaddr_un &address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

private:
  int fd_;
};

bool wait_for(int fd, short events, int timeout_ms = kIoTimeoutMs) {
  pollfd entry{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & events) != 0;
}

// Reads one line ending in "\n" (not kept); false when it is longer than the limit, the peer
// stops early or is too slow.
bool read_line(int fd, std::string &line, int timeout_ms = kIoTimeoutMs) {
  line.clear();
  char buffer[kCommandSocketMaxMessage + 1];
  std::size_t have = 0;
  while (have < sizeof buffer) {
    if (!wait_for(fd, POLLIN, timeout_ms)) {
      return false;
    }
    const ssize_t got = ::recv(fd, buffer + have, sizeof buffer - have, 0);
    if (got <= 0) {
      return false;
    }
    const std::size_t before = have;
    have += static_cast<std::size_t>(got);
    for (std::size_t i = before; i < have; ++i) {
      if (buffer[i] == '\n') {
        if (i != have - 1) {
          return false; // one line per connection
        }
        line.assign(buffer, i);
        return true;
      }
    }
  }
  return false;
}

bool connect_to(int fd, const std::string &path) {
  sockaddr_un address{};
  if (!make_address(path, address)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

} // namespace

CommandSocketServer::CommandSocketServer() : allowed_uid_(::getuid()) {}
CommandSocketServer::CommandSocketServer(unsigned allowed_uid) : allowed_uid_(allowed_uid) {}
CommandSocketServer::~CommandSocketServer() { close(); }

CommandSocketServer::OpenResult CommandSocketServer::open(const std::string &path,
                                                          std::string *error) {
  close();
  sockaddr_un address{};
  if (!make_address(path, address)) {
    set_text(error, "command socket path is empty or too long: " + path);
    return OpenResult::Failed;
  }
  {
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() >= 0 && connect_to(probe.get(), path)) {
      set_text(error, "command socket is held by another instance: " + path);
      return OpenResult::HeldByOther;
    }
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      set_text(error, "command socket path is not a socket: " + path);
      return OpenResult::Failed;
    }
    ::unlink(path.c_str()); // stale: nobody answers on it
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    set_text(error, errno_text("socket", errno));
    return OpenResult::Failed;
  }
  // The mode is set before anyone can connect: nobody reaches a socket that is not listening
  // yet, so it is bound, narrowed to the user and only then listened on. The process umask is
  // left alone; other threads create files meanwhile.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  const int bind_error = errno;
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
    set_text(error, errno_text("bind/listen", bound != 0 ? bind_error : errno));
    ::close(fd);
    if (bound == 0) {
      ::unlink(path.c_str());
    }
    return OpenResult::Failed;
  }
  fd_ = fd;
  path_ = path;
  return OpenResult::Listening;
}

void CommandSocketServer::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
  path_.clear();
}

bool CommandSocketServer::serve_one(const std::function<bool(const std::string &)> &handler,
                                    std::string *refusal) {
  if (fd_ < 0) {
    return false;
  }
  Fd peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (peer.get() < 0) {
    return false;
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      credentials.uid != allowed_uid_) {
    set_text(refusal, "peer of another user");
    return false;
  }
  std::string line;
  if (!read_line(peer.get(), line)) {
    set_text(refusal, "unreadable or oversized message");
    return false;
  }
  if (!handler(line)) {
    set_text(refusal, "unknown message");
    return false;
  }
  static const char kAnswer[] = "ok\n";
  if (wait_for(peer.get(), POLLOUT)) {
    [[maybe_unused]] const ssize_t sent =
        ::send(peer.get(), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
  }
  return true;
}

bool send_command_socket_line(const std::string &path, const std::string &line, std::string *error,
                              bool *reached, int answer_wait_ms) {
  if (reached != nullptr) {
    *reached = false;
  }
  if (line.size() >= kCommandSocketMaxMessage || line.find('\n') != std::string::npos) {
    set_text(error, "message too long");
    return false;
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || !connect_to(fd.get(), path)) {
    set_text(error, errno_text("connect", errno));
    return false;
  }
  if (reached != nullptr) {
    *reached = true;
  }
  const std::string message = line + "\n";
  if (::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size())) {
    set_text(error, errno_text("send", errno));
    return false;
  }
  std::string answer;
  if (!read_line(fd.get(), answer, answer_wait_ms) || answer != "ok") {
    set_text(error, "no acknowledgement");
    return false;
  }
  return true;
}

} // namespace pelmo::platform
