/*
 * Turns the removal of hot-folder items from the job list into actions on their sources, and
 * compares restored work with the sources at start-up. finalize_archive_sources first builds a
 * plan. In it each loose source appears once, and an archive appears only when none of its other
 * members is still pending. finalize_ready_sources then runs the delete or mark-processed handler
 * over that plan and reports which archive keys it released. collect_entries_for_missing_source
 * maps a vanished source back to item ids, and reconcile_hotfolder_startup passes restored intents
 * and deferred removals through a validity probe.
 */
#include "hotfolder/hotfolder_finalize.h"

namespace pelmo {

namespace {

// Identity of a source for grouping: its fingerprint when it has one, otherwise its normalized
// path. The key is empty only when both are empty, and the callers skip empty keys.
std::string source_key(const HotFolderReadyFile &source) {
  return source.fingerprint.empty() ? source.normalized_path : source.fingerprint;
}

// Only a source-backed item whose source is a zip archive counts as an archive member; every other
// source-backed item is finalized as a loose source.
bool is_archive_member(const DeferredSourceRemoval &item) {
  return item.source_backed && item.source.kind == SourceKind::zip_archive;
}

// Copies the identity fields of a ready file into the snapshot form the probe checks, marked
// source backed so that source_snapshot_still_valid actually asks the probe.
SourceIdentitySnapshot snapshot_of(const HotFolderReadyFile &source) {
  SourceIdentitySnapshot s;
  s.source_backed = true;
  s.kind = source.kind;
  s.normalized_path = source.normalized_path;
  s.size_bytes = source.size_bytes;
  s.last_write_unix_seconds = source.last_write_unix_seconds;
  s.fingerprint = source.fingerprint;
  s.content_signature = source.content_signature;
  return s;
}

} // namespace

HotFolderFinalizePlan finalize_archive_sources(const std::set<std::string> &removed_ids,
                                               const std::vector<DeferredSourceRemoval> &items) {
  HotFolderFinalizePlan plan;
  // No removed ids or no items leave the plan empty, so nothing is finalized.
  if (removed_ids.empty() || items.empty()) {
    return plan;
  }
  // First pass: the archives that lost at least one member in this call.
  std::set<std::string> touched;
  for (const DeferredSourceRemoval &item : items) {
    const std::string key = source_key(item.source);
    if (is_archive_member(item) && !key.empty() && removed_ids.contains(item.file_id)) {
      touched.insert(key);
    }
  }
  // Second pass counts the members of each touched archive that stay behind. Example: an archive
  // with items a, b and c, of which only a and b are removed, ends with remaining 1, so the
  // archive is not finalized now.
  std::map<std::string, std::int32_t> remaining;
  for (const DeferredSourceRemoval &item : items) {
    const std::string key = source_key(item.source);
    if (is_archive_member(item) && touched.contains(key) && !removed_ids.contains(item.file_id)) {
      remaining[key] += 1;
    }
  }
  // Third pass keeps, for each touched archive, the source of the last removed member seen. Loose
  // sources are deduplicated by key, so a source shared by two removed items is handled once.
  std::map<std::string, HotFolderReadyFile> archive_source;
  std::set<std::string> loose_keys;
  for (const DeferredSourceRemoval &item : items) {
    if (!item.source_backed || !removed_ids.contains(item.file_id)) {
      continue;
    }
    const std::string key = source_key(item.source);
    if (is_archive_member(item) && !key.empty()) {
      archive_source[key] = item.source;
      continue;
    }
    // A source known by neither fingerprint nor path cannot be found again: never finalized.
    if (!key.empty() && loose_keys.insert(key).second) {
      plan.loose_sources.push_back(item.source);
    }
  }
  // Touched archives with nothing remaining go to archive_sources; the others show up only through
  // their counts.
  plan.archive_pending_remain = remaining;
  for (const std::string &key : touched) {
    if (!remaining.contains(key)) {
      plan.archive_sources.push_back(archive_source[key]);
    }
  }
  return plan;
}

HotFolderFinalizeResult finalize_ready_sources(const HotFolderFinalizePlan &plan,
                                               HotFolderSuccessSourceHandling handling,
                                               const HotFolderFinalizeHandlers &handlers,
                                               const std::string &reason) {
  HotFolderFinalizeResult result;
  // One handler, chosen by the success handling, serves every source. An unset handler makes each
  // source count as failed.
  const HotFolderSourceHandler &handler = handling == HotFolderSuccessSourceHandling::delete_source
                                              ? handlers.delete_source
                                              : handlers.mark_processed;
  auto run = [&handler](const HotFolderReadyFile &source) {
    std::string error;
    return handler && handler(source, &error);
  };
  for (const HotFolderReadyFile &source : plan.loose_sources) {
    if (run(source)) {
      ++result.finalized_files;
    } else {
      ++result.failed;
    }
  }
  // Only an archive whose handler succeeded has its key released; a failure only adds to failed.
  for (const HotFolderReadyFile &source : plan.archive_sources) {
    if (run(source)) {
      ++result.finalized_archives;
      const std::string key = source_key(source);
      if (!key.empty()) {
        result.released_archive_keys.insert(key);
      }
    } else {
      ++result.failed;
    }
  }
  // The release callback runs once with all released keys, and not at all when no key was released
  // or no callback is set.
  if (!result.released_archive_keys.empty() && handlers.on_archives_released) {
    handlers.on_archives_released(result.released_archive_keys, reason);
  }
  return result;
}

std::set<std::string>
collect_entries_for_missing_source(const HotFolderMissingSource &missing,
                                   const std::vector<DeferredSourceRemoval> &items) {
  std::set<std::string> ids;
  // A missing source with neither path nor fingerprint matches no item.
  if (missing.normalized_path.empty() && missing.fingerprint.empty()) {
    return ids;
  }
  // An item matches when its kind is the same and its path or its fingerprint is equal; an empty
  // value never matches. Several items may map to the same source.
  for (const DeferredSourceRemoval &item : items) {
    if (!item.source_backed || item.source.kind != missing.kind) {
      continue;
    }
    const bool same_path =
        !missing.normalized_path.empty() && missing.normalized_path == item.source.normalized_path;
    const bool same_fingerprint =
        !missing.fingerprint.empty() && missing.fingerprint == item.source.fingerprint;
    if (same_path || same_fingerprint) {
      ids.insert(item.file_id);
    }
  }
  return ids;
}

bool source_snapshot_still_valid(const SourceIdentitySnapshot &snapshot,
                                 const SourceValidityCheck &probe) {
  // A snapshot not backed by a source is never valid, and the probe is not consulted for it.
  if (!snapshot.source_backed) {
    return false;
  }
  return run_validity_check(probe, snapshot).verdict == SourceValidity::valid;
}

HotFolderStartupReconcileResult
reconcile_hotfolder_startup(const HotFolderStartupReconcileInput &input) {
  HotFolderStartupReconcileResult result;
  // Without the watch folder no source can be checked, so all restored work passes through
  // unchanged and the result is marked deferred.
  if (!input.watch_folder_available) {
    result.deferred = true;
    result.intents = input.intents;
    result.deferred_file_removals = input.deferred_file_removals;
    result.deferred_archive_removals = input.deferred_archive_removals;
    return result;
  }
  // Ids of the items present now; those whose source no longer checks out are also marked invalid.
  std::set<std::string> present;
  for (const DeferredSourceRemoval &item : input.item_sources) {
    if (item.file_id.empty()) {
      continue;
    }
    present.insert(item.file_id);
    if (item.source_backed &&
        !source_snapshot_still_valid(snapshot_of(item.source), input.validity_probe)) {
      result.invalid_item_ids.insert(item.file_id);
    }
  }
  for (const PendingAutoRipIntent &intent : input.intents) {
    if (source_snapshot_still_valid(intent.source_snapshot, input.validity_probe)) {
      result.intents.push_back(intent);
    } else {
      ++result.dropped_invalid_intents;
    }
  }
  for (const HotFolderRuntimeSourceEntry &entry : input.deferred_file_removals) {
    if (source_snapshot_still_valid(entry.source_snapshot, input.validity_probe)) {
      result.deferred_file_removals.push_back(entry);
      continue;
    }
    ++result.resolved_file_removals;
    if (!entry.key.empty() && present.contains(entry.key)) {
      result.invalid_item_ids.insert(entry.key);
    }
  }
  for (const HotFolderRuntimeSourceEntry &entry : input.deferred_archive_removals) {
    if (source_snapshot_still_valid(entry.source_snapshot, input.validity_probe)) {
      result.deferred_archive_removals.push_back(entry);
      continue;
    }
    // A resolved archive removal hands its key to archive_keys_to_remove; an entry with an empty
    // key is only counted.
    ++result.resolved_archive_removals;
    if (!entry.key.empty()) {
      result.archive_keys_to_remove.insert(entry.key);
    }
  }
  return result;
}

} // namespace pelmo
