#include "platform/command_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

private:
  int fd_;
};

// The address of the socket file `path`. A socket address holds a path of at most 107 bytes; a
// longer one (a long home folder) is named through a descriptor of its folder,
// "/proc/self/fd/<n>/<name>", which stays short and names the same file without changing the
// process's working folder. `folder` keeps that descriptor open while the address is used.
// False with errno set when there is no such address.
bool make_address(const std::string &path, sockaddr_un &address, Fd &folder) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string name = path;
  if (path.size() >= sizeof address.sun_path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    folder.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
      return false;
    }
    name = "/proc/self/fd/" + std::to_string(folder.get()) + path.substr(slash);
  }
  if (name.empty() || name.size() >= sizeof address.sun_path) {
    errno = name.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  return true;
}

// The user of the process at the other end of a connected socket, or -1 when unknown.
long peer_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return -1;
  }
  return static_cast<long>(credentials.uid);
}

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
  Fd folder;
  if (!make_address(path, address, folder)) {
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
  Fd folder;
  if (!make_address(path, address, folder)) {
    set_text(error, errno_text("command socket path", errno) + ": " + path);
    return OpenResult::Failed;
  }
  {
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() >= 0 && connect_to(probe.get(), path)) {
      if (peer_user(probe.get()) != static_cast<long>(::getuid())) {
        set_text(error, "command socket is held by another user: " + path);
        return OpenResult::Failed;
      }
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
  if (peer_user(peer.get()) != static_cast<long>(allowed_uid_)) {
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
  // A socket another user made where this one's program would listen is not that program:
  // nothing is told to it.
  if (peer_user(fd.get()) != static_cast<long>(::getuid())) {
    set_text(error, "the command socket is held by another user: " + path);
    return false;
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
