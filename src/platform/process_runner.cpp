#include "platform/process_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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

// How a waited-for program ended.
struct Ending {
  int exit_code = -1;
  int signal = 0;
};

Ending ending_of(int status) {
  Ending out;
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

Ending reap(pid_t child) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(child, &status, 0);
    if (got == child) {
      return ending_of(status);
    }
    if (got < 0 && errno != EINTR) {
      return {};
    }
  }
}

// Waits at most `limit` for the child to end; true (with how it ended) once it has.
bool wait_for_exit(int pidfd, pid_t child, std::chrono::milliseconds limit, Ending &ending) {
  const int timeout = static_cast<int>(limit.count());
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready <= 0) {
      return false;
    }
    ending = reap(child);
    return true;
  }
  int status = 0;
  const pid_t got = ::waitpid(child, &status, WNOHANG);
  if (got == child) {
    ending = ending_of(status);
    return true;
  }
  if (got < 0 && errno != EINTR) {
    return true;
  }
  ::poll(nullptr, 0, timeout);
  return false;
}

// Everything between fork and exec: only async-signal-safe calls. Returns only when exec failed,
// with its errno.
int exec_child(pid_t parent, int output, int report, const char *program, char *const argv[],
               char *const envp[]) {
  ::setpgid(0, 0);
  // A parent killed before this line would leave the child for init: it ends at once instead.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
    return ECHILD;
  }
  for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
    if (output == target) {
      ::fcntl(target, F_SETFD, 0);
    } else if (::dup2(output, target) < 0) {
      return errno;
    }
  }
  // Every other descriptor goes; the report pipe closes itself at exec.
  if (report > STDERR_FILENO + 1) {
    ::syscall(SYS_close_range, STDERR_FILENO + 1, report - 1, 0);
  }
  ::syscall(SYS_close_range, report + 1, ~0U, 0);
  ::execve(program, argv, envp);
  return errno;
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

std::vector<char *> exec_pointers(const std::vector<std::string> &texts) {
  std::vector<char *> out;
  out.reserve(texts.size() + 1);
  for (const std::string &text : texts) {
    out.push_back(const_cast<char *>(text.c_str()));
  }
  out.push_back(nullptr);
  return out;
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
    result.error = "execve failed: " + errno_text(ENOENT);
    return result;
  }
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result.error = "pipe2 failed: " + errno_text(errno);
    return result;
  }
  Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);
  // Carries exec's errno from the child; closed without a word when exec succeeds.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result.error = "pipe2 failed: " + errno_text(errno);
    return result;
  }
  Descriptor report_read(ends[0]);
  Descriptor report_write(ends[1]);

  const std::vector<char *> argv = exec_pointers(arguments);
  const std::vector<char *> envp = exec_pointers(environment);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    int failure = exec_child(parent, write_end.get(), report_write.get(), arguments.front().c_str(),
                             argv.data(), envp.data());
    [[maybe_unused]] const ssize_t sent = ::write(report_write.get(), &failure, sizeof failure);
    ::_exit(127);
  }
  if (child < 0) {
    result.error = "fork failed: " + errno_text(errno);
    return result;
  }
  // Set from both sides, so that the group exists before anything is sent to it.
  ::setpgid(child, child);
  // Only the child may hold the write end, so the read ends when the child (and whatever it
  // started) has gone.
  write_end.reset();
  report_write.reset();
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  report_read.reset();
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    reap(child);
    result.error = "execve failed: " + errno_text(exec_error);
    return result;
  }

  PipeReader reader;
  reader.fd = read_end.get();
  std::thread thread;
  try {
    thread = std::thread([&reader] { reader.run(); });
  } catch (const std::system_error &failure) {
    ::kill(-child, SIGKILL);
    reap(child);
    result.error = std::string("std::thread failed: ") + errno_text(failure.code().value());
    return result;
  }

  Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  Ending ending;
  for (;;) {
    const bool ended = wait_for_exit(pidfd.get(), child, callbacks.wait_limit, ending);
    reader.drain(callbacks);
    if (ended) {
      break;
    }
    if (callbacks.pump) {
      callbacks.pump();
    }
    if (!result.stopped && callbacks.should_stop && callbacks.should_stop()) {
      // The whole group, so that nothing the program started keeps the pipe or the files.
      ::kill(-child, SIGKILL);
      result.stopped = true;
    }
  }
  if (result.stopped) {
    ::kill(-child, SIGKILL); // members that the leader's end left behind
  }
  thread.join();
  reader.drain(callbacks);
  result.exit_code = ending.exit_code;
  result.term_signal = ending.signal;
  result.output = std::move(reader.output);
  return result;
}

std::string signal_text(int signal) {
  if (const char *name = ::sigabbrev_np(signal)) {
    return std::string("killed by SIG") + name;
  }
  return "killed by signal " + std::to_string(signal);
}

unsigned long long process_start_ticks(unsigned long long process_id) {
  std::ifstream stat("/proc/" + std::to_string(process_id) + "/stat");
  std::string line;
  if (process_id == 0 || !std::getline(stat, line)) {
    return 0;
  }
  // The name may hold blanks and brackets: fields are counted after its last ")".
  const std::size_t close = line.rfind(')');
  // A zombie has ended: only its parent has not looked yet.
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
      line[close + 2] == 'X') {
    return 0;
  }
  std::size_t position = close + 1;
  // Field 22 (starttime) is the 20th after the name.
  for (int field = 0; field < 19 && position != std::string::npos; ++field) {
    position = line.find(' ', position + 1);
  }
  if (position == std::string::npos) {
    return 0;
  }
  return std::strtoull(line.c_str() + position + 1, nullptr, 10);
}

} // namespace pelmo::platform
