/*
 * Declares the data that flows through finalizing. A removal item pairs an item id with its
 * source, and a plan splits sources into loose files and archives. The handlers do the actual
 * delete or mark, and a result counts what happened. A plan from finalize_archive_sources is the
 * input of finalize_ready_sources. Start-up reconciliation has its own input and result, which
 * carry restored intents and deferred removals.
 */
#pragma once

// What happens to hot-folder sources when their items leave the job list, which items came
// from a vanished source, and the start-up comparison of restored work with the sources.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/source_validity.h"

namespace pelmo {

// One job-list item and the source it came from. The source counts only when source_backed is set,
// and file_id is what removed_ids are matched against.
struct DeferredSourceRemoval {
  std::string file_id;
  bool source_backed = false;
  HotFolderReadyFile source;
};

// archive_pending_remain maps an archive key to the number of its members still in the list. It
// lists only archives that lost a member in the call that built the plan.
struct HotFolderFinalizePlan {
  std::vector<HotFolderReadyFile> loose_sources;
  std::vector<HotFolderReadyFile> archive_sources;
  std::map<std::string, std::int32_t> archive_pending_remain;
};

using HotFolderSourceHandler = std::function<bool(const HotFolderReadyFile &, std::string *)>;

// An unset delete_source or mark_processed handler makes every source sent to it count as failed.
struct HotFolderFinalizeHandlers {
  HotFolderSourceHandler delete_source;
  HotFolderSourceHandler mark_processed;
  std::function<void(const std::set<std::string> &, const std::string &)> on_archives_released;
};

struct HotFolderFinalizeResult {
  std::uint32_t finalized_files = 0;
  std::uint32_t finalized_archives = 0;
  std::uint32_t failed = 0;
  std::set<std::string> released_archive_keys;
};

// With watch_folder_available false, the lists pass through unchanged and the probe is never
// called.
struct HotFolderStartupReconcileInput {
  bool watch_folder_available = false;
  std::vector<DeferredSourceRemoval> item_sources;
  std::vector<PendingAutoRipIntent> intents;
  std::vector<HotFolderRuntimeSourceEntry> deferred_file_removals;
  std::vector<HotFolderRuntimeSourceEntry> deferred_archive_removals;
  SourceValidityCheck validity_probe;
};

// deferred is set only when the watch folder was unavailable. The three lists hold what survived
// the probe, and the counters hold what was dropped or resolved.
struct HotFolderStartupReconcileResult {
  bool deferred = false;
  std::set<std::string> invalid_item_ids;
  std::set<std::string> archive_keys_to_remove;
  std::vector<PendingAutoRipIntent> intents;
  std::vector<HotFolderRuntimeSourceEntry> deferred_file_removals;
  std::vector<HotFolderRuntimeSourceEntry> deferred_archive_removals;
  std::uint32_t dropped_invalid_intents = 0;
  std::uint32_t resolved_file_removals = 0;
  std::uint32_t resolved_archive_removals = 0;
};

HotFolderFinalizePlan finalize_archive_sources(const std::set<std::string> &removed_ids,
                                               const std::vector<DeferredSourceRemoval> &items);
HotFolderFinalizeResult finalize_ready_sources(const HotFolderFinalizePlan &plan,
                                               HotFolderSuccessSourceHandling handling,
                                               const HotFolderFinalizeHandlers &handlers,
                                               const std::string &reason);
std::set<std::string>
collect_entries_for_missing_source(const HotFolderMissingSource &missing,
                                   const std::vector<DeferredSourceRemoval> &items);
bool source_snapshot_still_valid(const SourceIdentitySnapshot &snapshot,
                                 const SourceValidityCheck &probe);
HotFolderStartupReconcileResult
reconcile_hotfolder_startup(const HotFolderStartupReconcileInput &input);

} // namespace pelmo
