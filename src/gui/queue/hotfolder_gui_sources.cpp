// Project entries tied to hot-folder sources: imports with their origin, removal when the
// source vanishes or changes, finalisation when the entry leaves, and ZIP archives through the
// managed import cache.

#include <charconv>
#include <exception>
#include <filesystem>
#include <system_error>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "gui/queue/hotfolder_gui.h"
#include "gui/queue/rip_queue.h"
#include "hotfolder/hotfolder_state.h"
#include "hotfolder/served_folder.h"

namespace pelmo {
namespace {

// Any reason other than manual_remove reads as RIP cleanup; it is only called for those two
// reasons.
const char *remove_reason_text(RemoveReason reason) {
  return reason == RemoveReason::manual_remove ? "manual remove" : "successful RIP cleanup";
}

// A decimal field of a fingerprint; anything that is not one counts as 0.
template <class Number> Number decimal_field(const std::string &text) {
  // from_chars must consume the whole field. "12" gives 12, while "12a", an empty field, a minus
  // sign for an unsigned type or an out-of-range value all give 0.
  Number value = 0;
  const char *first = text.data();
  const char *last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last ? value : Number{0};
}

} // namespace

// Reads a fingerprint of the form path|size|write time|sig:signature. For path "/w/a.pdf" and
// fingerprint "/w/a.pdf|2048|77|sig:ab", the snapshot gets size 2048, write time 77 and signature
// "ab". If the fingerprint does not start with the path and a bar, or has no bar after that, only
// kind, path and fingerprint are set.
SourceIdentitySnapshot parse_source_fingerprint(const HotFolderMissingSource &m) {
  SourceIdentitySnapshot s;
  s.source_backed = true;
  s.kind = m.kind;
  s.normalized_path = m.normalized_path;
  s.fingerprint = m.fingerprint;
  const std::string prefix = m.normalized_path + "|";
  if (m.normalized_path.empty() || m.fingerprint.compare(0, prefix.size(), prefix) != 0) {
    return s;
  }
  const std::string rest = m.fingerprint.substr(prefix.size());
  const std::size_t first = rest.find('|');
  if (first == std::string::npos) {
    return s;
  }
  s.size_bytes = decimal_field<std::uint64_t>(rest.substr(0, first));
  const std::size_t second = rest.find('|', first + 1);
  // Without a second bar, everything after the size is read as the write time and no signature is
  // read.
  s.last_write_unix_seconds = decimal_field<std::int64_t>(
      rest.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  if (second != std::string::npos) {
    const std::string tail = rest.substr(second + 1);
    // A third field without the sig: prefix is ignored.
    if (tail.size() > 3 && tail.compare(0, 4, "sig:") == 0) {
      s.content_signature = tail.substr(4);
    }
  }
  return s;
}

SourceIdentitySnapshot snapshot_from_ready_file(const HotFolderReadyFile &f) {
  SourceIdentitySnapshot s;
  s.source_backed = true;
  s.kind = f.kind;
  // The raw path is used when the normalized one is empty, the same rule
  // ready_file_matches_snapshot applies.
  s.normalized_path = f.normalized_path.empty() ? f.path : f.normalized_path;
  s.size_bytes = f.size_bytes;
  s.last_write_unix_seconds = f.last_write_unix_seconds;
  s.fingerprint = f.fingerprint;
  s.content_signature = f.content_signature;
  return s;
}

// The nest takes the archive's stem, so "/in/batch.zip" gives "batch". If the stem is empty it
// takes the file name, and if path conversion throws it falls back to file_name_from_path.
std::string zip_import_nest_name(const std::string &archive_path) {
  try {
    const std::filesystem::path path(archive_path);
    std::string stem = path.stem().string();
    if (!stem.empty()) {
      return stem;
    }
    std::string name = path.filename().string();
    if (!name.empty()) {
      return name;
    }
  } catch (...) {
    log_caught(LogLevel::Debug, "Hot Folder archive name");
  }
  return file_name_from_path(archive_path);
}

// ---- Bindings and the project's removal ----

std::vector<DeferredSourceRemoval> HotFolderGui::collect_hotfolder_source_bindings() const {
  // There is one binding per project file, in list order. Only files with a hot-folder origin are
  // marked source-backed and carry it.
  std::vector<DeferredSourceRemoval> bindings;
  for (const std::string &id : env_.project.file_ids_in_list_order()) {
    DeferredSourceRemoval b;
    b.file_id = id;
    if (auto origin = env_.project.hotfolder_origin(id)) {
      b.source_backed = true;
      b.source = std::move(*origin);
    }
    bindings.push_back(std::move(b));
  }
  return bindings;
}

// The project adds the entries first; each new entry whose stored path was remembered is then
// bound to its hot-folder origin.
std::vector<std::string> HotFolderGui::add_file_entries(const std::vector<std::string> &paths) {
  const std::vector<std::string> ids = env_.project.add_file_entries(paths);
  for (const std::string &id : ids) {
    const auto file = env_.project.file(id);
    if (!file) {
      continue;
    }
    // The lookup uses the path the project stored, under the same key rule as
    // remember_imported_source. Entries that were never remembered stay without an origin.
    const auto found = pending_import_origins_.find(hotfolder_origin_key(file->path));
    if (found != pending_import_origins_.end()) {
      env_.project.set_hotfolder_origin(id, found->second);
      // A remembered origin is erased once bound, so it binds to one new entry only.
      pending_import_origins_.erase(found);
    }
  }
  return ids;
}

void HotFolderGui::remove_file_entries(const std::set<std::string> &ids, RemoveReason reason) {
  if (ids.empty()) {
    return;
  }
  // Finalization must run before the project removes the entries, because it finds their sources
  // through the project's bindings. External source changes skip it.
  if (reason == RemoveReason::manual_remove || reason == RemoveReason::successful_rip_cleanup) {
    finalize_removed_hotfolder_sources(ids, remove_reason_text(reason));
  }
  std::vector<std::string> paths;
  // Origins are read now, because the project forgets them once the entries are removed.
  for (const std::string &id : ids) {
    if (const auto origin = env_.project.hotfolder_origin(id)) {
      paths.push_back(origin->normalized_path);
    }
  }
  env_.project.remove_file_entries(ids, reason);
  for (const std::string &path : paths) {
    replacement_paths_.erase(path);
  }
  // Entries off the list no longer hold their archive for the jobs still running.
  const std::vector<std::string> gone(ids.begin(), ids.end());
  for (auto &[job_id, record] : job_records_) {
    std::string error;
    // A record whose release changed nothing is not saved, and a failed save is only logged.
    if (release_hotfolder_job_entries(record, gone) && !save_hotfolder_job_record(record, &error)) {
      log_line("[WARN] Cannot update the hot folder job record " + record.path + ": " + error);
    }
  }
  // Intents aimed at these file ids go; nest intents stay.
  drop_intents_if([&](const PendingAutoRipIntent &intent) {
    return intent.kind != AutoRipIntentKind::nest && ids.count(intent.id) != 0;
  });
  // With the entries gone, archives that no project entry still uses can leave the managed cache.
  prune_managed_imports({}, "post-remove");
  let_held_folder_go_once_done();
}

void HotFolderGui::drop_nest_auto_rip_intents(const std::string &nest_id) {
  drop_intents_if([&](const PendingAutoRipIntent &intent) {
    return intent.kind == AutoRipIntentKind::nest && intent.id == nest_id;
  });
}

// Matching intents are erased together with their keys in intent_keys_, so the two stay in step.
// The state is saved only if something was dropped.
template <class Drops> void HotFolderGui::drop_intents_if(const Drops &drops) {
  bool dropped = false;
  for (auto it = intents_.begin(); it != intents_.end();) {
    if (drops(*it)) {
      intent_keys_.erase(auto_rip_intent_key(*it));
      it = intents_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (dropped) {
    persist_hotfolder_runtime_state();
  }
}

// ---- External removal and replacement ----

std::set<std::string> HotFolderGui::running_job_entry_ids() const {
  // Without a queue there are no running entries.
  std::set<std::string> ids;
  if (queue_ == nullptr) {
    return ids;
  }
  // A sheet job contributes the source ids of its placed and unplaced instances as well as its own
  // file entry. Jobs without a valid cleanup context add nothing.
  for (const auto &[id, running] : queue_->running()) {
    const JobCleanupContext &c = running.cleanup;
    if (!c.valid) {
      continue;
    }
    if (c.is_sheet) {
      for (const auto *refs : {&c.placed_instances, &c.unplaced_instances}) {
        for (const InstanceRef &ref : *refs) {
          if (!ref.source_id.empty()) {
            ids.insert(ref.source_id);
          }
        }
      }
    }
    if (!c.file_entry_id.empty()) {
      ids.insert(c.file_entry_id);
    }
  }
  return ids;
}

std::set<std::string> HotFolderGui::running_job_archive_fingerprints() const {
  std::set<std::string> fingerprints;
  // Only running entries still in the project, with a ZIP origin and a fingerprint, contribute.
  for (const std::string &id : running_job_entry_ids()) {
    if (!env_.project.file(id)) {
      continue;
    }
    const auto origin = env_.project.hotfolder_origin(id);
    if (origin && origin->kind == SourceKind::zip_archive && !origin->fingerprint.empty()) {
      fingerprints.insert(origin->fingerprint);
    }
  }
  return fingerprints;
}

void HotFolderGui::on_hotfolder_source_change(const HotFolderMissingSource &m) {
  // These are the entries bound to the missing source. When there are none, nothing is logged,
  // changed or dispatched.
  const std::set<std::string> impacted =
      collect_entries_for_missing_source(m, collect_hotfolder_source_bindings());
  if (impacted.empty()) {
    return;
  }
  const SourceIdentitySnapshot snapshot = parse_source_fingerprint(m);
  // A source judged replaced is recorded in replacement_paths_, so the next import of that path is
  // logged as a replacement. Otherwise the path is cleared from it.
  const SourceReplacementDecision decision =
      decide_source_replacement(check_source_validity(snapshot));
  const bool replaced = decision.action == SourceReplacementAction::source_replaced;
  if (!m.normalized_path.empty()) {
    if (replaced) {
      replacement_paths_.insert(m.normalized_path);
    } else {
      replacement_paths_.erase(m.normalized_path);
    }
  }
  std::set<std::string> now_ids;
  std::size_t deferred = 0;
  const bool active = rip_queue_active();
  // While the RIP queue is active, entries that a running job uses are deferred with the parsed
  // snapshot instead of removed; the rest go now.
  const std::set<std::string> running = active ? running_job_entry_ids() : std::set<std::string>{};
  for (const std::string &id : impacted) {
    if (active && running.count(id) != 0) {
      deferred_files_[id] = snapshot;
      ++deferred;
    } else {
      now_ids.insert(id);
    }
  }
  // The path, or the fingerprint when the path is empty, names the source in messages and status.
  const std::string d = m.normalized_path.empty() ? m.fingerprint : m.normalized_path;
  const bool archive = m.kind == SourceKind::zip_archive;
  const std::string counts = ". Impacted " + std::to_string(impacted.size()) +
                             " project item(s), removing now " + std::to_string(now_ids.size()) +
                             ".";
  std::string message;
  std::string status;
  if (archive) {
    message = replaced ? "Hot Folder source replaced, old archive version invalidated: "
                       : "Hot Folder source removed externally (archive): ";
    status = replaced ? "Hot Folder archive replaced: " : "Hot Folder archive removed externally: ";
  } else {
    message = replaced ? "Hot Folder source replaced, old version invalidated: "
                       : "Hot Folder source removed externally: ";
    status = replaced ? "Hot Folder source replaced: " : "Hot Folder source removed externally: ";
  }
  log_hotfolder_event(HotFolderEventKind::source_removed_externally, HotFolderEventLevel::info,
                      message + d + counts, d, m.fingerprint);
  set_status(status + file_name_from_path(d));
  if (deferred > 0) {
    const std::string k = std::to_string(deferred);
    log_hotfolder_event(HotFolderEventKind::source_removed_externally, HotFolderEventLevel::info,
                        replaced
                            ? "Hot Folder source replacement detected while RIP active; deferred " +
                                  k + " active item(s) until current job ends."
                            : "Hot Folder source removed externally while RIP active; deferred " +
                                  k + " active item(s) until current job ends.",
                        d, m.fingerprint);
    count(HotFolderCounter::deferred, deferred);
    // The archive itself is deferred only when some of its entries are, and only under a non-empty
    // fingerprint.
    if (archive && !m.fingerprint.empty()) {
      deferred_archives_[m.fingerprint] = snapshot;
    }
    persist_hotfolder_runtime_state();
  }
  if (!now_ids.empty()) {
    remove_file_entries(now_ids, RemoveReason::external_source_change);
  }
  if (archive) {
    // The archive's fingerprint is passed as an extra key for pruning; with no fingerprint, no
    // extra key is passed.
    prune_managed_imports(m.fingerprint.empty() ? std::set<std::string>{}
                                                : std::set<std::string>{m.fingerprint},
                          "external archive source removed");
  }
  dispatch_hotfolder_auto_rip();
}

// Settles every deferral. With none at all it returns without saving or dispatching.
void HotFolderGui::apply_deferred_hotfolder_removals() {
  if (deferred_files_.empty() && deferred_archives_.empty()) {
    return;
  }
  const std::set<std::string> running = running_job_entry_ids();
  std::set<std::string> remove;
  // A deferral ends without removal when its entry has left the project or its source checks valid
  // again. It stays while a running job still uses the entry; otherwise the entry is removed.
  for (auto it = deferred_files_.begin(); it != deferred_files_.end();) {
    const bool gone = !env_.project.file(it->first);
    const bool valid = !gone && check_source_validity(it->second).verdict == SourceValidity::valid;
    if (gone || valid) {
      it = deferred_files_.erase(it);
    } else if (running.count(it->first) != 0) {
      ++it;
    } else {
      remove.insert(it->first);
      it = deferred_files_.erase(it);
    }
  }
  // Archives follow the same rule, with the ZIP fingerprints of running entries in place of entry
  // ids.
  const std::set<std::string> archives = running_job_archive_fingerprints();
  std::set<std::string> archive_set;
  for (auto it = deferred_archives_.begin(); it != deferred_archives_.end();) {
    if (check_source_validity(it->second).verdict == SourceValidity::valid) {
      it = deferred_archives_.erase(it);
    } else if (archives.count(it->first) != 0) {
      ++it;
    } else {
      archive_set.insert(it->first);
      it = deferred_archives_.erase(it);
    }
  }
  if (!remove.empty()) {
    log_line("[INFO] Applying deferred external Hot Folder source removal: " +
             std::to_string(remove.size()) + " item(s).");
    remove_file_entries(remove, RemoveReason::external_source_change);
  }
  if (!archive_set.empty()) {
    prune_managed_imports(archive_set, "deferred external archive source removed");
  }
  // The state is saved and auto RIP dispatched whenever anything was deferred, even if nothing was
  // removed.
  persist_hotfolder_runtime_state();
  dispatch_hotfolder_auto_rip();
}

// Refuses while RIP is active, putting a message in error when one is given. With nothing deferred
// it succeeds without logging.
bool HotFolderGui::flush_deferred_hotfolder_removals(std::string *error) {
  if (rip_queue_active()) {
    if (error != nullptr) {
      *error = "Cannot flush deferred removals while RIP is active.";
    }
    return false;
  }
  // The sizes are taken before apply_deferred_hotfolder_removals erases entries, so they count
  // every deferral it looked at, not only those that led to removals.
  const std::size_t f = deferred_files_.size();
  const std::size_t a = deferred_archives_.size();
  if (f == 0 && a == 0) {
    return true;
  }
  apply_deferred_hotfolder_removals();
  const std::string text =
      "Hot Folder deferred removals flushed by operator: files=" + std::to_string(f) +
      ", archives=" + std::to_string(a) + ".";
  log_line("[INFO] " + text);
  log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::info, text, {}, {});
  return true;
}

// ---- Finalisation ----

void HotFolderGui::finalize_removed_hotfolder_sources(const std::set<std::string> &ids,
                                                      const std::string &reason) {
  if (ids.empty()) {
    return;
  }
  // The plan is built from the current bindings, so the entries in ids must still be in the
  // project.
  const HotFolderFinalizePlan plan =
      finalize_archive_sources(ids, collect_hotfolder_source_bindings());
  // Each archive that still has pending entries after this removal is logged with how many remain.
  for (const auto &[key, remain] : plan.archive_pending_remain) {
    log_hotfolder_event(HotFolderEventKind::archive_pending_remain, HotFolderEventLevel::info,
                        "Hot Folder archive source pending items remain (" + reason +
                            "): " + std::to_string(remain),
                        {}, key);
  }
  HotFolderFinalizeHandlers handlers;
  // Both handlers go to finalize_hotfolder_source, which logs its own failures, so the error
  // out-parameter is left unfilled.
  handlers.delete_source = [this, &reason](const HotFolderReadyFile &s, std::string *) {
    return finalize_hotfolder_source(s, HotFolderSuccessSourceHandling::delete_source, reason);
  };
  handlers.mark_processed = [this, &reason](const HotFolderReadyFile &s, std::string *) {
    return finalize_hotfolder_source(s, HotFolderSuccessSourceHandling::keep_and_mark_processed,
                                     reason);
  };
  handlers.on_archives_released = [this](const std::set<std::string> &keys,
                                         const std::string &why) {
    prune_managed_imports(keys, why);
  };
  // While finalizing, prune_managed_imports treats the leaving entries as no longer using their
  // archives. That lets an archive released through on_archives_released be pruned before the
  // entries are removed. The set is cleared on both exits, and any exception is rethrown.
  leaving_ids_ = ids;
  HotFolderFinalizeResult result;
  try {
    result = finalize_ready_sources(plan, settings_.success_source_handling, handlers,
                                    reason + " archive completed");
  } catch (...) {
    leaving_ids_.clear();
    throw;
  }
  leaving_ids_.clear();
  // This is logged under finalized_by_manual_remove for either reason.
  if (result.finalized_files > 0 || result.finalized_archives > 0) {
    log_hotfolder_event(HotFolderEventKind::finalized_by_manual_remove, HotFolderEventLevel::info,
                        "Hot Folder source finalized by " + reason +
                            ": ordinary=" + std::to_string(result.finalized_files) +
                            ", archive=" + std::to_string(result.finalized_archives),
                        {}, {});
  }
}

bool HotFolderGui::finalize_hotfolder_source(const HotFolderReadyFile &s,
                                             HotFolderSuccessSourceHandling mode,
                                             const std::string &reason) {
  // Without a normalized path nothing is done and false is returned.
  if (s.normalized_path.empty()) {
    return false;
  }
  const std::string key = s.fingerprint.empty() ? s.normalized_path : s.fingerprint;
  // The key stays in unfinalized_sources_ unless this call succeeds, so a failed delete or mark
  // leaves it recorded.
  unfinalized_sources_.insert(key);
  const std::string d = s.path.empty() ? s.normalized_path : s.path;
  std::string error;
  auto with_error = [&error](std::string text) {
    return error.empty() ? text : text + " (" + error + ")";
  };
  if (mode == HotFolderSuccessSourceHandling::delete_source) {
    bool ok = false;
    if (!path_inside_folder(d, sources_folder())) {
      // Only what the watched folder holds is ever deleted.
      error = "source is outside the watched folder";
    } else {
      // The copy carries the display path, raw when present, as the file to delete.
      HotFolderReadyFile target = s;
      target.path = d;
      ok = delete_hotfolder_source_file(target, &error);
    }
    if (!ok) {
      log_hotfolder_event(HotFolderEventKind::deleted_source, HotFolderEventLevel::warning,
                          with_error("Hot Folder failed to delete source (" + reason + "): " + d),
                          d, s.fingerprint);
      return false;
    }
    unfinalized_sources_.erase(key);
    log_hotfolder_event(HotFolderEventKind::deleted_source, HotFolderEventLevel::info,
                        "Hot Folder source deleted (" + reason + "): " + d, d, s.fingerprint);
    count(HotFolderCounter::deleted_source);
    count(HotFolderCounter::processed);
    return true;
  }
  bool ok = false;
  // With a service running, the service marks the source and journal_ is refreshed from its list.
  if (service_) {
    ok = service_->mark_source_processed(s, &error);
    journal_ = service_->processed_sources();
  } else {
    // This is derived from the ready file before the journal is touched.
    const ProcessedSource printed = processed_source_of(s);
    // Without a service, the journal is updated and saved here. The sources folder text is passed
    // only when a sources folder is set.
    HotFolderState::upsert(journal_, s.normalized_path, s.size_bytes, s.last_write_unix_seconds,
                           s.content_signature, s.folder);
    ok = HotFolderState::save_default(
        journal_,
        sources_folder().empty() ? std::string() : hotfolder_sources_folder_text(sources_folder()));
    // The source as the folder's served name names it, by whatever name the folder was reached
    // when the job began: that name may be a share that no longer answers.
    std::optional<ProcessedSource> here;
    if (ok && !sources_folder().empty()) {
      here = ServedFolder(sources_folder()).recorded_here(printed);
    }
    // A failed journal save fails the mark. The served-folder record is written only after a
    // successful save and only when the recorded path exists; a failure there also fails the whole
    // mark. The error_code overload keeps exists from throwing.
    if (!ok) {
      error = "Cannot save hotfolder_state.json";
    } else if (std::error_code ec; here && std::filesystem::exists(here->source_path_norm, ec)) {
      // As a service marks it: a program that serves or takes the folder learns of it from this
      // program's record there, whatever its user.
      ok = note_printed_in_hotfolder_record(sources_folder(), *here, error);
      if (!ok) {
        error = "Hot Folder " + error;
      }
    }
  }
  if (!ok) {
    log_hotfolder_event(HotFolderEventKind::marked_processed, HotFolderEventLevel::warning,
                        with_error("Hot Folder failed to mark processed (" + reason + "): " + d), d,
                        s.fingerprint);
    return false;
  }
  unfinalized_sources_.erase(key);
  log_hotfolder_event(HotFolderEventKind::marked_processed, HotFolderEventLevel::info,
                      "Hot Folder source marked processed (" + reason + "): " + d, d,
                      s.fingerprint);
  count(HotFolderCounter::marked_processed);
  count(HotFolderCounter::processed);
  return true;
}

// ---- ZIP import and the managed cache ----

void HotFolderGui::import_zip_archive(const std::string &archive_path,
                                      const HotFolderReadyFile *ready) {
  // An empty path does nothing. From the watcher, with ready given, the source identity is taken
  // as reported. From a manual import it is measured on disk, and an archive already in the
  // journal with that identity is skipped.
  if (archive_path.empty()) {
    return;
  }
  HotFolderReadyFile origin;
  origin.kind = SourceKind::zip_archive;
  origin.path = archive_path;
  if (ready != nullptr) {
    origin.normalized_path = ready->normalized_path;
    origin.size_bytes = ready->size_bytes;
    origin.last_write_unix_seconds = ready->last_write_unix_seconds;
    origin.content_signature = ready->content_signature;
    origin.fingerprint = ready->fingerprint;
  } else {
    origin.normalized_path = absolute_path_utf8(archive_path);
    const CurrentSourceState current = probe_current_source_state(archive_path);
    if (current.exists) {
      origin.size_bytes = current.size_bytes;
      // Negative write times are clamped to 0.
      origin.last_write_unix_seconds = std::max<std::int64_t>(current.last_write_unix_seconds, 0);
      origin.content_signature = current.content_signature;
    }
    origin.fingerprint =
        processed_source_key(origin.normalized_path, origin.size_bytes,
                             origin.last_write_unix_seconds, origin.content_signature);
    if (HotFolderState::contains(journal_, origin.normalized_path, origin.size_bytes,
                                 origin.last_write_unix_seconds, origin.content_signature)) {
      log_line("[INFO] ZIP import skipped (already processed): " + archive_path);
      set_status("ZIP skipped: already processed.");
      return;
    }
  }
  // A missing fingerprint falls back to the normalized path, so the cache is keyed by the path
  // instead.
  if (origin.fingerprint.empty()) {
    origin.fingerprint = origin.normalized_path;
  }
  // There are four outcomes: images extracted, extraction with no supported image, an archive
  // still being written, and failure.
  const ManagedZipExtraction result =
      extract_zip_to_managed_cache(archive_path, origin.fingerprint);
  const std::string name = file_name_from_path(archive_path);
  if (result.ok && !result.image_paths.empty()) {
    // The plan depends on whether the archive came from the hot folder; only its auto_rip flag is
    // used below.
    const ArchiveImportPlan plan =
        HotFolderSettings::archive_import_plan(settings_, ready != nullptr);
    import_zip_entries(archive_path, origin, result.image_paths, ready != nullptr, plan.auto_rip);
    log_line("[INFO] ZIP archive extracted to managed cache: " + result.extraction_dir);
    set_status("ZIP extracted: " + name);
  } else if (result.ok) {
    log_line("[WARN] ZIP import has no supported images: " + archive_path);
    set_status("ZIP has no supported images: " + name);
  } else if (result.incomplete) {
    log_line("[INFO] ZIP archive is not ready yet: " + archive_path);
    set_status("ZIP is still being written: " + name);
  } else {
    log_line("[WARN] ZIP import failed: " + archive_path +
             (result.error.empty() ? std::string() : " (" + result.error + ")"));
    set_status("ZIP import failed: " + name);
  }
}

void HotFolderGui::import_zip_entries(const std::string &archive_path,
                                      const HotFolderReadyFile &origin,
                                      const std::vector<std::string> &files, bool from_hot_folder,
                                      bool auto_rip) {
  if (files.empty()) {
    return;
  }
  // Only hot-folder archives bind their origin to the new entries; a manual import adds plain
  // entries.
  if (from_hot_folder) {
    remember_archive_entry_sources(origin, files);
  }
  const std::vector<std::string> ids = add_file_entries(files);
  if (ids.empty()) {
    // Nothing of it can be used: its extracted files go, and this version is not extracted
    // again.
    if (!origin.fingerprint.empty()) {
      refuse_managed_import(origin.fingerprint, "no image of the archive could be added");
    }
    return;
  }
  if (from_hot_folder) {
    count(HotFolderCounter::imported);
    // A path that on_hotfolder_source_change marked as replaced is logged here once as a new
    // source and then unmarked.
    if (replacement_paths_.erase(origin.normalized_path) != 0) {
      log_hotfolder_event(HotFolderEventKind::imported, HotFolderEventLevel::info,
                          "Hot Folder replacement imported as new source: " + archive_path,
                          archive_path, origin.fingerprint);
    }
  }
  // Each new entry may take over intents parked at restart for a matching file.
  for (const std::string &id : ids) {
    requeue_restored_file_intent(id);
  }
  const std::string n = std::to_string(ids.size());
  // Outside new-nest mode the entries stay loose on the RIP list, and no nest intent is made.
  if (settings_.archive_import_mode != HotFolderArchiveImportMode::import_to_new_nest) {
    log_line("[INFO] ZIP imported to RIP list: " + archive_path + " (" + n + " file(s)).");
    return;
  }
  const std::string nest_id = env_.project.add_nest_with_files(zip_import_nest_name(archive_path));
  if (nest_id.empty()) {
    return;
  }
  // Only ids still in the project are moved into the nest.
  std::vector<std::string> members;
  for (const std::string &id : ids) {
    if (env_.project.file(id)) {
      members.push_back(id);
    }
  }
  env_.project.move_files_to_nest(nest_id, members);
  env_.project.relayout_nest(nest_id);
  env_.project.refresh_job_list();
  const auto nest = env_.project.nest(nest_id);
  const std::string nest_name = nest ? nest->name : std::string();
  log_line("[INFO] ZIP imported to new nest '" + nest_name + "': " + archive_path + " (" + n +
           " file(s)).");
  // A parked nest intent for this fingerprint is re-aimed before a new one is built, so with auto
  // RIP on both may be enqueued.
  requeue_restored_nest_intent(origin.fingerprint, nest_id);
  if (!auto_rip) {
    return;
  }
  PendingAutoRipIntent intent;
  intent.kind = AutoRipIntentKind::nest;
  intent.id = nest_id;
  intent.created_at_unix_seconds = now();
  intent.source_snapshot = snapshot_from_ready_file(origin);
  // The snapshot keeps the origin's normalized path even when it is empty, replacing the raw-path
  // fallback of snapshot_from_ready_file.
  intent.source_snapshot.normalized_path = origin.normalized_path;
  // Dispatch runs only if the intent was accepted.
  if (enqueue_auto_rip_intent(intent, "nest " + nest_name)) {
    log_line("[INFO] Hot Folder archive auto RIP pending: " + nest_name);
    dispatch_hotfolder_auto_rip();
  }
}

// Collects the ZIP fingerprints still used by project entries that are not being finalized, and
// passes them with extra to the cache prune.
ManagedImportPruneResult HotFolderGui::prune_managed_imports(const std::set<std::string> &extra,
                                                             const std::string &reason) {
  std::set<std::string> in_use;
  for (const std::string &id : env_.project.file_ids_in_list_order()) {
    if (leaving_ids_.count(id) != 0) {
      continue;
    }
    const auto origin = env_.project.hotfolder_origin(id);
    if (origin && origin->kind == SourceKind::zip_archive && !origin->fingerprint.empty()) {
      in_use.insert(origin->fingerprint);
    }
  }
  ManagedImportPruneResult result;
  try {
    result = prune_managed_import_cache(in_use, extra, 60);
  } catch (const std::exception &e) {
    // Only the operator reason lets an exception out, so prune_managed_imports_by_operator can
    // report it. Other callers get a log line and an empty result.
    if (reason == "operator") {
      throw;
    }
    log_line("[WARN] Managed imports prune (" + reason + ") failed: " + e.what());
    return result;
  }
  if (result.removed_tmp_dirs > 0 || result.removed_archive_dirs > 0) {
    log_line("[INFO] Managed imports prune (" + reason + "): removed " +
             std::to_string(result.removed_tmp_dirs) + " tmp dir(s), " +
             std::to_string(result.removed_archive_dirs) + " archive dir(s).");
  }
  return result;
}

// Returns false with a message when pruning throws. Otherwise it logs the counts, even when
// nothing was removed.
bool HotFolderGui::prune_managed_imports_by_operator(std::string *error) {
  ManagedImportPruneResult result;
  try {
    result = prune_managed_imports({}, "operator");
  } catch (...) {
    log_caught(LogLevel::Warn, "Managed imports prune");
    if (error != nullptr) {
      *error = "Failed to prune managed imports cache.";
    }
    return false;
  }
  log_line("[INFO] Managed imports prune result: removed " +
           std::to_string(result.removed_tmp_dirs) + " tmp dir(s), " +
           std::to_string(result.removed_archive_dirs) + " archive dir(s).");
  return true;
}

} // namespace pelmo
