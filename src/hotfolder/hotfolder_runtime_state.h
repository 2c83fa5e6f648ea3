/*
 * Declares the persisted hot-folder record types, the HotFolderRuntimeState aggregate with its
 * static load, save and restore-selection entry points, and the JSON converters the runtime-state
 * source builds them from. The converters are declared here so other records, such as the snapshot
 * that shares put_hotfolder_scan_figures, can reuse them.
 */
#pragma once

// hotfolder_runtime_state.json: the hot-folder work that survives a restart (telemetry, last
// scan diagnostics, recent outputs, waiting auto-RIP intents, deferred removals) and the
// selection of what still applies at start-up.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hotfolder/hotfolder_records.h"
#include "hotfolder/source_validity.h"

namespace pelmo {

// One entry of the recent-output history. Entries with an empty output_path are discarded on load.
struct HotFolderResolvedOutput {
  std::int64_t unix_seconds = 0;
  std::string source_label;
  std::string output_path;
  bool deconflict_applied = false;
};

// Persisted as the strings "loose_file" and "nest", not by these numeric values.
enum class AutoRipIntentKind : std::int32_t { loose_file = 0, nest = 1 };

struct PendingAutoRipIntent {
  AutoRipIntentKind kind = AutoRipIntentKind::loose_file;
  std::string id;
  SourceIdentitySnapshot source_snapshot;
  std::int64_t created_at_unix_seconds = 0;
};

// Saved under "file_id" in deferred_file_removals and under "archive_fingerprint" in
// deferred_archive_removals.
struct HotFolderRuntimeSourceEntry {
  std::string key; // file id, or archive fingerprint
  SourceIdentitySnapshot source_snapshot;
  std::int64_t created_at_unix_seconds = 0;
};

// Result of restorable_intents. The two counters are totals over intents and both removal lists.
struct HotFolderRestoreSelection {
  std::vector<PendingAutoRipIntent> intents;
  std::vector<HotFolderRuntimeSourceEntry> deferred_file_removals;
  std::vector<HotFolderRuntimeSourceEntry> deferred_archive_removals;
  std::uint32_t dropped_stale = 0;
  std::uint32_t dropped_invalid = 0;
};

// Size cap passed to load_json_file, which rejects larger runtime-state files, so load_from falls
// back to defaults (8 MiB).
inline constexpr std::uint64_t kHotFolderRuntimeStateMaxBytes = 8388608;
// Both load_from and save_to trim recent_resolved_outputs to this many newest entries.
inline constexpr std::size_t kHotFolderMaxResolvedOutputs = 40;

struct HotFolderRuntimeState {
  std::int64_t saved_at_unix_seconds = 0;
  HotFolderTelemetry telemetry;
  HotFolderRuntimeDiagnostics diagnostics;
  std::vector<HotFolderResolvedOutput> recent_resolved_outputs;
  std::vector<PendingAutoRipIntent> pending_intents;
  std::vector<HotFolderRuntimeSourceEntry> deferred_file_removals;
  std::vector<HotFolderRuntimeSourceEntry> deferred_archive_removals;

  // Never throws: every failure is logged or silent, and returns defaults or a partly read state.
  static HotFolderRuntimeState load_from(const std::string &path);
  static HotFolderRuntimeState load_default();
  static bool save_to(const std::string &path, const HotFolderRuntimeState &state);
  static bool save_default(const HotFolderRuntimeState &state);
  // ttl_seconds below 0 counts as 0; an empty check means check_source_validity.
  static HotFolderRestoreSelection restorable_intents(const HotFolderRuntimeState &state,
                                                      std::int64_t now, std::int64_t ttl_seconds,
                                                      const SourceValidityCheck &check);
};

std::string hotfolder_runtime_state_path();

nlohmann::json hotfolder_telemetry_to_json(const HotFolderTelemetry &telemetry);
HotFolderTelemetry hotfolder_telemetry_from_json(const nlohmann::json &value);
// The scan figures as members of `out`, the same in the runtime state and the snapshot.
void put_hotfolder_scan_figures(nlohmann::json &out, const HotFolderScanFigures &figures);
nlohmann::json hotfolder_runtime_diagnostics_to_json(const HotFolderRuntimeDiagnostics &d);
HotFolderRuntimeDiagnostics hotfolder_runtime_diagnostics_from_json(const nlohmann::json &value);
nlohmann::json hotfolder_resolved_output_to_json(const HotFolderResolvedOutput &output);
HotFolderResolvedOutput hotfolder_resolved_output_from_json(const nlohmann::json &value);
nlohmann::json source_snapshot_to_json(const SourceIdentitySnapshot &snapshot);
SourceIdentitySnapshot source_snapshot_from_json(const nlohmann::json &value);

} // namespace pelmo
