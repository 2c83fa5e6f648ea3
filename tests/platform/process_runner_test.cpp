/*
 * Tests run_captured_process and its helpers by starting /bin/sh scripts and checking what comes
 * back: the raw output of both streams, the per-line callback, the exit code or ending signal, and
 * the error text when execve fails. run_shell wraps the call, recording each line and counting
 * pump callbacks, so a test can compare them once the child has ended. Other tests drive
 * should_stop, a caller killed mid-run, the child's environment and its inherited descriptors, and
 * use wait_for_process_end and process_start_ticks to check that no started process outlives the
 * run. OutputLineSplitter is tested alone on chunked input.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_files.h"
#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

// What one run left behind: the result, every line the line callback saw in order, and how many
// times pump was called.
struct Captured {
  CapturedProcessResult result;
  std::vector<std::string> lines;
  int pumps = 0;
};

// The callbacks capture out by reference, so they are only valid during run_captured_process; out
// is returned after that call has returned. An empty environment gives the child no variables at
// all, and also, when set, sees each line right after it is recorded.
Captured run_shell(const std::string &script, std::vector<std::string> environment = {},
                   std::function<void(const std::string &)> also = {}) {
  Captured out;
  CapturedProcessCallbacks callbacks;
  callbacks.line = [&](const std::string &line) {
    out.lines.push_back(line);
    if (also) {
      also(line);
    }
  };
  // Counted so the tests can check that the wait calls back while the child runs, not only at its
  // end.
  callbacks.pump = [&] { ++out.pumps; };
  out.result = run_captured_process({"/bin/sh", "-c", script}, environment, callbacks);
  return out;
}

// Lines end only at line feeds, even when one is split across chunks; one carriage return just
// before a line feed is dropped, so "x\r\r\n" gives "x\r". finish flushes an unended tail, also
// losing one trailing carriage return, and "\n\n" gives two empty lines and no third. Arbitrary
// bytes pass through unchanged.
TEST(OutputLineSplitter, CutsAtLineFeedsAndDropsOneCarriageReturn) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"a\r\nb\n"}, {"a", "b"}},
      {{"a", "b\r", "\nc"}, {"ab", "c"}},
      {{"\n\n"}, {"", ""}},
      {{"x\r\r\n", "tail\r"}, {"x\r", "tail"}},
      {{"no line feed"}, {"no line feed"}},
      {{"\xff\xfe\n"}, {"\xff\xfe"}},
  };
  for (const Case &c : cases) {
    // A fresh splitter per case, since it keeps the unfinished tail between feeds.
    OutputLineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string &chunk : c.chunks) {
      splitter.feed(chunk, lines);
    }
    splitter.finish(lines);
    EXPECT_EQ(lines, c.lines) << c.chunks.front();
  }
}

TEST(RunCapturedProcess, CapturesBothStreamsAndTheExitCode) {
  // Both streams go into one capture: output keeps the raw bytes in write order, "\r\n" included,
  // while lines lose the carriage return and the unended "end" still arrives as a line.
  const Captured run = run_shell("printf 'one\\r\\n'; printf 'two\\n' >&2; printf 'end'; exit 3");
  EXPECT_EQ(run.result.error, "");
  EXPECT_EQ(run.result.exit_code, 3);
  EXPECT_EQ(run.result.output, "one\r\ntwo\nend");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"one", "two", "end"}));
}

TEST(RunCapturedProcess, PassesExactlyTheGivenEnvironment) {
  // The given list replaces the test process's environment instead of adding to it.
  const Captured run = run_shell("env", {"ALPHA=1", "BETA=two words"});
  EXPECT_EQ(run.result.exit_code, 0);
  std::vector<std::string> seen;
  for (const std::string &line : run.lines) {
    // Only PWD is skipped; any variable inherited from the test process would land in seen and
    // fail the comparison.
    if (line.rfind("PWD=", 0) != 0) { // the shell adds its own
      seen.push_back(line);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"ALPHA=1", "BETA=two words"}));
}

TEST(RunCapturedProcess, TheChildSeesOnlyItsStandardStreams) {
  // The shell lists its own descriptor folder; exactly 0, 1 and 2 means no pipe or other
  // descriptor of the test process reaches the child.
  const Captured run = run_shell("ls /proc/$$/fd");
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(RunCapturedProcess, ALineReachesTheSinkWhileTheChildStillRunsAndTheWaitPumps) {
  test::TempFolder folder;
  const std::string go = folder.file("go");
  bool written = false;
  // The script polls up to 100 times 0.05 s for the go file, which the line callback creates on
  // seeing "waiting"; "released" is printed only if the file appeared, so it shows lines are
  // delivered while the child still runs, not when it exits.
  const Captured run = run_shell("echo waiting; i=0; while [ ! -e '" + go +
                                     "' ] && [ $i -lt 100 ]; do sleep 0.05; "
                                     "i=$((i+1)); done; [ -e '" +
                                     go + "' ] && echo released",
                                 {}, [&](const std::string &line) {
                                   if (line == "waiting") {
                                     std::ofstream(go) << "go";
                                     written = true;
                                   }
                                 });
  EXPECT_TRUE(written);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"waiting", "released"}));
  EXPECT_GE(run.pumps, 1);
}

TEST(RunCapturedProcess, PumpsAboutEveryWaitLimitWhileTheChildIsQuiet) {
  // Half a second of silence must give between 3 and 8 pumps, a loose bound on how often the wait
  // wakes to call back.
  const Captured run = run_shell("sleep 0.5");
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_GE(run.pumps, 3);
  EXPECT_LE(run.pumps, 8);
}

TEST(RunCapturedProcess, ASignalGivesMinusOneAndItsName) {
  // A signal death gives exit_code -1 with term_signal set and no error text; a failed start also
  // gives -1 but with error set, which is how a caller tells them apart.
  const Captured run = run_shell("echo before; kill -KILL $$");
  EXPECT_EQ(run.result.exit_code, -1);
  EXPECT_EQ(run.result.term_signal, SIGKILL);
  EXPECT_EQ(run.result.error, "");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"before"}));
  EXPECT_EQ(signal_text(SIGKILL), "killed by SIGKILL");
  EXPECT_EQ(signal_text(SIGSEGV), "killed by SIGSEGV");
  // A number with no known name falls back to its digits.
  EXPECT_EQ(signal_text(200), "killed by signal 200");
}

// Ends once the process with this id is gone or a zombie; false when it still runs after a
// minute (a hang, not a measure of speed).
bool ends(unsigned long long pid) {
  // Polls every 20 ms for up to a minute.
  return wait_for_process_end(static_cast<std::uint32_t>(pid), std::chrono::seconds(60),
                              std::chrono::milliseconds(20));
}

// A stop request ends the program's whole group: a grandchild that holds the pipe goes too,
// and no further line is read.
TEST(RunCapturedProcess, AStopEndsTheProgramAndWhatItStarted) {
  // Set from the first line, the background sleep's pid; non-zero is what should_stop waits for.
  unsigned long long grandchild = 0;
  CapturedProcessCallbacks callbacks;
  std::vector<std::string> lines;
  callbacks.line = [&](const std::string &line) {
    lines.push_back(line);
    grandchild = std::strtoull(line.c_str(), nullptr, 10);
  };
  callbacks.should_stop = [&] { return grandchild != 0; };
  // The shell backgrounds a sleep, prints its pid and waits for it; "never" could only appear if
  // the stop did not end the shell.
  const CapturedProcessResult run = run_captured_process(
      {"/bin/sh", "-c", "sleep 120 & echo $!; wait; echo never"}, {}, callbacks);
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_EQ(run.term_signal, SIGKILL);
  ASSERT_NE(grandchild, 0U);
  // The stop came right after the first line, so no second line is read.
  EXPECT_EQ(lines.size(), 1U);
  // The sleep was never signalled directly: it ends only because the kill reaches the whole group.
  EXPECT_TRUE(ends(grandchild));
  // A running process has non-zero start ticks; the killed-caller test relies on this to tell a
  // live process from a zombie.
  EXPECT_NE(process_start_ticks(::getpid()), 0U);
}

// The caller is killed while its program runs: the program dies with it instead of running on.
TEST(RunCapturedProcess, TheProgramDiesWithAKilledCaller) {
  // Carries each line from the forked caller back to the test.
  int report[2] = {-1, -1};
  ASSERT_EQ(::pipe(report), 0);
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  // The fork plays the caller; _exit leaves without running the test process's exit handlers.
  if (caller == 0) {
    ::close(report[0]);
    CapturedProcessCallbacks callbacks;
    callbacks.line = [&](const std::string &line) {
      const std::string text = line + "\n";
      [[maybe_unused]] const ssize_t sent = ::write(report[1], text.data(), text.size());
    };
    run_captured_process({"/bin/sh", "-c", "echo $$; exec sleep 120"}, {}, callbacks);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[64];
  ssize_t got = 0;
  // Reads until the first whole line, the program's pid; end of file or an error stops the loop
  // and leaves child at 0, which the assert catches.
  while (text.find('\n') == std::string::npos &&
         (got = ::read(report[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  const unsigned long long child = std::strtoull(text.c_str(), nullptr, 10);
  ASSERT_NE(child, 0U) << text;
  // Taken while the caller is alive, as a baseline for the program still running.
  const unsigned long long started = process_start_ticks(child);
  EXPECT_NE(started, 0U);
  ::kill(caller, SIGKILL);
  // Not reaped yet: a zombie has no start any more.
  EXPECT_TRUE(ends(caller));
  EXPECT_EQ(process_start_ticks(static_cast<unsigned long long>(caller)), 0U);
  // Reaps the caller so it leaves no zombie behind.
  int status = 0;
  ::waitpid(caller, &status, 0);
  // The program is never signalled by the test; it must end as a result of the caller's death
  // alone.
  EXPECT_TRUE(ends(child));
}

// Nothing ran, so no line arrives, and the error names execve and errno 2.
TEST(RunCapturedProcess, AMissingProgramNamesTheCallAndTheErrno) {
  CapturedProcessCallbacks callbacks;
  int lines = 0;
  callbacks.line = [&](const std::string &) { ++lines; };
  const CapturedProcessResult missing =
      run_captured_process({"/nonexistent/pelmo_nest_bench"}, {}, callbacks);
  EXPECT_EQ(missing.exit_code, -1);
  EXPECT_EQ(missing.error, "execve failed: error=2 (No such file or directory)");
  EXPECT_EQ(lines, 0);
  // A bare name is never looked up in PATH.
  const CapturedProcessResult bare = run_captured_process({"sh", "-c", "true"}, {}, callbacks);
  EXPECT_EQ(bare.exit_code, -1);
  // Only the prefix is checked for the bare name.
  EXPECT_EQ(bare.error.rfind("execve failed: error=2", 0), 0U);
}

} // namespace
} // namespace pelmo::platform
