#include "platform/pdf_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

// Workers that do not keep to the protocol: each must end in a clear failure, never a crash or
// a wait past the deadline.
TEST(PdfWorkerProcess, ReportsWorkersThatDieOrAnswerGarbage) {
  test::TempFolder folder;
  const auto script = [&](const std::string &name, const std::string &body) {
    const std::string path = folder.write_file(name, "#!/bin/sh\n" + body + "\n");
    EXPECT_EQ(set_file_mode(path, 0755), 0);
    return path;
  };
  const struct {
    std::string program;
    PdfWorkerEnd end;
    std::string failure; // part of it
  } cases[] = {
      {folder.file("missing"), PdfWorkerEnd::Failed, "cannot start the PDF worker"},
      {script("crash", "kill -SEGV $$"), PdfWorkerEnd::Failed,
       "ended without an answer (killed by SIGSEGV)"},
      {script("quits", "exit 3"), PdfWorkerEnd::Failed, "ended without an answer (exit code 3)"},
      {script("garbage", "printf 'garbage garbage %.0s' 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 >&3"),
       PdfWorkerEnd::Failed, "malformed answer"},
      {script("short", "printf 'PWR1' >&3"), PdfWorkerEnd::Failed, "malformed answer"},
      {script("greedy", "exit 86"), PdfWorkerEnd::OutOfMemory, ""},
      // Reads its channel, where no request ever comes, until it is killed.
      {script("stuck", "exec cat <&3 >/dev/null"), PdfWorkerEnd::OutOfTime, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    PdfWorker worker(c.program, PdfWorkerRenderer::System, true, "%PDF-1.4", 0,
                     {0, std::chrono::milliseconds(300)});
    PdfWorkerPage page;
    EXPECT_EQ(worker.page(page), c.end);
    EXPECT_NE(worker.failure().find(c.failure), std::string::npos) << worker.failure();
  }
}

} // namespace
} // namespace pelmo::platform
