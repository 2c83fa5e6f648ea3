// Keeps a PDF page whose worker printed more lines than are passed on, hands it to the kept
// pages' reaper as the desktop program's close does, and returns from main: the reaper ends the
// worker and says "(N more lines left out)" while exit destroys the statics. With "at-exit" the
// page is handed over from the destructor of a static made before any other, so that the reaper
// logs after every other static is gone. Prints "probe: left out said" once the reaper has said
// that line, or "probe: nothing said" after 10 s.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "image/pdf_render_worker.h"
#include "platform/file_system.h"
#include "platform/pdf_worker.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPrinted = 150;

// Plain values, which exit leaves alone.
std::atomic<bool> g_at_exit{false};
std::atomic<bool> g_left_out{false};

struct AtExit {
  AtExit() = default;
  AtExit(const AtExit &) = delete;
  AtExit &operator=(const AtExit &) = delete;
  ~AtExit() {
    if (g_at_exit) {
      pelmo::end_kept_pdf_pages();
    }
    pelmo::test::wait_for([] { return g_left_out.load(); }, 10s);
    std::fprintf(stderr, "probe: %s\n", g_left_out ? "left out said" : "nothing said");
  }
};

// Answers the page, prints its lines, says so through `printed` and waits for a render request
// until it is killed.
bool write_stand_in(const std::string &path, const std::string &printed) {
  const std::string script = "#!/bin/sh\nprintf '3RWP' >&3; head -c " +
                             std::to_string(sizeof(pelmo::platform::PdfWorkerAnswer) - 4) +
                             " /dev/zero >&3\n" + "i=0; while [ $i -lt " +
                             std::to_string(kPrinted) +
                             " ]; do echo \"line $i\" >&2; i=$((i+1)); done\n: > '" + printed +
                             "'\nexec cat <&3 >/dev/null\n";
  return pelmo::write_file_atomic(path, script) && pelmo::platform::set_file_mode(path, 0755) == 0;
}

} // namespace

int main(int argc, char **argv) {
  // Made first, so destroyed last.
  static AtExit at_exit;
  g_at_exit = argc > 1 && std::string_view(argv[1]) == "at-exit";
  const std::filesystem::path here =
      std::filesystem::path(pelmo::platform::program_path()).parent_path();
  const std::string printed = (here / "printed").string();
  std::filesystem::remove(printed);
  if (!write_stand_in((here / pelmo::platform::kPdfWorkerName).string(), printed)) {
    std::fprintf(stderr, "probe: cannot write the stand-in worker\n");
    return 2;
  }
  // Stays registered, as a program's own sink may.
  pelmo::Logger::instance().add_sink([](pelmo::LogLevel, const std::string &line) {
    if (line.find("more lines left out)") != std::string::npos) {
      g_left_out = true;
    }
  });
  auto page = std::make_unique<pelmo::PdfOpenedPage>();
  page->renderer = pelmo::platform::PdfWorkerRenderer::System;
  page->key = "probe";
  page->opened =
      pelmo::open_pdf_worker_page(page->renderer, "%PDF-1.4", "probe.pdf", 0, true, "probe");
  page->add_name("probe.pdf");
  pelmo::test::wait_for([&] { return std::filesystem::exists(printed); }, 10s);
  pelmo::keep_pdf_page(std::move(page));
  if (!g_at_exit) {
    pelmo::end_kept_pdf_pages();
  }
  return 0;
}
