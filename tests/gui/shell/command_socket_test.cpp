/*
 * Tests a Unix-domain command socket. The server binds a socket file with mode 0600 and checks the
 * peer's user. Each serve_one call handles one connection: it reads a single short newline-ended
 * line and answers "ok\n" only when the handler accepts it, otherwise recording a refusal reason.
 * The fixture makes a private temporary folder for the socket and removes it afterwards.
 * `exchange` polls serve_one on a second thread while the client sends from the test thread.
 */
#include "platform/command_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/private_temp_folder.h"

namespace pelmo {
namespace {

// Socket paths must stay short, so the folder lives in the system's temporary folder.
class CommandSocketTest : public ::testing::Test {
protected:
  CommandSocketTest() : folder_(platform::make_private_temp_folder("pelmo_sock_")) {}
  ~CommandSocketTest() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Uses the default socket name in the folder unless `use_path_of_length` has set a longer path.
  std::string path() const { return path_.empty() ? folder_ + "/PELMO_RIP_Main.sock" : path_; }

  // Makes the folders of a socket path of exactly `length` bytes below the folder, and uses it.
  void use_path_of_length(std::size_t length) {
    const std::string name = "/PELMO_RIP_Main.sock";
    std::string folder = folder_;
    // Appends folder components of `d` characters until the folder plus the socket name reach the
    // wanted length; the assertion below checks that the length matches exactly.
    while (folder.size() + name.size() < length) {
      const std::size_t left = length - folder.size() - name.size();
      // Each folder name is 1 to 100 bytes long after its slash, and never leaves 1 byte over.
      const std::size_t part = left > 101 ? 100 : left - 1;
      folder += "/" + std::string(part, 'd');
    }
    std::filesystem::create_directories(folder);
    path_ = folder + name;
    ASSERT_EQ(path_.size(), length);
  }

  // Serves one connection on another thread while the client talks.
  bool exchange(platform::CommandSocketServer &server, const std::string &line,
                std::string *seen = nullptr, std::string *refusal = nullptr) {
    // A false return from serve_one with no refusal recorded means no connection was ready, so the
    // thread sleeps 5 ms and polls again. A refusal ends the thread without an acknowledgement.
    // The handler accepts only "command 210".
    std::thread serve([&] {
      while (!server.serve_one(
          [&](const std::string &got) {
            if (seen != nullptr) {
              *seen = got;
            }
            return got == "command 210";
          },
          refusal)) {
        if (refusal != nullptr && !refusal->empty()) {
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    // The client runs on this thread; joining before returning makes `seen` and `refusal` safe to
    // read.
    const bool acknowledged = platform::send_command_socket_line(path(), line);
    serve.join();
    return acknowledged;
  }

  std::string folder_;
  std::string path_;
};

TEST_F(CommandSocketTest, AcknowledgesTheOneVerbAndClosesOnEverythingElse) {
  platform::CommandSocketServer server;
  ASSERT_EQ(server.open(path()), platform::CommandSocketServer::OpenResult::Listening);
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // Only the owner's read and write bits may be set on the socket file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::string seen;
  EXPECT_TRUE(exchange(server, "command 210", &seen));
  EXPECT_EQ(seen, "command 210");
  std::string refusal;
  EXPECT_FALSE(exchange(server, "command 211", &seen, &refusal));
  EXPECT_EQ(refusal, "unknown message");
  // No serve_one runs here, so a 100-byte line gets no acknowledgement.
  EXPECT_FALSE(platform::send_command_socket_line(path(), std::string(100, 'x')));
}

// Connects and writes raw bytes, then reads what comes back.
std::string raw_exchange(const std::string &path, const std::string &bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
    [[maybe_unused]] ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buffer[16];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      answer.assign(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

// The umask belongs to the whole process: while the socket was bound under a tight one, files
// other threads made in that instant came out with mode 0600.
TEST_F(CommandSocketTest, OpeningLeavesTheProcessUmaskAlone) {
  // Sets the umask to 022, so files the maker thread creates with mode 0644 keep 0644. Any other
  // mode seen during the 300 opens counts as narrowed. Restoring `before` returns the umask in
  // force at the end, which must still be 022.
  const mode_t before = ::umask(022);
  std::atomic<bool> stop{false};
  std::atomic<int> narrowed{0};
  std::thread maker([&] {
    for (int i = 0; !stop.load(); ++i) {
      const std::string file = folder_ + "/made" + std::to_string(i % 4);
      const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      // `O_EXCL` fails if a file of that name still exists; the loop simply tries the next name.
      if (fd < 0) {
        continue;
      }
      struct stat info {};
      if (::fstat(fd, &info) == 0 && (info.st_mode & 0777) != 0644) {
        ++narrowed;
      }
      ::close(fd);
      ::unlink(file.c_str());
    }
  });
  for (int i = 0; i < 300; ++i) {
    platform::CommandSocketServer server;
    ASSERT_EQ(server.open(path()), platform::CommandSocketServer::OpenResult::Listening);
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  stop = true;
  maker.join();
  EXPECT_EQ(::umask(before), 022u);
  EXPECT_EQ(narrowed.load(), 0);
}

TEST_F(CommandSocketTest, OversizedOrSeveralLinesAreRefused) {
  platform::CommandSocketServer server;
  ASSERT_EQ(server.open(path()), platform::CommandSocketServer::OpenResult::Listening);
  // The cases are too long (4096 bytes), too long with padding before the newline (92 bytes), two
  // lines in one message, and a line with no newline. Each must be refused with that reason and
  // get no reply.
  const std::string cases[] = {std::string(4096, 'x'), "command 210" + std::string(80, ' ') + "\n",
                               "command 210\ncommand 210\n", "command 210"};
  for (const std::string &bytes : cases) {
    std::string refusal;
    std::string answer;
    std::thread client([&] { answer = raw_exchange(path(), bytes); });
    // Polls until the attempt is refused or served, since a connection may not be ready on the
    // first call.
    while (refusal.empty()) {
      if (server.serve_one([](const std::string &line) { return line == "command 210"; },
                           &refusal)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    client.join();
    EXPECT_EQ(refusal, "unreadable or oversized message") << bytes.size();
    EXPECT_EQ(answer, "");
  }
  // A well-formed line, once handled, gets exactly "ok\n".
  std::string answer;
  std::thread client([&] { answer = raw_exchange(path(), "command 210\n"); });
  while (!server.serve_one([](const std::string &line) { return line == "command 210"; })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  client.join();
  EXPECT_EQ(answer, "ok\n");
}

TEST_F(CommandSocketTest, PeersOfAnotherUserAreRefused) {
  // A server that serves only another user: our own connection is refused by its credentials.
  platform::CommandSocketServer strict(::getuid() + 4242);
  ASSERT_EQ(strict.open(path()), platform::CommandSocketServer::OpenResult::Listening);
  std::string refusal;
  EXPECT_FALSE(exchange(strict, "command 210", nullptr, &refusal));
  EXPECT_EQ(refusal, "peer of another user");
  strict.close();

  // A forked client under another uid cannot get an acknowledgement either.
  platform::CommandSocketServer server;
  ASSERT_EQ(server.open(path()), platform::CommandSocketServer::OpenResult::Listening);
  // Run as root, the child switches to another group and user before sending, and exits 3 if that
  // fails. It exits 1 if it was acknowledged and 0 if not.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    ::_exit(platform::send_command_socket_line(path(), "command 210") ? 1 : 0);
  }
  std::string served;
  // Serves for up to 200 rounds 10 ms apart, reaping the child without blocking. When the test
  // runs as root, the handler must never have seen the line.
  for (int i = 0; i < 200; ++i) {
    server.serve_one([&](const std::string &line) {
      served = line;
      return true;
    });
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's client was acknowledged";
      EXPECT_TRUE(served.empty() || ::getuid() != 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "client did not finish";
}

// A socket address holds a path of at most 107 bytes: a longer one (a long home folder) was
// refused, the program ran without a socket and a second start's request was lost.
TEST_F(CommandSocketTest, PathsLongerThanASocketAddressAreServedAndReplacedWhenStale) {
  // 107 bytes fits a socket address; the longer paths do not, yet each must still be served, held
  // against a second server, removed on close, and taken over after a stale leftover.
  for (const std::size_t length : {107u, 108u, 200u, 700u}) {
    SCOPED_TRACE(length);
    use_path_of_length(length);
    platform::CommandSocketServer server;
    std::string error;
    ASSERT_EQ(server.open(path(), &error), platform::CommandSocketServer::OpenResult::Listening)
        << error;
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string seen;
    EXPECT_TRUE(exchange(server, "command 210", &seen));
    EXPECT_EQ(seen, "command 210");
    platform::CommandSocketServer second;
    EXPECT_EQ(second.open(path()), platform::CommandSocketServer::OpenResult::HeldByOther);
    server.close();
    EXPECT_FALSE(std::filesystem::exists(path()));

    // `_exit` skips destructors, so the child's socket file stays behind, just as after a crash.
    const pid_t child = ::fork();
    if (child == 0) {
      platform::CommandSocketServer crashed;
      ::_exit(crashed.open(path()) == platform::CommandSocketServer::OpenResult::Listening ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(server.open(path()), platform::CommandSocketServer::OpenResult::Listening);
  }
}

// A socket another user listens on where this user's program would: the request went to it,
// and the program took it for its own running instance.
TEST_F(CommandSocketTest, ASocketOfAnotherUserIsToldNothing) {
  // Binding as root and then switching user before `listen` gives a socket whose peers see the
  // other user.
  if (::getuid() != 0) {
    GTEST_SKIP() << "needs root to listen as another user";
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path().c_str(), path().size());
  int ready[2];
  int told[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Bound here, listening as the other user: its peers see that user.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(3);
    }
    // The byte on `ready` tells the parent the socket is listening.
    [[maybe_unused]] ssize_t written = ::write(ready[1], "r", 1);
    // Reports every byte a peer sends, and answers "ok" as a program would.
    for (;;) {
      const int peer = ::accept(fd, nullptr, nullptr);
      char buffer[64];
      const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got > 0) {
        written = ::write(told[1], buffer, static_cast<std::size_t>(got));
        written = ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
      }
      ::close(peer);
    }
  }
  ::close(ready[1]);
  ::close(told[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  std::string error;
  bool reached = false;
  // The client reaches the socket, sees it belongs to another user, and sends nothing; a server
  // refuses to replace that socket for the same reason.
  EXPECT_FALSE(platform::send_command_socket_line(path(), "command 210", &error, &reached));
  EXPECT_TRUE(reached);
  EXPECT_NE(error.find("held by another user"), std::string::npos) << error;
  platform::CommandSocketServer server;
  EXPECT_EQ(server.open(path(), &error), platform::CommandSocketServer::OpenResult::Failed);
  EXPECT_NE(error.find("held by another user"), std::string::npos) << error;

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  char heard[64];
  // A read of 0 means end of file with no bytes: the line never reached the other user's socket.
  EXPECT_EQ(::read(told[0], heard, sizeof heard), 0) << "the other user's socket was told";
  ::close(ready[0]);
  ::close(told[0]);
}

// A live server's socket is reported as held by another instance and left in place. A socket left
// by a dead process is replaced. A directory at the socket path makes opening fail.
TEST_F(CommandSocketTest, StaleSocketIsReplacedAndALiveOneIsLeftAlone) {
  platform::CommandSocketServer first;
  ASSERT_EQ(first.open(path()), platform::CommandSocketServer::OpenResult::Listening);
  platform::CommandSocketServer second;
  std::string error;
  EXPECT_EQ(second.open(path(), &error), platform::CommandSocketServer::OpenResult::HeldByOther);
  EXPECT_NE(error.find("held by another instance"), std::string::npos);
  first.close();

  // A process that died while listening leaves its socket file behind.
  const pid_t child = ::fork();
  if (child == 0) {
    platform::CommandSocketServer crashed;
    ::_exit(crashed.open(path()) == platform::CommandSocketServer::OpenResult::Listening ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(std::filesystem::exists(path()));
  platform::CommandSocketServer again;
  EXPECT_EQ(again.open(path()), platform::CommandSocketServer::OpenResult::Listening);

  std::filesystem::create_directory(folder_ + "/dir.sock");
  platform::CommandSocketServer not_a_socket;
  EXPECT_EQ(not_a_socket.open(folder_ + "/dir.sock"),
            platform::CommandSocketServer::OpenResult::Failed);
}

} // namespace
} // namespace pelmo
