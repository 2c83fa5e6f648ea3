/*
 * Names the hot-folder maintenance actions and dispatches each to a handler taken from a table
 * indexed by the action's numeric value, turning the handler's outcome into a result with a
 * message. Also derives the dialog's availability flags from settings and diagnostics. Beside
 * these sit checks for the auto-rip intent backlog, for stale intents and for the watch folder,
 * plus the clearing of the processed journal.
 */
#include "hotfolder/hotfolder_actions.h"

#include "foundation/checks.h"
#include "platform/file_status.h"

namespace pelmo {

const char *hotfolder_action_name(HotFolderAction action) {
  switch (action) {
  case HotFolderAction::pause_service:
    return "pause_service";
  case HotFolderAction::resume_service:
    return "resume_service";
  case HotFolderAction::flush_deferred_removals:
    return "flush_deferred_removals";
  case HotFolderAction::drop_stale_intents:
    return "drop_stale_intents";
  case HotFolderAction::reset_counters:
    return "reset_counters";
  case HotFolderAction::reset_perf:
    return "reset_perf";
  case HotFolderAction::reset_runtime_diagnostics:
    return "reset_runtime_diagnostics";
  case HotFolderAction::prune_managed_cache:
    return "prune_managed_cache";
  case HotFolderAction::clear_processed_journal:
    return "clear_processed_journal";
  // Any value without a case of its own, such as one outside the enumeration, is named scan_now.
  default:
    return "scan_now";
  }
}

HotFolderActionResult run_hotfolder_action(HotFolderAction action,
                                           const HotFolderActionHandlers &handlers) {
  HotFolderActionResult result;
  result.action = action;
  result.outcome = HotFolderActionOutcome::unavailable;
  const std::string word = hotfolder_action_name(action);
  // The index is checked against kHotFolderActionCount before the table is touched. A value out of
  // range or an empty handler slot therefore yields unavailable rather than a call.
  const auto index = static_cast<std::int32_t>(action);
  if (index < 0 || index >= static_cast<std::int32_t>(kHotFolderActionCount) ||
      !handlers[static_cast<std::size_t>(index)]) {
    result.message = "Hot Folder action handler unavailable: " + word;
    return result;
  }
  std::string error;
  // The handler reports success by its return value. On failure, its error text replaces the
  // generic message when it set one.
  if (handlers[static_cast<std::size_t>(index)](&error)) {
    result.outcome = HotFolderActionOutcome::executed;
    result.executed = true;
    result.message = "Hot Folder action executed: " + word;
    return result;
  }
  result.outcome = HotFolderActionOutcome::failed;
  result.message = error.empty() ? "Hot Folder action failed: " + word : error;
  return result;
}

HotFolderActionAvailability hotfolder_action_availability(const HotFolderSettings &settings,
                                                          const HotFolderDialogDiagnostics &d) {
  HotFolderActionAvailability a;
  const bool has_folder = !settings.folder_path.empty();
  a.pause = d.running && !d.paused;
  a.resume = d.running && d.paused;
  a.scan_now = d.running && !d.paused && has_folder;
  a.open_watched_folder = has_folder;
  a.open_managed_folder = true;
  a.clear_processed = d.processed_entries_count > 0;
  a.prune_cache = true;
  a.flush_deferred = d.deferred_file_removals_count > 0 || d.deferred_archive_removals_count > 0;
  a.drop_stale_intents = d.pending_intents_count > 0 && d.stale_intent_ttl_seconds > 0;
  // Counters are OR-ed rather than added, so the sum is nonzero exactly when any counter is, and
  // large values cannot overflow to zero.
  std::uint64_t sum = 0;
  for (const std::uint64_t c : d.telemetry_counters.counters) {
    sum |= c;
  }
  a.reset_counters = sum != 0;
  a.reset_perf = d.last_scan_unix_seconds > 0 || d.last_scan_duration_ms > 0.0 ||
                 d.avg_scan_duration_ms > 0.0 || d.scan_pass_count > 0 ||
                 d.files_enumerated_last_scan > 0 || d.files_processed_last_scan > 0 ||
                 d.ready_emitted_last_scan > 0 || d.deferred_by_limits_last_scan > 0 ||
                 d.deferred_by_limits_total > 0 || d.dropped_by_limits_total > 0;
  // reset_runtime is built from the two flags above, so it must stay after them.
  a.reset_runtime = a.reset_counters || a.reset_perf;
  return a;
}

std::int32_t effective_max_pending_auto_rip_intents(const HotFolderSettings &settings) {
  // Values below 2, zero and negatives included, become 1, so the backlog always admits at least
  // one intent.
  return settings.max_pending_auto_rip_intents > 1 ? settings.max_pending_auto_rip_intents : 1;
}

bool hotfolder_intent_backlog_full(const HotFolderSettings &settings, std::uint64_t pending) {
  // With a limit of 3, a pending count of 2 is not full but 3 is.
  return pending >= static_cast<std::uint64_t>(effective_max_pending_auto_rip_intents(settings));
}

bool hotfolder_intent_is_stale(std::int64_t created, std::int64_t now, std::int64_t ttl) {
  // A non-positive ttl or timestamp disables the check, so unset values never make an intent
  // stale. With created 100 and ttl 60, now 160 is not stale but 161 is.
  if (ttl < 1 || created < 1 || now < 1) {
    return false;
  }
  return now - created > ttl;
}

bool probe_hotfolder_watch_folder(const HotFolderSettings &settings) {
  // A disabled hot folder, or one without a path, passes the probe. Otherwise the path must be
  // read without error and must be a directory.
  if (!settings.enabled || settings.folder_path.empty()) {
    return true;
  }
  int error = 0;
  const platform::FileStatus status = platform::file_status(settings.folder_path, true, error);
  return error == 0 && status.is_directory;
}

bool clear_hotfolder_state_file(ProcessedSourceList &journal, std::string *error,
                                const std::string &path) {
  // The journal is emptied in memory before saving, so it stays empty even when the save fails. An
  // empty path saves to the default location.
  try {
    journal.clear();
    const bool saved = path.empty() ? HotFolderState::save_default(journal)
                                    : HotFolderState::save_to(path, journal);
    if (!saved) {
      return set_error(error, "Cannot save hotfolder_state.json");
    }
    return true;
  } catch (...) {
    // Any exception from clearing or saving becomes a false return with this message.
    return set_error(error, "Failed to clear processed journal");
  }
}

} // namespace pelmo
