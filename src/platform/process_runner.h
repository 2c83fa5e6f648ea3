#pragma once

// Runs a program to its end with standard output and standard error captured through one pipe,
// while the caller's thread keeps its windows alive: complete lines reach a sink on the caller's
// thread as they come, and a pump runs between waits.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo::platform {

// Cuts a byte stream into lines at line feeds; one carriage return before the line feed is
// dropped. Lines are raw bytes, never converted.
class OutputLineSplitter {
public:
  // Appends `bytes` and moves every completed line into `lines`.
  void feed(std::string_view bytes, std::vector<std::string> &lines);
  // The text after the last line feed, as a last line when not empty.
  void finish(std::vector<std::string> &lines);

private:
  std::string pending_;
};

struct CapturedProcessResult {
  int exit_code = -1;   // -1 unless the program exited normally (a signal gives -1)
  int term_signal = 0;  // the signal that ended the program, 0 when it exited
  bool stopped = false; // ended because `should_stop` asked for it
  std::string output;   // standard output and standard error, raw bytes in arrival order
  std::string error;    // why the program did not run: the call that failed and its errno text
};

struct CapturedProcessCallbacks {
  // Each output line, on the caller's thread, in order (empty lines included).
  std::function<void(const std::string &line)> line;
  // After every wait of at most `wait_limit` while the program runs.
  std::function<void()> pump;
  std::chrono::milliseconds wait_limit{100};
  // Asked after every pump: true ends the program and everything it started.
  std::function<bool()> should_stop;
};

// Starts argv[0] (a path, never looked up in PATH or run through a shell) with `arguments` and
// exactly the environment `environment` ("NAME=value" entries), standard input inherited,
// standard output and error on the pipe, no other descriptor. The program leads a process group
// of its own and is killed when the calling thread ends, so that nothing it started outlives a
// killed caller. Returns when the program and every process holding the pipe have ended.
CapturedProcessResult run_captured_process(const std::vector<std::string> &arguments,
                                           const std::vector<std::string> &environment,
                                           const CapturedProcessCallbacks &callbacks);

// The current process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// Pointers to the texts' characters and a null pointer after them, as exec takes an argument or
// environment list; valid while the texts are.
std::vector<char *> exec_pointers(const std::vector<std::string> &texts);

// "error=<errno> (<text>)".
std::string errno_text(int error);

// "killed by SIGKILL"; an unnamed signal by its number ("killed by signal 77").
std::string signal_text(int signal);

// When the process started, in clock ticks after boot; 0 when there is no such process or it has
// ended (a zombie). With the id it tells a process apart from a later one that got the same id.
unsigned long long process_start_ticks(unsigned long long process_id);

} // namespace pelmo::platform
