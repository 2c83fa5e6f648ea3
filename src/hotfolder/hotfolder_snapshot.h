#pragma once

// The operational snapshot of the hot folder for support: a plain-text report and a JSON
// document, both pure functions of the gathered state.

#include <cstdint>
#include <string>
#include <vector>

#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_settings.h"

namespace pelmo {

// One listed intent ("nest", "loose_file") or deferred removal ("file", "archive").
struct HotFolderSnapshotDetail {
  std::string kind;
  std::string id;
  std::int64_t created_at_unix_seconds = 0;
  SourceIdentitySnapshot source_snapshot;
};

struct HotFolderOutputPolicySummary {
  bool custom_output_folder_enabled = false;
  std::string effective_output_folder;
  std::vector<HotFolderResolvedOutput> latest_resolved_output_entries;
  std::vector<std::string> latest_resolved_outputs;
};

// What the desktop program gathers about its hot folder at one moment.
struct HotFolderDialogState {
  HotFolderSettings settings_summary;
  HotFolderServiceStatus diagnostics;
  std::uint64_t pending_intents_count = 0;
  std::uint64_t deferred_file_removals_count = 0;
  std::uint64_t deferred_archive_removals_count = 0;
  std::uint64_t dropped_by_limits_total = 0;
  std::vector<HotFolderSnapshotDetail> pending_intents;
  std::vector<HotFolderSnapshotDetail> deferred_removals;
  HotFolderOutputPolicySummary output_policy_summary;
  std::vector<HotFolderEvent> recent_history;
  std::string history_text;
};

std::string format_hotfolder_operational_snapshot_text(const HotFolderDialogState &state);
// Raises the JSON library's error when a text is not valid UTF-8.
std::string build_hotfolder_operational_snapshot_json(const HotFolderDialogState &state);

} // namespace pelmo
