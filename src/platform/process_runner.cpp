#include "platform/process_runner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char **environ;

namespace pelmo::platform {

namespace {

class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

private:
  int fd_ = -1;
};

class RunnerSpawnActions {
public:
  RunnerSpawnActions() { ready_ = posix_spawn_file_actions_init(&actions_) == 0; }
  RunnerSpawnActions(const RunnerSpawnActions &) = delete;
  RunnerSpawnActions &operator=(const RunnerSpawnActions &) = delete;
  ~RunnerSpawnActions() {
    if (ready_) {
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  bool ready() const { return ready_; }
  posix_spawn_file_actions_t *get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_{};
  bool ready_ = false;
};

// What the reader thread hands over: the whole output once it has ended, complete lines as
// they come.
struct PipeReader {
  int fd = -1;
  std::string output;
  OutputLineSplitter splitter;
  std::mutex mutex;
  std::vector<std::string> queued; // guarded by mutex

  void run() {
    char buffer[4096];
    std::vector<std::string> lines;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;
      }
      const std::string_view chunk(buffer, static_cast<std::size_t>(got));
      output.append(chunk);
      splitter.feed(chunk, lines);
      hand_over(lines);
    }
    splitter.finish(lines);
    hand_over(lines);
  }

  void hand_over(std::vector<std::string> &lines) {
    for (std::string &line : lines) {
      const std::lock_guard lock(mutex);
      queued.push_back(std::move(line));
    }
    lines.clear();
  }

  void drain(const CapturedProcessCallbacks &callbacks) {
    std::vector<std::string> taken;
    {
      const std::lock_guard lock(mutex);
      taken.swap(queued);
    }
    if (callbacks.line) {
      for (const std::string &line : taken) {
        callbacks.line(line);
      }
    }
  }
};

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int reap(pid_t child) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(child, &status, 0);
    if (got == child) {
      return exit_code_of(status);
    }
    if (got < 0 && errno != EINTR) {
      return -1;
    }
  }
}

// Waits at most `limit` for the child to end; true (with its exit code) once it has.
bool wait_for_exit(int pidfd, pid_t child, std::chrono::milliseconds limit, int &exit_code) {
  const int timeout = static_cast<int>(limit.count());
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready <= 0) {
      return false;
    }
    exit_code = reap(child);
    return true;
  }
  int status = 0;
  const pid_t got = ::waitpid(child, &status, WNOHANG);
  if (got == child) {
    exit_code = exit_code_of(status);
    return true;
  }
  if (got < 0 && errno != EINTR) {
    return true;
  }
  ::poll(nullptr, 0, timeout);
  return false;
}

std::vector<char *> pointers_to(const std::vector<std::string> &texts) {
  std::vector<char *> out;
  out.reserve(texts.size() + 1);
  for (const std::string &text : texts) {
    out.push_back(const_cast<char *>(text.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

} // namespace

void OutputLineSplitter::feed(std::string_view bytes, std::vector<std::string> &lines) {
  std::size_t scanned = pending_.size();
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = pending_.find('\n', scanned);
    if (feed == std::string::npos) {
      break;
    }
    std::size_t end = feed;
    if (end > start && pending_[end - 1] == '\r') {
      --end;
    }
    lines.emplace_back(pending_, start, end - start);
    start = feed + 1;
    scanned = start;
  }
  pending_.erase(0, start);
}

void OutputLineSplitter::finish(std::vector<std::string> &lines) {
  if (!pending_.empty() && pending_.back() == '\r') {
    pending_.pop_back();
  }
  if (!pending_.empty()) {
    lines.push_back(std::move(pending_));
  }
  pending_.clear();
}

std::string errno_text(int error) {
  std::string message = std::system_category().message(error);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  std::string out = "error=" + std::to_string(error);
  return message.empty() ? out : out + " (" + message + ")";
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    out.emplace_back(*entry);
  }
  return out;
}

CapturedProcessResult run_captured_process(const std::vector<std::string> &arguments,
                                           const std::vector<std::string> &environment,
                                           const CapturedProcessCallbacks &callbacks) {
  CapturedProcessResult result;
  if (arguments.empty() || arguments.front().empty()) {
    result.error = "posix_spawn failed: " + errno_text(ENOENT);
    return result;
  }
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result.error = "pipe2 failed: " + errno_text(errno);
    return result;
  }
  Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);

  RunnerSpawnActions actions;
  int rc = actions.ready() ? 0 : ENOMEM;
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  }
  if (rc != 0) {
    result.error = "posix_spawn_file_actions failed: " + errno_text(rc);
    return result;
  }
  const std::vector<char *> argv = pointers_to(arguments);
  const std::vector<char *> envp = pointers_to(environment);
  pid_t child = -1;
  rc = ::posix_spawn(&child, arguments.front().c_str(), actions.get(), nullptr, argv.data(),
                     envp.data());
  // Only the child may hold the write end, so the read ends when the child (and whatever it
  // started) has gone.
  write_end.reset();
  if (rc != 0) {
    result.error = "posix_spawn failed: " + errno_text(rc);
    return result;
  }

  PipeReader reader;
  reader.fd = read_end.get();
  std::thread thread;
  try {
    thread = std::thread([&reader] { reader.run(); });
  } catch (const std::system_error &failure) {
    ::kill(child, SIGKILL);
    reap(child);
    result.error = std::string("std::thread failed: ") + errno_text(failure.code().value());
    return result;
  }

  Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  int exit_code = -1;
  for (;;) {
    const bool ended = wait_for_exit(pidfd.get(), child, callbacks.wait_limit, exit_code);
    reader.drain(callbacks);
    if (ended) {
      break;
    }
    if (callbacks.pump) {
      callbacks.pump();
    }
  }
  thread.join();
  reader.drain(callbacks);
  result.exit_code = exit_code;
  result.output = std::move(reader.output);
  return result;
}

} // namespace pelmo::platform
