#pragma once

// Records the hot folder service hands out: ready files, vanished sources, scan diagnostics
// (as the service keeps them, and as the program keeps and shows them), telemetry counters and
// the status snapshot.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_state.h"
#include "hotfolder/source_validity.h"

namespace pelmo {

struct HotFolderReadyFile {
  SourceKind kind = SourceKind::image_file;
  std::string path;
  std::string normalized_path;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  std::string content_signature;
  // The watched folder the file was found in, as the folder itself told.
  std::optional<PrintedFolder> folder;
};

// The journal's entry for a ready file once it is printed.
inline ProcessedSource processed_source_of(const HotFolderReadyFile &file) {
  return {file.normalized_path, file.size_bytes, file.last_write_unix_seconds,
          file.content_signature, file.folder};
}

struct HotFolderMissingSource {
  SourceKind kind = SourceKind::image_file;
  std::string normalized_path;
  std::string fingerprint;
};

// The figures of the scan passes, as the service counts them and as the program keeps them.
struct HotFolderScanFigures {
  std::int64_t last_scan_unix_seconds = 0;
  double last_scan_duration_ms = 0.0;
  double avg_scan_duration_ms = 0.0;
  std::uint64_t scan_pass_count = 0;
  std::uint64_t files_enumerated_last_scan = 0;
  std::uint64_t files_processed_last_scan = 0;
  std::uint64_t ready_emitted_last_scan = 0;
  std::uint64_t deferred_by_limits_last_scan = 0;
  std::uint64_t deferred_by_limits_total = 0;
};

struct HotFolderScanDiagnostics : HotFolderScanFigures {
  std::uint64_t processed_entries_count = 0;
  std::uint64_t pending_candidates_count = 0;
};

// The scan figures kept across restarts and shown by the maintenance view.
struct HotFolderRuntimeDiagnostics : HotFolderScanFigures {
  std::uint64_t dropped_by_limits_total = 0;
  bool path_available = true;
  std::string last_warning_or_error;
};

enum class HotFolderCounter : std::int32_t {
  detected = 0,
  imported = 1,
  queued_for_rip = 2,
  processed = 3,
  deleted_source = 4,
  marked_processed = 5,
  deferred = 6,
  dropped_invalid = 7,
  dropped_duplicate = 8,
  zip_not_ready_yet = 9,
  path_unavailable_events = 10,
};

inline constexpr std::size_t kHotFolderCounterCount = 11;

struct HotFolderTelemetry {
  std::array<std::uint64_t, kHotFolderCounterCount> counters{};

  std::uint64_t &operator[](HotFolderCounter c) { return counters[static_cast<std::size_t>(c)]; }
  std::uint64_t operator[](HotFolderCounter c) const {
    return counters[static_cast<std::size_t>(c)];
  }
};

// JSON key of each counter, in counter order.
const char *hotfolder_counter_name(std::size_t index);

enum class HotFolderServiceState : std::uint8_t { stopped = 0, running = 1 };

struct HotFolderServiceStatus {
  HotFolderServiceState state = HotFolderServiceState::stopped;
  bool paused = false;
  std::string watched_path;
  HotFolderScanDiagnostics diagnostics;
  bool path_available = true;
  std::string last_warning_or_error;
  HotFolderTelemetry telemetry;
  // The program that serves the watched folder instead of this one; empty while none does.
  std::string served_elsewhere_by;
};

// "stopped", "paused" or "running".
const char *hotfolder_service_state_word(const HotFolderServiceStatus &status);

// The service's scan figures into the ones the program keeps; `dropped_by_limits_total`, which
// the program counts itself, stays.
void copy_scan_diagnostics(const HotFolderServiceStatus &status, HotFolderRuntimeDiagnostics &d);

} // namespace pelmo
