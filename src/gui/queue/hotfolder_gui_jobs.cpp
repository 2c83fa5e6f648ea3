// Hot-folder jobs in flight: a record from a job's start until its sources are finalised, so that
// a program that ends in between (a crash, a kill, a close while a job finishes) settles the job
// at its next start instead of printing its sources twice.

#include <filesystem>

#include "gui/queue/hotfolder_gui.h"
#include "gui/queue/job_admission.h"
#include "gui/queue/job_cleanup.h"
#include "gui/shell/project_model.h"
#include "hotfolder/hotfolder_state.h"
#include "platform/file_status.h"

namespace pelmo {
namespace {

// Sources are keyed by their fingerprint, or by their normalized path when the fingerprint is
// empty; the same key is used for `unfinalized_sources_` and for the finalized and released sets
// below.
std::string archive_key(const HotFolderReadyFile &source) {
  return source.fingerprint.empty() ? source.normalized_path : source.fingerprint;
}

// A path counts as present only when its status can be read without error and it is a regular
// file; a status error therefore reads as absent.
bool is_regular_file(const std::string &path) {
  int error = 0;
  const platform::FileStatus status = platform::file_status(path, false, error);
  return error == 0 && status.is_regular;
}

} // namespace

// A non-sheet job removes just its source entry, and only while that entry is still listed. A
// sheet job counts its placed instances per source and pairs each listed source with its current
// copies. `plan_nest_cleanup` then decides which entries go.
HotFolderJobRecord HotFolderGui::job_record_for(const RipJob &job) const {
  // The entries the job's success takes off the list, by the rules of the cleanup.
  std::set<std::string> removed;
  if (!job.is_sheet()) {
    if (!job.source_entry_id.empty() && env_.project.file(job.source_entry_id)) {
      removed.insert(job.source_entry_id);
    }
  } else {
    std::vector<std::pair<std::string, std::int32_t>> copies;
    for (const auto &[id, count] : count_instances_by_source(job.placed_instances)) {
      if (const auto file = env_.project.file(id)) {
        copies.emplace_back(id, file->copies);
      }
    }
    removed = plan_nest_cleanup(copies, job.placed_instances).remove;
  }
  HotFolderJobRecord record;
  // Nothing would leave the list, so a default record is returned; `open_job_record` tests it with
  // `needed()` and writes no file.
  if (removed.empty()) {
    return record;
  }
  record.entry_ids.assign(removed.begin(), removed.end());
  // Loose sources and complete archive sources both go into `sources`. Archives that still keep
  // other entries on the list are noted separately, so that a later job can complete them.
  const std::vector<DeferredSourceRemoval> bindings = collect_hotfolder_source_bindings();
  const HotFolderFinalizePlan plan = finalize_archive_sources(removed, bindings);
  record.sources = plan.loose_sources;
  record.sources.insert(record.sources.end(), plan.archive_sources.begin(),
                        plan.archive_sources.end());
  // For each archive that has entries left, the listed entries outside this job are collected as
  // the ones still waiting. The archive's source is taken from a binding whose entry this job
  // removes.
  for (const auto &[key, remain] : plan.archive_pending_remain) {
    HotFolderJobRecord::WaitingArchive &waiting = record.waiting_archives[key];
    for (const DeferredSourceRemoval &b : bindings) {
      if (!b.source_backed || b.source.kind != SourceKind::zip_archive ||
          archive_key(b.source) != key) {
        continue;
      }
      if (removed.count(b.file_id) == 0) {
        waiting.entry_ids.push_back(b.file_id);
      } else {
        waiting.source = b.source;
      }
    }
  }
  return record;
}

// Returns true with an empty marker when the job needs no record. A record that is needed but has
// no output path, or that cannot be saved, fails the call, and the job should not start.
bool HotFolderGui::open_job_record(const RipJob &job, std::string &done_marker,
                                   std::string &error) {
  done_marker.clear();
  error.clear();
  HotFolderJobRecord record = job_record_for(job);
  if (!record.needed()) {
    return true;
  }
  record.job_id = job.id;
  record.outputs = job_output_paths(job);
  record.path = new_hotfolder_job_record_path(hotfolder_job_records_folder());
  record.watched_folder = sources_folder();
  std::string reason;
  if (record.outputs.empty() || !save_hotfolder_job_record(record, &reason)) {
    error = "Cannot record the hot folder job before it starts (" +
            (reason.empty() ? std::string("no output path") : reason) + "): " + record.path;
    log_line("[WARN] " + error);
    return false;
  }
  done_marker = hotfolder_job_done_marker(record.path);
  // Keyed by job id, so a second record for the same id replaces the first in memory.
  job_records_[job.id] = std::move(record);
  return true;
}

// Even a job without a record may be the last one holding a folder, so the held folder is still
// checked here.
void HotFolderGui::close_job_record(std::uint64_t job_id) {
  const auto found = job_records_.find(job_id);
  if (found == job_records_.end()) {
    let_held_folder_go_once_done();
    return;
  }
  bool finalized = true;
  for (const HotFolderReadyFile &source : found->second.sources) {
    // `erase` comes first so that every source's key is cleared. A source that
    // `unfinalized_sources_` still named (erase returns 1) turns `finalized` false for good.
    finalized = unfinalized_sources_.erase(archive_key(source)) == 0 && finalized;
  }
  if (!finalized) {
    // A source not deleted or not marked would print again after a restart; the next start
    // finalises it from the record.
    log_line("[WARN] Hot Folder job record kept for the next start, a source was not finalized: " +
             found->second.path);
  } else if (!remove_hotfolder_job_record(found->second)) {
    log_line("[WARN] Cannot remove the hot folder job record: " + found->second.path);
  }
  // The in-memory entry goes in both cases. A record kept on disk is handled only by
  // `settle_hotfolder_job_records` at a later start.
  job_records_.erase(found);
  let_held_folder_go_once_done();
}

// Works from the record files on disk, not from `job_records_`. Unreadable files are left where
// they are. A record file is deleted only when every one of its steps succeeded.
void HotFolderGui::settle_hotfolder_job_records(JobRecordSettling when) {
  const bool closing = when == JobRecordSettling::at_close;
  std::vector<std::string> unreadable;
  const std::vector<HotFolderJobRecord> records =
      load_hotfolder_job_records(hotfolder_job_records_folder(), &unreadable);
  for (const std::string &text : unreadable) {
    log_line("[WARN] Hot Folder job record cannot be read; left in place: " + text);
  }
  const std::string reason =
      closing ? "job finished before the close" : "job finished before the restart";
  std::vector<HotFolderJobSettlement> settlements;
  std::vector<std::string> finished_entries;
  // The first pass gathers the entries of every finished record. That way each release in the
  // second pass sees all the finished jobs, even when an archive's entries were split between
  // them.
  for (const HotFolderJobRecord &record : records) {
    settlements.push_back(settle_hotfolder_job_record(record, is_regular_file));
    if (settlements.back().finished) {
      finished_entries.insert(finished_entries.end(), record.entry_ids.begin(),
                              record.entry_ids.end());
    }
  }
  std::set<std::string> released;
  std::set<std::string> finalized;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Archives split over several finished jobs are complete once all of them are.
    HotFolderJobRecord record = records[i];
    const HotFolderJobSettlement &settlement = settlements[i];
    if (settlement.finished) {
      release_hotfolder_job_entries(record, finished_entries);
    }
    bool settled = true;
    if (settlement.finished) {
      for (const HotFolderReadyFile &source : record.sources) {
        // A source shared by several records is finalised once. Later records skip it, and that
        // skip does not stop them from settling.
        if (!finalized.insert(archive_key(source)).second) {
          continue;
        }
        const HotFolderSuccessSourceHandling mode = settings_.success_source_handling;
        bool done = finalize_hotfolder_source(source, mode, reason);
        if (!done && mode == HotFolderSuccessSourceHandling::delete_source) {
          // A source that cannot be deleted now is at least never printed again.
          done = finalize_hotfolder_source(
              source, HotFolderSuccessSourceHandling::keep_and_mark_processed, reason);
        }
        settled = settled && done;
        // Only archives that were finalised have their managed import pruned. The pruning runs
        // once, after all records.
        if (done && source.kind == SourceKind::zip_archive) {
          released.insert(archive_key(source));
        }
      }
      log_hotfolder_event(
          HotFolderEventKind::other, HotFolderEventLevel::info,
          std::string(closing ? "Hot Folder job found finished at the close"
                              : "Hot Folder job found finished at start-up") +
              ", its device files in place: " + summarize_source_list(record.outputs) +
              "; sources finalized: " + std::to_string(record.sources.size()) + ".",
          {}, {});
    } else {
      // An unfinished job's outputs are removed so that its sources can be ripped again. Any
      // removal that fails keeps the record for the next start.
      for (const std::string &output : settlement.partial_outputs) {
        std::error_code ec;
        std::filesystem::remove(output, ec);
        log_line(ec ? "[WARN] Could not remove partial output: " + output
                    : "[INFO] Removed partial output: " + output);
        settled = settled && !ec;
      }
      log_hotfolder_event(
          HotFolderEventKind::other, HotFolderEventLevel::info,
          std::string(closing ? "Hot Folder job did not finish before the close"
                              : "Hot Folder job did not finish before the restart") +
              "; its sources will be ripped again: " + summarize_source_list(record.outputs) + ".",
          {}, {});
    }
    if (!settled) {
      log_line("[WARN] Hot Folder job record kept for the next start: " + record.path);
    } else if (!remove_hotfolder_job_record(record)) {
      log_line("[WARN] Cannot remove the hot folder job record: " + record.path);
    }
  }
  if (!released.empty()) {
    prune_managed_imports(released, reason);
  }
}

} // namespace pelmo
