/*
 * Bundles one watched folder with the settings, journal and scanner state that
 * HotFolderScanner::scan_pass reads and updates, so each call to pass acts as the next pass over
 * the same memory. The probes read now, hold, zip_probe and folder_identity at every pass. Tests
 * change these fields between passes to move the clock, the lock verdict or the archive check.
 */
#pragma once

// A watched folder with a test clock, lock probe and optional ZIP probe for scan pass tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "hotfolder/hotfolder_scanner.h"
#include "support/temp_folder.h"

namespace pelmo::test {

// file_clock has its own epoch, so Unix seconds go through system_clock and file_clock::from_sys.
inline void set_mtime(const std::string &path, std::int64_t unix_seconds) {
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

struct ScanRig {
  static constexpr std::int64_t kWritten = 1'700'000'000;

  TempFolder dir;
  HotFolderSettings settings;
  ProcessedSourceList journal;
  HotFolderScannerState state;
  // Starts 1000 s after kWritten, so a file added with the default time is already old.
  std::int64_t now = kWritten + 1000;
  platform::FileHold hold = platform::FileHold::free;
  std::function<ZipProbeResult(const std::string &)> zip_probe;
  FolderLookup folder_identity;

  ScanRig() {
    std::filesystem::create_directories(dir.path() / "watch");
    settings.enabled = true;
    settings.folder_path = folder();
    // With no settle time and ready checks off, a file becomes ready on the pass after it is
    // detected.
    settings.settle_seconds = 0;
    settings.ready_checks_enabled = false;
  }

  std::string folder() const { return dir.file("watch"); }

  std::string add(const std::string &name, const std::string &content,
                  std::int64_t mtime = kWritten) const {
    const std::string path = dir.write_file("watch/" + name, content);
    set_mtime(path, mtime);
    return path;
  }

  HotFolderScanResult pass() {
    HotFolderScanProbes probes;
    probes.clock = [this] { return now; };
    probes.lock_probe = [this](const std::string &) { return hold; };
    probes.zip_probe = zip_probe;
    probes.folder_identity = folder_identity;
    HotFolderScanResult result;
    HotFolderScanner::scan_pass(settings, journal, state, result, probes);
    return result;
  }
};

inline std::size_t count_kind(const HotFolderScanResult &r, HotFolderEventKind kind) {
  std::size_t n = 0;
  for (const HotFolderEvent &e : r.events) {
    n += e.kind == kind ? 1 : 0;
  }
  return n;
}

} // namespace pelmo::test
