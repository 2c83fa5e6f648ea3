#pragma once

// A Unix-domain socket through which a program of the same user asks the running desktop
// program to do one thing. Messages are one short line; the server answers "ok" to a line it
// takes and closes every other connection without an answer. Each side talks only to a process
// of the same user. A socket path may be of any length: one past the 107 bytes a socket address
// holds is reached through its folder.

#include <cstddef>
#include <functional>
#include <string>

namespace pelmo::platform {

inline constexpr std::size_t kCommandSocketMaxMessage = 64;

class CommandSocketServer {
public:
  enum class OpenResult { Listening, HeldByOther, Failed };

  // `allowed_uid` is the only peer user served; by default the user of this process.
  CommandSocketServer();
  explicit CommandSocketServer(unsigned allowed_uid);
  CommandSocketServer(const CommandSocketServer &) = delete;
  CommandSocketServer &operator=(const CommandSocketServer &) = delete;
  ~CommandSocketServer();

  // Binds `path` with mode 0600. A socket another live process of the user answers on is left
  // alone (HeldByOther; Failed for another user's); a stale one is replaced.
  OpenResult open(const std::string &path, std::string *error = nullptr);
  void close();
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }

  // Takes one pending connection, if any: reads one line from a peer of the allowed user and
  // acknowledges it when `handler` accepts the line. False when nothing was served.
  bool serve_one(const std::function<bool(const std::string &line)> &handler,
                 std::string *refusal = nullptr);

private:
  unsigned allowed_uid_;
  int fd_ = -1;
  std::string path_;
};

// Sends one line and waits up to `answer_wait_ms` for the answer; true only when the server
// answered "ok". `reached` tells whether a server took the connection at all (false: nothing
// listens on `path`, so nothing was sent). Nothing is sent to a server of another user.
bool send_command_socket_line(const std::string &path, const std::string &line,
                              std::string *error = nullptr, bool *reached = nullptr,
                              int answer_wait_ms = 1000);

} // namespace pelmo::platform
