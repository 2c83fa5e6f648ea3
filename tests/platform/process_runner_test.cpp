#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

struct Captured {
  CapturedProcessResult result;
  std::vector<std::string> lines;
  int pumps = 0;
};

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
  callbacks.pump = [&] { ++out.pumps; };
  out.result = run_captured_process({"/bin/sh", "-c", script}, environment, callbacks);
  return out;
}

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
  const Captured run = run_shell("printf 'one\\r\\n'; printf 'two\\n' >&2; printf 'end'; exit 3");
  EXPECT_EQ(run.result.error, "");
  EXPECT_EQ(run.result.exit_code, 3);
  EXPECT_EQ(run.result.output, "one\r\ntwo\nend");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"one", "two", "end"}));
}

TEST(RunCapturedProcess, PassesExactlyTheGivenEnvironment) {
  const Captured run = run_shell("env", {"ALPHA=1", "BETA=two words"});
  EXPECT_EQ(run.result.exit_code, 0);
  std::vector<std::string> seen;
  for (const std::string &line : run.lines) {
    if (line.rfind("PWD=", 0) != 0) { // the shell adds its own
      seen.push_back(line);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"ALPHA=1", "BETA=two words"}));
}

TEST(RunCapturedProcess, TheChildSeesOnlyItsStandardStreams) {
  const Captured run = run_shell("ls /proc/$$/fd");
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(RunCapturedProcess, ALineReachesTheSinkWhileTheChildStillRunsAndTheWaitPumps) {
  test::TempFolder folder;
  const std::string go = folder.file("go");
  bool written = false;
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
  const Captured run = run_shell("sleep 0.5");
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_GE(run.pumps, 3);
  EXPECT_LE(run.pumps, 8);
}

TEST(RunCapturedProcess, ASignalGivesMinusOne) {
  const Captured run = run_shell("echo before; kill -KILL $$");
  EXPECT_EQ(run.result.exit_code, -1);
  EXPECT_EQ(run.result.error, "");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"before"}));
}

TEST(RunCapturedProcess, AMissingProgramNamesTheCallAndTheErrno) {
  CapturedProcessCallbacks callbacks;
  int lines = 0;
  callbacks.line = [&](const std::string &) { ++lines; };
  const CapturedProcessResult missing =
      run_captured_process({"/nonexistent/pelmo_nest_bench"}, {}, callbacks);
  EXPECT_EQ(missing.exit_code, -1);
  EXPECT_EQ(missing.error, "posix_spawn failed: error=2 (No such file or directory)");
  EXPECT_EQ(lines, 0);
  // A bare name is never looked up in PATH.
  const CapturedProcessResult bare = run_captured_process({"sh", "-c", "true"}, {}, callbacks);
  EXPECT_EQ(bare.exit_code, -1);
  EXPECT_EQ(bare.error.rfind("posix_spawn failed: error=2", 0), 0U);
}

} // namespace
} // namespace pelmo::platform
