#pragma once

// One scan pass over the watched folder: decides for every image and ZIP archive whether it is
// new, changing, settling, locked, unreadable, invalid, already processed or ready. Time, the
// lock test and the ZIP test come from replaceable probes.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/zip_reader.h"
#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"
#include "platform/file_status.h"
#include "platform/folder_write_watch.h"

namespace pelmo {

struct HotFolderTrackedFile {
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::int32_t stable_probes = 0;
  std::int32_t zip_not_ready_probes = 0;
  // Scan clock when the current size and last write time were first seen.
  std::int64_t unchanged_since = 0;
  std::string fingerprint;
  std::string last_status;
};

// FNV-1a 64 over the key's bytes.
struct HotFolderKeyHash {
  std::size_t operator()(const std::string &key) const noexcept;
};

template <typename Value>
using HotFolderPathMap = std::unordered_map<std::string, Value, HotFolderKeyHash>;

struct HotFolderScannerState {
  HotFolderPathMap<HotFolderTrackedFile> tracked;
  HotFolderPathMap<std::string> reported;
  HotFolderPathMap<std::string> invalid_archives;
  bool path_unavailable_reported = false;
  bool batching_active = false;
  std::uint64_t batch_total = 0;
  std::uint64_t batch_cursor = 0;
  // Names that are not valid UTF-8 and were already announced; forgotten once they are gone.
  std::set<std::string> skipped_bad_names;
};

struct HotFolderScanProbes {
  std::function<std::int64_t()> clock;
  // Whether a writer still holds the file; `unknown` makes the file wait until it has stayed
  // unchanged for the settle time on the scan clock.
  std::function<platform::FileHold(const std::string &)> lock_probe;
  std::function<ZipProbeResult(const std::string &)> zip_probe;
  // What a watcher of the folder saw writers do to a file, asked where the lock probe cannot
  // tell; empty where no watcher runs (then the settle time alone decides).
  std::function<platform::WriteActivity(const std::string &)> write_activity;
  // The system's word on a folder's identity, asked of the watched folder alone; empty:
  // `look_up_folder`.
  FolderLookup folder_identity;

  static HotFolderScanProbes defaults();
};

struct HotFolderScanResult {
  std::vector<std::string> log_lines;
  std::vector<HotFolderEvent> events;
  std::vector<HotFolderReadyFile> ready_files;
  std::vector<HotFolderMissingSource> missing_sources;
  HotFolderTelemetry telemetry;
  bool path_available = false;
  std::uint64_t pending_candidates_count = 0;
  std::uint64_t files_enumerated = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t ready_emitted = 0;
  std::uint64_t deferred_by_limits = 0;
};

class HotFolderScanner {
public:
  static void scan_pass(const HotFolderSettings &settings, const ProcessedSourceList &journal,
                        HotFolderScannerState &state, HotFolderScanResult &result,
                        HotFolderScanProbes probes);
};

bool is_hotfolder_temp_name(const std::string &path);

// Held when the file cannot be read or a writer still holds it open; unknown when the system
// cannot tell.
platform::FileHold probe_source_hold(const std::string &path);

// Current system time in whole seconds since 1970.
std::int64_t hotfolder_unix_now();

} // namespace pelmo
