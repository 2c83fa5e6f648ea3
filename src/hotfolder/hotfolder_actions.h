#pragma once

// Operator actions on the hot folder: their words, the dispatcher over a table of handlers,
// which actions are offered, and the small policies the desktop program shares with the
// runtime state (intent backlog, staleness, watch folder check, clearing the journal file).

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"

namespace pelmo {

enum class HotFolderAction : std::int32_t {
  pause_service = 0,
  resume_service = 1,
  flush_deferred_removals = 2,
  drop_stale_intents = 3,
  scan_now = 4,
  reset_counters = 5,
  reset_perf = 6,
  reset_runtime_diagnostics = 7,
  prune_managed_cache = 8,
  clear_processed_journal = 9,
};

inline constexpr std::size_t kHotFolderActionCount = 10;

using HotFolderActionHandler = std::function<bool(std::string *error)>;
using HotFolderActionHandlers = std::array<HotFolderActionHandler, kHotFolderActionCount>;

enum class HotFolderActionOutcome : std::int32_t { executed = 0, unavailable = 1, failed = 2 };

struct HotFolderActionResult {
  HotFolderAction action = HotFolderAction::scan_now;
  HotFolderActionOutcome outcome = HotFolderActionOutcome::unavailable;
  bool executed = false;
  std::string message;
};

// The snapshot of the hot folder that the maintenance view shows: the scan figures the program
// keeps, and the rest.
struct HotFolderDialogDiagnostics : HotFolderRuntimeDiagnostics {
  bool running = false;
  bool paused = false;
  std::string watched_path;
  std::uint64_t processed_entries_count = 0;
  std::uint64_t pending_candidates_count = 0;
  std::uint64_t pending_intents_count = 0;
  std::uint64_t deferred_file_removals_count = 0;
  std::uint64_t deferred_archive_removals_count = 0;
  HotFolderTelemetry telemetry_counters;
  std::int32_t max_files_per_scan = 0;
  std::int32_t max_ready_per_scan = 0;
  std::int32_t max_pending_auto_rip_intents = 0;
  std::int32_t stale_intent_ttl_seconds = 0;
  std::string history_text;
};

struct HotFolderActionAvailability {
  bool pause = false;
  bool resume = false;
  bool scan_now = false;
  bool open_watched_folder = false;
  bool open_managed_folder = false;
  bool clear_processed = false;
  bool prune_cache = false;
  bool flush_deferred = false;
  bool drop_stale_intents = false;
  bool reset_counters = false;
  bool reset_perf = false;
  bool reset_runtime = false;
};

const char *hotfolder_action_name(HotFolderAction action);
HotFolderActionResult run_hotfolder_action(HotFolderAction action,
                                           const HotFolderActionHandlers &handlers);
HotFolderActionAvailability hotfolder_action_availability(const HotFolderSettings &settings,
                                                          const HotFolderDialogDiagnostics &d);
std::int32_t effective_max_pending_auto_rip_intents(const HotFolderSettings &settings);
bool hotfolder_intent_backlog_full(const HotFolderSettings &settings, std::uint64_t pending);
bool hotfolder_intent_is_stale(std::int64_t created, std::int64_t now, std::int64_t ttl);
bool probe_hotfolder_watch_folder(const HotFolderSettings &settings);
// An empty path means the default journal file.
bool clear_hotfolder_state_file(ProcessedSourceList &journal, std::string *error,
                                const std::string &path);

} // namespace pelmo
