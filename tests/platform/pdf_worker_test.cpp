#include "platform/pdf_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

// A shell script standing in for the worker program.
std::string stand_in(const test::TempFolder &folder, const std::string &name,
                     const std::string &body) {
  const std::string path = folder.write_file(name, "#!/bin/sh\n" + body + "\n");
  EXPECT_EQ(set_file_mode(path, 0755), 0);
  return path;
}

// Workers that do not keep to the protocol: each must end in a clear failure, never a crash or
// a wait past the deadline.
TEST(PdfWorkerProcess, ReportsWorkersThatDieOrAnswerGarbage) {
  test::TempFolder folder;
  const auto script = [&](const std::string &name, const std::string &body) {
    return stand_in(folder, name, body);
  };
  // The answer of the worker before the transparency flag: 232 bytes under the word "PWR1",
  // after which it waits for a render size.
  const std::string older = "printf '1RWP' >&3; head -c 228 /dev/zero >&3; exec cat <&3 >/dev/null";
  const struct {
    std::string program;
    PdfWorkerEnd end;
    std::string failure; // part of it
    std::chrono::milliseconds time{30'000};
  } cases[] = {
      {folder.file("missing"), PdfWorkerEnd::Failed, "cannot start the PDF worker"},
      {script("crash", "kill -SEGV $$"), PdfWorkerEnd::Failed,
       "ended without an answer (killed by SIGSEGV)"},
      // As the kernel ends a worker when memory runs short.
      {script("killed", "kill -KILL $$"), PdfWorkerEnd::Killed,
       "the PDF worker was killed by the system (SIGKILL); memory may have run short"},
      {script("quits", "exit 3"), PdfWorkerEnd::Failed, "ended without an answer (exit code 3)"},
      {script("garbage", "printf 'garbage garbage %.0s' 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 >&3"),
       PdfWorkerEnd::Failed, "the PDF worker did not answer as expected: its answer began with"},
      {script("short", "printf '3RWP' >&3"), PdfWorkerEnd::Failed,
       "the PDF worker did not answer as expected: it ended in the middle of an answer"},
      {script("older", older), PdfWorkerEnd::Failed,
       "the PDF worker did not answer as expected: its answer began with 'PWR1', not 'PWR3'"},
      {script("greedy", "exit 86"), PdfWorkerEnd::OutOfMemory, ""},
      // Waited for a render that never came, and gave up.
      {script("idle", "exit 87"), PdfWorkerEnd::Expired, ""},
      // Reads its channel, where no request ever comes, until it is killed.
      {script("stuck", "exec cat <&3 >/dev/null"), PdfWorkerEnd::OutOfTime, "",
       std::chrono::milliseconds(300)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    PdfWorker worker(c.program, PdfWorkerRenderer::System, true, "%PDF-1.4", 0, {0, c.time});
    PdfWorkerPage page;
    EXPECT_EQ(worker.page(page), c.end);
    EXPECT_NE(worker.failure().find(c.failure), std::string::npos) << worker.failure();
  }
}

// A worker killed from outside while it renders (as the kernel ends one when memory runs short,
// at any moment) is reported as killed, whether or not it had read its render request: one
// killed with the request still queued resets the connection instead of closing it.
TEST(PdfWorkerProcess, ReportsAWorkerKilledDuringItsRender) {
  test::TempFolder folder;
  // The answer of an opened page: "PWR3", status Ok, the rest zero.
  const std::string opened = "printf '3RWP' >&3; head -c " +
                             std::to_string(sizeof(PdfWorkerAnswer) - 4) + " /dev/zero >&3; ";
  const struct {
    std::string name;
    std::size_t read; // bytes of its render request it reads before it is killed
  } cases[] = {
      {"queued", 1},
      {"rendering", sizeof(PdfWorkerRenderRequest)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = stand_in(folder, c.name,
                                         opened + "dd bs=" + std::to_string(c.read) +
                                             " count=1 <&3 >/dev/null 2>&1; kill -KILL $$");
    PdfWorker worker(program, PdfWorkerRenderer::System, true, "%PDF-1.4", 0,
                     {0, std::chrono::milliseconds(30'000)});
    PdfWorkerPage page;
    ASSERT_EQ(worker.page(page), PdfWorkerEnd::Answered);
    PdfRaster raster;
    PdfWorkerPage rendered;
    EXPECT_EQ(worker.render(2, 2, raster, rendered), PdfWorkerEnd::Killed);
    EXPECT_EQ(worker.failure(),
              "the PDF worker was killed by the system (SIGKILL); memory may have run short");
  }
}

// What the worker's libraries print reaches the caller line by line, never this process's
// standard error, and a flood of it is cut short.
TEST(PdfWorkerProcess, HandsOnWhatTheWorkerPrints) {
  test::TempFolder folder;
  const auto script = [&](const std::string &name, const std::string &body) {
    return stand_in(folder, name, body);
  };
  std::vector<std::string> flood;
  for (int i = 0; i < 100; ++i) {
    flood.push_back("line " + std::to_string(i));
  }
  flood.push_back("(50 more lines left out)");
  const struct {
    std::string program;
    std::vector<std::string> lines;
  } cases[] = {
      {script("says", "printf 'first\\n\\nsecond\\r\\nlast, unended' >&2; exit 3"),
       {"first", "second", "last, unended"}},
      {script("floods", "i=0; while [ $i -lt 150 ]; do echo \"line $i\" >&2; i=$((i+1)); done; "
                        "exit 3"),
       flood},
      // Killed at the deadline after a line.
      {script("stuck", "echo 'still here' >&2; exec cat <&3 >/dev/null"), {"still here"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> lines;
    testing::internal::CaptureStderr();
    {
      PdfWorker worker(c.program, PdfWorkerRenderer::System, true, "%PDF-1.4", 0,
                       {0, std::chrono::milliseconds(1000)},
                       [&](std::string_view line) { lines.emplace_back(line); });
      PdfWorkerPage page;
      worker.page(page);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines, c.lines);
  }
}

} // namespace
} // namespace pelmo::platform
