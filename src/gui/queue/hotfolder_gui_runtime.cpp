// The hot folder's work across restarts: what the runtime state file holds, how it is taken
// back at start-up, and the start-up comparison with what the watch folder holds now.

#include "foundation/text.h"
#include "gui/queue/hotfolder_gui.h"

namespace pelmo {

// Saves and restores the hot folder's pending auto-RIP intents, deferred source removals,
// telemetry and recent outputs across restarts, and settles them against the watch folder at
// start-up. restore_hotfolder_runtime_state must run first. It loads the saved state, requeues
// intents whose project item still exists, parks source-backed ones whose item is gone in
// awaiting_, and records restore_stats_ for reconcile_hotfolder_at_startup to report. A parked
// intent leaves awaiting_ when an import produces a matching file or nest, through
// requeue_restored_file_intent or requeue_restored_nest_intent. Changes are written back through
// persist_hotfolder_runtime_state, which saves what snapshot_hotfolder_runtime_state builds.
// startup_root_unavailable_validity replaces the source check while the watch folder cannot be
// reached, so source-backed snapshots count as valid rather than vanished.
SourceValidityResult startup_root_unavailable_validity(const SourceIdentitySnapshot &snapshot) {
  SourceValidityResult result;
  if (snapshot.source_backed) {
    result.verdict = SourceValidity::valid;
    result.message = "startup root unavailable; source revalidation deferred";
  } else {
    result.verdict = SourceValidity::not_applicable;
    result.message = "not source-backed";
  }
  return result;
}

// If both fingerprints are present and equal, the two match at once. Otherwise the paths must
// agree, and size, write time and content signature are each compared only when both sides know
// them. For example, a snapshot with size 0 and the same path as a 2048-byte file still matches,
// while 2048 against 4096 does not.
bool ready_file_matches_snapshot(const SourceIdentitySnapshot &s, const HotFolderReadyFile &f) {
  if (!s.fingerprint.empty() && !f.fingerprint.empty() && s.fingerprint == f.fingerprint) {
    return true;
  }
  // This uses the same fallback as snapshot_from_ready_file, so a snapshot built from a ready file
  // matches that file.
  const std::string &path = f.normalized_path.empty() ? f.path : f.normalized_path;
  // An empty snapshot path never matches, not even a file whose path is also empty.
  if (s.normalized_path.empty() || s.normalized_path != path) {
    return false;
  }
  if (s.size_bytes != 0 && f.size_bytes != 0 && s.size_bytes != f.size_bytes) {
    return false;
  }
  if (s.last_write_unix_seconds > 0 && f.last_write_unix_seconds >= 1 &&
      s.last_write_unix_seconds != f.last_write_unix_seconds) {
    return false;
  }
  return s.content_signature.empty() || f.content_signature.empty() ||
         s.content_signature == f.content_signature;
}

// Builds the state that persist saves. Telemetry and diagnostics come from the GUI's own fields
// and are overwritten from the service when one exists. Pending intents include those parked in
// awaiting_, and every deferred removal is stamped with this save time.
HotFolderRuntimeState HotFolderGui::snapshot_hotfolder_runtime_state() const {
  HotFolderRuntimeState state;
  state.saved_at_unix_seconds = now();
  state.telemetry = telemetry_;
  state.diagnostics = diagnostics_;
  // The dropped-by-limits total comes from the live rejection counter rather than from the stored
  // diagnostics.
  state.diagnostics.dropped_by_limits_total = backlog_rejections_;
  if (service_) {
    const HotFolderServiceStatus s = service_->status_snapshot();
    state.telemetry = s.telemetry;
    HotFolderRuntimeDiagnostics &d = state.diagnostics;
    copy_scan_diagnostics(s, d);
  }
  for (const PendingAutoRipIntent &intent : intents_) {
    PendingAutoRipIntent copy = intent;
    // Every kind other than nest is saved as loose_file, so restore only has to tell nests from
    // files.
    if (copy.kind != AutoRipIntentKind::nest) {
      copy.kind = AutoRipIntentKind::loose_file;
    }
    state.pending_intents.push_back(std::move(copy));
  }
  // Parked intents are saved among the pending ones, so on the next start they pass through the
  // same restorable_intents selection as the rest.
  state.pending_intents.insert(state.pending_intents.end(), awaiting_.begin(), awaiting_.end());
  for (const auto &[id, snapshot] : deferred_files_) {
    state.deferred_file_removals.push_back({id, snapshot, state.saved_at_unix_seconds});
  }
  for (const auto &[fingerprint, snapshot] : deferred_archives_) {
    state.deferred_archive_removals.push_back({fingerprint, snapshot, state.saved_at_unix_seconds});
  }
  state.recent_resolved_outputs = resolved_outputs_;
  return state;
}

void HotFolderGui::persist_hotfolder_runtime_state() {
  if (!HotFolderRuntimeState::save_default(snapshot_hotfolder_runtime_state())) {
    log_line("[WARN] Cannot persist hotfolder_runtime_state.json.");
  }
}

// This must run before reconcile_hotfolder_at_startup, which reads the restore_stats_ set at the
// end here.
void HotFolderGui::restore_hotfolder_runtime_state() {
  // Before anything is scanned or queued: what the last run left between its device files and
  // the journal is settled first.
  settle_hotfolder_job_records();
  awaiting_.clear();
  watch_folder_available_at_startup_ = probe_hotfolder_watch_folder(settings_);
  const HotFolderRuntimeState saved = HotFolderRuntimeState::load_default();
  telemetry_ = saved.telemetry;
  diagnostics_ = saved.diagnostics;
  // Path availability comes from the probe just made, never from the saved file.
  diagnostics_.path_available = watch_folder_available_at_startup_;
  // The saved total seeds the live counter, so the next snapshot carries it forward instead of
  // restarting at zero.
  backlog_rejections_ = saved.diagnostics.dropped_by_limits_total;
  resolved_outputs_.clear();
  // Rows without an output path are dropped on load.
  for (const HotFolderResolvedOutput &row : saved.recent_resolved_outputs) {
    if (!row.output_path.empty()) {
      resolved_outputs_.push_back(row);
    }
  }
  // Only the newest rows at the end are kept. With 53 rows and a limit of 50, the first 3 are
  // erased.
  if (resolved_outputs_.size() > kHotFolderMaxResolvedOutputs) {
    resolved_outputs_.erase(resolved_outputs_.begin(),
                            resolved_outputs_.end() -
                                static_cast<std::ptrdiff_t>(kHotFolderMaxResolvedOutputs));
  }
  // A negative TTL setting is treated as 0.
  const std::int64_t ttl = std::max<std::int64_t>(settings_.stale_intent_ttl_seconds, 0);
  // With the watch folder unreachable, startup_root_unavailable_validity replaces the default
  // check. Source-backed intents are then kept instead of being judged against files that cannot
  // be seen.
  const SourceValidityCheck check = watch_folder_available_at_startup_
                                        ? SourceValidityCheck{}
                                        : SourceValidityCheck(startup_root_unavailable_validity);
  const HotFolderRestoreSelection kept =
      HotFolderRuntimeState::restorable_intents(saved, now(), ttl, check);
  std::int32_t requeued = 0;
  // An intent whose project item exists is enqueued, and counted only when enqueue accepts it. A
  // source-backed intent whose item is gone is parked for a later import to claim. Any other
  // intent is dropped here.
  for (const PendingAutoRipIntent &intent : kept.intents) {
    const bool exists = intent.kind == AutoRipIntentKind::nest
                            ? env_.project.nest(intent.id).has_value()
                            : env_.project.file(intent.id).has_value();
    if (exists) {
      requeued += enqueue_auto_rip_intent(intent, "restored runtime intent") ? 1 : 0;
    } else if (intent.source_snapshot.source_backed) {
      awaiting_.push_back(intent);
    }
  }
  for (const HotFolderRuntimeSourceEntry &entry : kept.deferred_file_removals) {
    // Entries with an empty key are skipped, both here and for archives below.
    if (!entry.key.empty()) {
      deferred_files_[entry.key] = entry.source_snapshot;
    }
  }
  for (const HotFolderRuntimeSourceEntry &entry : kept.deferred_archive_removals) {
    if (!entry.key.empty()) {
      deferred_archives_[entry.key] = entry.source_snapshot;
    }
  }
  // This is called once, after the loop has enqueued everything.
  rebuild_auto_rip_intent_index();
  restore_stats_ = HotFolderRestoreStats{requeued, static_cast<std::int32_t>(kept.dropped_stale),
                                         static_cast<std::int32_t>(kept.dropped_invalid),
                                         static_cast<std::int32_t>(awaiting_.size())};
  // Writes the selection back at once, so intents dropped as stale or invalid leave the file even
  // if the program stops before another save.
  persist_hotfolder_runtime_state();
}

// Records the ready file as the origin that the next project entry with this path will take. An
// empty key records nothing.
void HotFolderGui::remember_imported_source(const HotFolderReadyFile &file) {
  // Stored by the rule add_file_entries looks it up with, so the two can never disagree.
  const std::string key =
      hotfolder_origin_key(file.path.empty() ? file.normalized_path : file.path);
  if (!key.empty()) {
    pending_import_origins_[key] = file;
  }
}

// Each extracted path gets the archive itself as its origin, so every entry added from it is bound
// to the same ZIP source.
void HotFolderGui::remember_archive_entry_sources(const HotFolderReadyFile &archive,
                                                  const std::vector<std::string> &paths) {
  for (const std::string &path : paths) {
    const std::string key = hotfolder_origin_key(path);
    if (!key.empty()) {
      pending_import_origins_[key] = archive;
    }
  }
}

// Runs for each newly added file and needs three things: parked intents, the file in the project,
// and its hot-folder origin. If any is missing, it returns quietly.
void HotFolderGui::requeue_restored_file_intent(const std::string &file_id) {
  if (awaiting_.empty() || !env_.project.file(file_id)) {
    return;
  }
  const auto origin = env_.project.hotfolder_origin(file_id);
  if (!origin) {
    return;
  }
  // Each parked non-nest intent whose snapshot matches the file's origin is re-aimed at this new
  // file id, with a snapshot taken from the current origin.
  requeue_awaiting(
      [&](const PendingAutoRipIntent &waiting) {
        return waiting.kind != AutoRipIntentKind::nest &&
               ready_file_matches_snapshot(waiting.source_snapshot, *origin);
      },
      AutoRipIntentKind::loose_file, file_id,
      [&](const PendingAutoRipIntent &) { return snapshot_from_ready_file(*origin); },
      "restored pending file intent");
}

// Parked nest intents are matched by archive fingerprint alone, keep their saved snapshot, and are
// re-aimed at the new nest id.
void HotFolderGui::requeue_restored_nest_intent(const std::string &fingerprint,
                                                const std::string &nest_id) {
  if (fingerprint.empty() || nest_id.empty() || awaiting_.empty()) {
    return;
  }
  requeue_awaiting(
      [&](const PendingAutoRipIntent &waiting) {
        return waiting.kind == AutoRipIntentKind::nest &&
               waiting.source_snapshot.fingerprint == fingerprint;
      },
      AutoRipIntentKind::nest, nest_id,
      [](const PendingAutoRipIntent &waiting) { return waiting.source_snapshot; },
      "restored pending nest intent");
}

// For each parked intent that matches, a fresh intent is enqueued and the parked one is erased, so
// several matches enqueue several intents for the same id. The creation time is reset to now, and
// the state is saved only if something moved.
template <class Matches, class Snapshot>
void HotFolderGui::requeue_awaiting(const Matches &matches, AutoRipIntentKind kind,
                                    const std::string &id, const Snapshot &snapshot,
                                    const char *reason) {
  bool handled = false;
  for (auto it = awaiting_.begin(); it != awaiting_.end();) {
    if (matches(*it)) {
      PendingAutoRipIntent intent;
      intent.kind = kind;
      intent.id = id;
      intent.source_snapshot = snapshot(*it);
      intent.created_at_unix_seconds = now();
      enqueue_auto_rip_intent(intent, reason);
      it = awaiting_.erase(it);
      handled = true;
    } else {
      ++it;
    }
  }
  if (handled) {
    persist_hotfolder_runtime_state();
  }
}

// Reads restore_stats_ from restore_hotfolder_runtime_state, so it must run after it.
void HotFolderGui::reconcile_hotfolder_at_startup() {
  const HotFolderRestoreStats &r = restore_stats_;
  // With the hot folder off or no folder set, only the restore counts are logged; intents and
  // deferrals stay as restore left them.
  if (!settings_.enabled || settings_.folder_path.empty()) {
    if (r.requeued > 0 || r.dropped_stale > 0 || r.dropped_invalid > 0) {
      log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::info,
                          "Hot Folder runtime restore: queued=" + std::to_string(r.requeued) +
                              ", unresolved=" + std::to_string(r.unresolved) +
                              ", dropped_stale=" + std::to_string(r.dropped_stale) +
                              ", dropped_invalid=" + std::to_string(r.dropped_invalid) + ".",
                          {}, {});
    }
    return;
  }
  // The input is the live state after restore, parked intents included, together with each project
  // file's source binding.
  const HotFolderRuntimeState current = snapshot_hotfolder_runtime_state();
  HotFolderStartupReconcileInput input;
  input.watch_folder_available = probe_hotfolder_watch_folder(settings_);
  input.item_sources = collect_hotfolder_source_bindings();
  input.intents = current.pending_intents;
  input.deferred_file_removals = current.deferred_file_removals;
  input.deferred_archive_removals = current.deferred_archive_removals;
  const HotFolderStartupReconcileResult result = reconcile_hotfolder_startup(input);
  // When reconcile is deferred, nothing is rebuilt: the current intents and deferrals are kept and
  // saved for a later start.
  if (result.deferred) {
    log_hotfolder_event(HotFolderEventKind::path_unavailable, HotFolderEventLevel::warning,
                        "Hot Folder startup root unavailable, reconcile deferred: " +
                            settings_.folder_path,
                        settings_.folder_path, {});
    set_status("Hot Folder startup reconcile deferred: path unavailable.");
    persist_hotfolder_runtime_state();
    return;
  }
  // The reconcile result replaces all intents, keys and parked intents, which are split again by
  // whether their item exists.
  intents_.clear();
  intent_keys_.clear();
  awaiting_.clear();
  std::int32_t startup_requeued = 0;
  for (const PendingAutoRipIntent &intent : result.intents) {
    const bool exists = intent.kind == AutoRipIntentKind::nest
                            ? env_.project.nest(intent.id).has_value()
                            : env_.project.file(intent.id).has_value();
    if (exists) {
      startup_requeued += enqueue_auto_rip_intent(intent, "startup reconcile") ? 1 : 0;
    } else if (intent.source_snapshot.source_backed) {
      awaiting_.push_back(intent);
    }
  }
  rebuild_auto_rip_intent_index();
  // Deferrals are replaced wholesale by those reconcile kept; empty keys are skipped.
  deferred_files_.clear();
  deferred_archives_.clear();
  for (const HotFolderRuntimeSourceEntry &entry : result.deferred_file_removals) {
    if (!entry.key.empty()) {
      deferred_files_[entry.key] = entry.source_snapshot;
    }
  }
  for (const HotFolderRuntimeSourceEntry &entry : result.deferred_archive_removals) {
    if (!entry.key.empty()) {
      deferred_archives_[entry.key] = entry.source_snapshot;
    }
  }
  if (!result.invalid_item_ids.empty()) {
    log_hotfolder_event(HotFolderEventKind::source_removed_externally, HotFolderEventLevel::info,
                        "Hot Folder startup reconcile removed invalid source-backed items: " +
                            std::to_string(result.invalid_item_ids.size()) + ".",
                        {}, {});
    // These are removed as an external source change, which does not finalize their sources.
    remove_file_entries(result.invalid_item_ids, RemoveReason::external_source_change);
  }
  if (!result.archive_keys_to_remove.empty()) {
    prune_managed_imports(result.archive_keys_to_remove, "startup reconcile source removed");
  }
  if (r.dropped_stale > 0) {
    log_hotfolder_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::info,
                        "Hot Folder startup reconcile dropped stale intent(s): " +
                            std::to_string(r.dropped_stale) + ".",
                        {}, {});
  }
  // Invalid intents dropped by restore and by reconcile are summed in 64 bits and logged as one
  // count.
  const std::int64_t invalid =
      static_cast<std::int64_t>(result.dropped_invalid_intents) + r.dropped_invalid;
  if (invalid >= 1) {
    log_hotfolder_event(
        HotFolderEventKind::dropped_invalid, HotFolderEventLevel::info,
        "Hot Folder startup reconcile dropped invalid intent(s): " + std::to_string(invalid) + ".",
        {}, {});
  }
  // The restore counts are logged here together with what reconcile requeued.
  if (r.requeued >= 1 || r.unresolved >= 1) {
    log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::info,
                        "Hot Folder runtime restore: queued=" + std::to_string(r.requeued) +
                            ", unresolved=" + std::to_string(r.unresolved) +
                            ", startup requeued=" + std::to_string(startup_requeued) + ".",
                        {}, {});
  }
  persist_hotfolder_runtime_state();
}

} // namespace pelmo
