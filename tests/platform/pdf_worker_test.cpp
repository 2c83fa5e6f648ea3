#include "platform/pdf_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/process_files.h"
#include "support/temp_folder.h"
#include "support/wait.h"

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

// The processes this one started that have not been reaped.
std::size_t children() {
  const auto me = static_cast<std::uint32_t>(current_process_id());
  std::size_t count = 0;
  for (const auto &[process, parent] : process_parents()) {
    count += parent == me ? 1 : 0;
  }
  return count;
}

// A call nobody waits for any more ends Cancelled with its worker killed and reaped, whether it
// was cancelled before the call, while the worker opens the page or while it renders; a worker
// that dies otherwise under a watch not cancelled is reported as before.
TEST(PdfWorkerProcess, ACancelEndsTheCallsThatWatchIt) {
  test::TempFolder folder;
  const std::string opened = "printf '3RWP' >&3; head -c " +
                             std::to_string(sizeof(PdfWorkerAnswer) - 4) + " /dev/zero >&3; ";
  const std::string started = folder.file("started");
  // Says it has begun, then reads its channel, where nothing more comes, until it is killed.
  const std::string works = "echo > '" + started + "'; exec cat <&3 >/dev/null";
  const std::string render_request =
      "dd bs=" + std::to_string(sizeof(PdfWorkerRenderRequest)) + " count=1 <&3 >/dev/null 2>&1; ";
  enum class Cancel { Before, During, Never };
  const struct {
    std::string name;
    std::string body;
    bool render;
    Cancel cancel;
    PdfWorkerEnd end;
  } cases[] = {
      {"before", works, false, Cancel::Before, PdfWorkerEnd::Cancelled},
      {"opening", works, false, Cancel::During, PdfWorkerEnd::Cancelled},
      {"rendering", opened + render_request + works, true, Cancel::During, PdfWorkerEnd::Cancelled},
      {"killed", "kill -KILL $$", false, Cancel::Never, PdfWorkerEnd::Killed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(started);
    const auto cancel = std::make_shared<PdfWorkerCancel>();
    if (c.cancel == Cancel::Before) {
      cancel->cancel();
    }
    std::thread canceller([&] {
      if (c.cancel == Cancel::During) {
        test::wait_for([&] { return std::filesystem::exists(started); });
        cancel->cancel();
      }
    });
    {
      const PdfWorkerWatch watch(cancel);
      // Its own bound is past any wait of the test: a call that waits for it fails the test.
      PdfWorker worker(stand_in(folder, c.name, c.body), PdfWorkerRenderer::System, true,
                       "%PDF-1.4", 0, {0, 2 * test::kFailAfter});
      PdfWorkerPage page;
      PdfWorkerEnd end = worker.page(page);
      if (c.render && end == PdfWorkerEnd::Answered) {
        PdfRaster raster;
        end = worker.render(2, 2, raster, page);
      }
      EXPECT_EQ(end, c.end);
      EXPECT_EQ(children(), 0U);
    }
    canceller.join();
  }

  // Once the watch has ended, the thread's calls (a rip's, on a pool thread a preview used) no
  // longer watch the cancel.
  const auto cancel = std::make_shared<PdfWorkerCancel>();
  cancel->cancel();
  { const PdfWorkerWatch watch(cancel); }
  PdfWorker worker(stand_in(folder, "answers", opened + "exit 0"), PdfWorkerRenderer::System, false,
                   "%PDF-1.4", 0, {0, test::kFailAfter});
  PdfWorkerPage page;
  EXPECT_EQ(worker.page(page), PdfWorkerEnd::Answered);
}

} // namespace
} // namespace pelmo::platform
