#include "hotfolder/hotfolder_service.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/json_text.h"
#include "foundation/logger.h"
#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_folder_records.h"
#include "hotfolder/hotfolder_job_records.h"
#include "hotfolder/served_folder.h"
#include "hotfolder/state_files.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/folder_write_watch.h"
#include "platform/host_name.h"
#include "platform/owned_file.h"

namespace pelmo {

namespace {

// Keeps a watch on the watched folder (made again when the folder changes or went away) and
// lets the pass ask it about the files it finds.
void follow_writers(const HotFolderSettings &settings,
                    std::unique_ptr<platform::FolderWriteWatch> &watch,
                    HotFolderScanProbes &probes) {
  if (!settings.enabled || settings.folder_path.empty()) {
    watch.reset();
  } else if (!watch || !watch->valid() || watch->folder() != settings.folder_path) {
    watch = std::make_unique<platform::FolderWriteWatch>(settings.folder_path);
  }
  if (!watch || !watch->valid()) {
    probes.write_activity = nullptr;
    return;
  }
  watch->drain();
  probes.write_activity = [w = watch.get()](const std::string &path) {
    return w->activity(std::filesystem::path(path).filename().string());
  };
}

bool is_regular_file(const std::string &path) {
  int error = 0;
  const platform::FileStatus status = platform::file_status(path, false, error);
  return error == 0 && status.is_regular;
}

// HotFolderState::upsert of a source that may have been marked under another name of its folder:
// that entry is the one written over, and takes the name marked now. An entry under another name
// is that source only when both carry the same folder identity: no folder is asked about.
void upsert_source(ProcessedSourceList &list, const ProcessedSource &source) {
  for (ProcessedSource &entry : list) {
    if (entry.source_path_norm == source.source_path_norm) {
      entry = source;
      return;
    }
  }
  std::string_view folder;
  std::string_view name;
  if (source.folder && split_source_path(source.source_path_norm, folder, name)) {
    for (ProcessedSource &entry : list) {
      std::string_view entry_folder;
      std::string_view entry_name;
      if (is_same_printed_folder(entry.folder, source.folder) &&
          entry.size_bytes == source.size_bytes &&
          entry.last_write_unix_seconds == source.last_write_unix_seconds &&
          entry.content_signature == source.content_signature &&
          split_source_path(entry.source_path_norm, entry_folder, entry_name) &&
          entry_name == name) {
        entry = source;
        return;
      }
    }
  }
  list.push_back(source);
}

std::int64_t unix_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The settings folder of the program whose job record is at `record_path`.
std::string settings_folder_of_job_record(const std::string &record_path) {
  return std::filesystem::path(record_path).parent_path().parent_path().string();
}

// `entry` as a source of the served folder, if it is one, as ServedFolder::holds tells: no folder
// it names is asked about. One of a record or job copy lying in the folder (`in_folder`) is taken
// under the folder's text; one of a journal or job record elsewhere keeps the name it was
// written under, as journals do.
std::optional<ProcessedSource> source_here(ServedFolder &here, const ProcessedSource &entry,
                                           bool in_folder) {
  if (in_folder) {
    return here.recorded_here(entry);
  }
  return here.holds(entry) ? std::optional<ProcessedSource>(entry) : std::nullopt;
}

// The sources of `job` in the served folder, as source_here gives them, once the job is seen to
// have finished; none where it did not. A job with no source here is not looked at: its device
// files may be anywhere. A job names its device files as it names its sources: one under the
// folder name a source of it was found here by is looked for here.
ProcessedSourceList finished_job_sources(const HotFolderJobRecord &job, ServedFolder &here,
                                         bool in_folder) {
  ProcessedSourceList sources;
  std::set<std::string, std::less<>> names_here; // the folder names its sources were found by
  for (const HotFolderReadyFile &source : job.sources) {
    const ProcessedSource entry = processed_source_of(source);
    if (std::optional<ProcessedSource> found = source_here(here, entry, in_folder)) {
      std::string_view folder;
      std::string_view name;
      if (split_source_path(entry.source_path_norm, folder, name)) {
        names_here.emplace(folder);
      }
      sources.push_back(std::move(*found));
    }
  }
  if (sources.empty()) {
    return {};
  }
  const auto is_file = [&](const std::string &path) {
    const std::string normalized = normalize_source_path(path);
    std::string_view folder;
    std::string_view name;
    if (split_source_path(normalized, folder, name) && names_here.contains(folder)) {
      return is_regular_file(here.path_of(name));
    }
    return is_regular_file(path);
  };
  if (!settle_hotfolder_job_record(job, is_file).finished) {
    return {};
  }
  return sources;
}

// The settings folder of a program that locks only the lock file, from its record in `folder`
// when that is believed, and whose record it is (`user`); `said` gets why it is not.
std::string lock_file_holder_settings_folder(const std::string &folder, unsigned &user,
                                             std::string &said) {
  const std::string path = (std::filesystem::path(folder) / kHotFolderHolderName).string();
  std::string text;
  std::string why;
  std::string error;
  bool missing = false;
  if (!read_trusted_hotfolder_file(folder, path, 64 * 1024, text, why, error, missing, &user)) {
    if (!why.empty()) {
      said = path + ": " + why;
    } else if (!missing) {
      said = path + ": " + error;
    }
    return {};
  }
  nlohmann::json record;
  std::string settings_folder;
  if (!parse_json_text(text, record) || !record.is_object() ||
      !json_take_string(record, "settings_folder", settings_folder)) {
    said = path + ": it is no record of a program";
  }
  return settings_folder;
}

} // namespace

HotFolderService::HotFolderService(HotFolderSettings settings, ProcessedSourceList journal,
                                   HotFolderCallbacks callbacks, HotFolderServiceOptions options)
    : settings_(std::move(settings)), journal_(std::move(journal)),
      callbacks_(std::move(callbacks)), options_(std::move(options)) {
  status_.watched_path = settings_.folder_path;
  status_.diagnostics.processed_entries_count = journal_.size();
  status_.path_available = true;
  self_ = options_.holder ? *options_.holder : this_hotfolder_holder();
}

HotFolderService::~HotFolderService() {
  try {
    stop();
  } catch (...) {
    // Reached only on the worker thread, which the owner must never do.
  }
}

void HotFolderService::start() {
  if (running_.load()) {
    return;
  }
  stop_requested_ = false;
  scan_now_requested_ = false;
  pause_requested_ = false;
  hold_requested_ = false;
  // Running before the worker exists, so that its first pass publishes the right state.
  running_ = true;
  try {
    worker_ = std::thread([this] { run(); });
  } catch (...) {
    running_ = false;
    throw; // the resource error reaches the caller
  }
  std::lock_guard lock(mutex_);
  status_.state = HotFolderServiceState::running;
  status_.paused = false;
}

void HotFolderService::stop() {
  // The worker records its own id first thing, so a callback that tries to stop the service
  // is refused before anything changes.
  if (worker_id_.load() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "HotFolderService::stop");
  }
  stop_requested_ = true;
  if (worker_.joinable()) {
    worker_.join();
  }
  running_ = false;
  pause_requested_ = false;
  std::lock_guard lock(mutex_);
  status_.state = HotFolderServiceState::stopped;
}

void HotFolderService::pause() {
  if (!running_.load()) {
    return;
  }
  pause_requested_ = true;
  std::lock_guard lock(mutex_);
  status_.paused = true;
}

void HotFolderService::resume() {
  if (!running_.load()) {
    return;
  }
  pause_requested_ = false;
  std::lock_guard lock(mutex_);
  status_.paused = false;
}

void HotFolderService::request_scan_now() { scan_now_requested_ = true; }

void HotFolderService::hold_folder(bool hold) { hold_requested_ = hold; }

void HotFolderService::update_settings(const HotFolderSettings &settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  status_.watched_path = settings_.folder_path;
}

void HotFolderService::restore_counters(const HotFolderTelemetry &telemetry) {
  std::lock_guard lock(mutex_);
  status_.telemetry = telemetry;
}

void HotFolderService::add_counter(HotFolderCounter counter, std::uint64_t amount) {
  const auto index = static_cast<std::int32_t>(counter);
  if (amount == 0 || index < 0 || index >= static_cast<std::int32_t>(kHotFolderCounterCount)) {
    return;
  }
  std::lock_guard lock(mutex_);
  status_.telemetry[counter] += amount;
}

void HotFolderService::reset_counters() {
  std::lock_guard lock(mutex_);
  status_.telemetry = HotFolderTelemetry{};
}

void HotFolderService::reset_perf() {
  std::lock_guard lock(mutex_);
  HotFolderScanDiagnostics &d = status_.diagnostics;
  const std::uint64_t processed = d.processed_entries_count;
  const std::uint64_t pending = d.pending_candidates_count;
  d = HotFolderScanDiagnostics{};
  d.processed_entries_count = processed;
  d.pending_candidates_count = pending;
}

void HotFolderService::reset_runtime_diagnostics() {
  std::lock_guard lock(mutex_);
  const std::uint64_t processed = status_.diagnostics.processed_entries_count;
  status_.diagnostics = HotFolderScanDiagnostics{};
  status_.diagnostics.processed_entries_count = processed;
  status_.telemetry = HotFolderTelemetry{};
  status_.last_warning_or_error.clear();
}

HotFolderServiceStatus HotFolderService::status_snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

ProcessedSourceList HotFolderService::processed_sources() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

bool HotFolderService::clear_processed_journal(std::string *error) {
  try {
    {
      std::lock_guard lock(mutex_);
      journal_.clear();
      status_.diagnostics.processed_entries_count = 0;
    }
    {
      std::lock_guard record_lock(record_mutex_);
      own_printed_.clear();
    }
    if (!HotFolderState::save_default({})) {
      return set_error(error, "Cannot save hotfolder_state.json");
    }
    std::string record_error;
    if (!publish_record({}, std::nullopt, record_error)) {
      return set_error(error, "Hot Folder " + record_error);
    }
    return true;
  } catch (...) {
    return set_error(error, "Failed to clear processed journal");
  }
}

bool HotFolderService::mark_source_processed(const HotFolderReadyFile &file, std::string *error) {
  try {
    ProcessedSourceList copy;
    const ProcessedSource marked = processed_source_of(file);
    {
      std::lock_guard lock(mutex_);
      upsert_source(journal_, marked);
      status_.diagnostics.processed_entries_count = journal_.size();
      copy = journal_;
    }
    {
      std::lock_guard record_lock(record_mutex_);
      // Told by the folder's text or by the identity the source was found with: a mark, on the
      // window's thread maybe, asks nothing of any folder.
      std::string_view folder;
      std::string_view name;
      if (!own_folder_.empty() && split_source_path(file.normalized_path, folder, name) &&
          (folder == hotfolder_sources_folder_text(own_folder_) ||
           (file.folder && is_same_printed_folder(file.folder, own_printed_folder_)))) {
        upsert_source(own_printed_, marked);
      }
    }
    if (!HotFolderState::save_to(hotfolder_state_path(), copy, options_.journal_max_bytes,
                                 served_sources_folder())) {
      return set_error(error, "Cannot save hotfolder_state.json");
    }
    // What a program that takes the folder over reads, whatever its user.
    std::string record_error;
    if (!publish_record({}, std::nullopt, record_error)) {
      return set_error(error, "Hot Folder " + record_error);
    }
    return true;
  } catch (...) {
    return set_error(error, "Failed to mark processed source");
  }
}

bool HotFolderService::journal_has_room() {
  ProcessedSourceList journal = processed_sources();
  if (HotFolderState::has_room(journal, options_.journal_max_bytes)) {
    journal_full_ = false;
    return true;
  }
  // Kept sources removed from the folder make room; the rest must stay or they print again.
  const std::size_t before = journal.size();
  std::unordered_set<std::string> before_keys;
  for (const ProcessedSource &entry : journal) {
    before_keys.insert(processed_source_key(entry.source_path_norm, entry.size_bytes,
                                            entry.last_write_unix_seconds,
                                            entry.content_signature));
  }
  journal = HotFolderState::prune_vanished(journal, served_sources_folder());
  const bool room = HotFolderState::has_room(journal, options_.journal_max_bytes);
  const std::uint64_t bytes = HotFolderState::saved_bytes(journal);
  {
    std::lock_guard lock(mutex_);
    if (journal.size() != before) {
      // Only the vanished entries go; entries marked meanwhile stay.
      std::unordered_set<std::string> kept;
      for (const ProcessedSource &entry : journal) {
        kept.insert(processed_source_key(entry.source_path_norm, entry.size_bytes,
                                         entry.last_write_unix_seconds, entry.content_signature));
      }
      std::erase_if(journal_, [&](const ProcessedSource &entry) {
        return !kept.contains(processed_source_key(entry.source_path_norm, entry.size_bytes,
                                                   entry.last_write_unix_seconds,
                                                   entry.content_signature)) &&
               before_keys.contains(processed_source_key(entry.source_path_norm, entry.size_bytes,
                                                         entry.last_write_unix_seconds,
                                                         entry.content_signature));
      });
      status_.diagnostics.processed_entries_count = journal_.size();
    }
    if (!room) {
      status_.last_warning_or_error =
          "Hot Folder takes no new files: the journal of processed sources is full (" +
          std::to_string(journal.size()) + " entries, " + std::to_string(bytes) + " of " +
          std::to_string(options_.journal_max_bytes) +
          " bytes). Remove printed sources from the watched folder or clear the journal.";
    }
  }
  if (room != !journal_full_) {
    if (room) {
      Logger::instance().log(LogLevel::Info,
                             "Hot Folder journal has room again; new files are taken.");
    } else {
      Logger::instance().log(LogLevel::Error, status_snapshot().last_warning_or_error);
    }
  }
  journal_full_ = !room;
  return room;
}

bool HotFolderService::publish_record(const std::string &folder, std::optional<bool> serving,
                                      std::string &error) {
  std::lock_guard record_lock(record_mutex_);
  // `let_go`: the program stops serving `where` with this write.
  const auto write = [&](const std::string &where, bool let_go) {
    HotFolderWriterRecord record;
    record.path =
        hotfolder_writer_record_path(where, platform::current_user_id(), self_.settings_folder);
    record.program = self_.program;
    record.process_id = record_serving_ ? self_.process_id : 0;
    record.host = platform::host_name();
    record.settings_folder = self_.settings_folder;
    record.claimed_unix_ns = record_claimed_ns_;
    if (!own_folder_.empty() &&
        SourcePlaces(options_.probes.folder_identity).same_folder(where, own_folder_)) {
      // Only what is still there: a source gone from the folder cannot print again. Looked at
      // when a pass found fewer files, not at every mark.
      if (std::exchange(prune_own_, false)) {
        // Looked for in the folder by its served name, whatever name the entry gives it.
        const ServedFolder here(own_folder_);
        std::erase_if(own_printed_, [&](const ProcessedSource &entry) {
          std::string_view entry_folder;
          std::string_view name;
          if (!split_source_path(entry.source_path_norm, entry_folder, name)) {
            return false;
          }
          int status_error = 0;
          platform::file_status(here.path_of(name), true, status_error);
          return platform::is_not_found_error(status_error);
        });
      }
      record.folder = own_printed_folder_;
      record.printed = own_printed_;
    } else {
      // Not taken here yet: what the journal holds of the folder.
      ServedFolder here(where, options_.probes.folder_identity);
      for (const ProcessedSource &entry : processed_sources()) {
        if (here.holds(entry)) {
          record.printed.push_back(entry);
        }
      }
      record.folder = here.printed_folder();
    }
    bool unprotected = false;
    if (!save_hotfolder_writer_record(record, error, &unprotected, options_.record_max_bytes)) {
      return false;
    }
    if (unprotected) {
      unprotected_folders_.insert(where);
    }
    // A program of a build that locks only the lock file learns from this one who let go.
    if (let_go) {
      HotFolderHolder ended = self_;
      ended.process_id = 0;
      std::string holder_error;
      if (!save_hotfolder_holder_record(where, ended, holder_error)) {
        Logger::instance().log(LogLevel::Debug, "Hot Folder ", holder_error);
      }
    }
    return true;
  };
  if (!folder.empty() && folder != record_folder_ && !record_folder_.empty() &&
      SourcePlaces(options_.probes.folder_identity).same_folder(folder, record_folder_)) {
    // The same folder by another name: the same record, which goes on saying what it said.
    record_folder_ = folder;
  } else if (!folder.empty() && folder != record_folder_) {
    // The record in a folder this program no longer serves says so first.
    if (record_serving_ && !record_folder_.empty()) {
      record_serving_ = false;
      if (!write(record_folder_, true)) {
        Logger::instance().log(LogLevel::Warn, "Hot Folder ", error);
      }
    }
    record_folder_ = folder;
    record_serving_ = false;
    record_claimed_ns_ = 0;
  }
  if (record_folder_.empty()) {
    return true;
  }
  // Changed only once written: a record not written says what it said before.
  const bool was_serving = record_serving_;
  const std::int64_t was_claimed_ns = record_claimed_ns_;
  if (serving) {
    if (*serving && !record_serving_) {
      record_claimed_ns_ = unix_now_ns();
    }
    record_serving_ = *serving;
  }
  if (!write(record_folder_, was_serving && !record_serving_)) {
    record_serving_ = was_serving;
    record_claimed_ns_ = was_claimed_ns;
    return false;
  }
  return true;
}

bool HotFolderService::claim_folder(const HotFolderSettings &settings, HotFolderClaim &claim,
                                    const HotFolderCallbacks &callbacks) {
  const std::string folder = settings.enabled ? settings.folder_path : std::string();
  const HotFolderClaim::Outcome outcome = claim.claim(folder);
  const bool elsewhere = outcome.state == HotFolderClaim::State::served_elsewhere;
  std::vector<HotFolderEvent> events;
  const auto announce = [&](HotFolderEventLevel level, const std::string &message) {
    HotFolderEvent event;
    event.unix_seconds = hotfolder_unix_now();
    event.level = level;
    event.kind = HotFolderEventKind::other;
    event.source_path = folder;
    event.message = message;
    events.push_back(std::move(event));
  };
  {
    std::lock_guard lock(mutex_);
    if (elsewhere) {
      const std::string text = "Hot Folder " + folder + " is served by " + outcome.text +
                               "; this program does not scan it until that one lets it go.";
      if (status_.served_elsewhere_by != outcome.text) {
        announce(HotFolderEventLevel::warning, text);
      }
      status_.served_elsewhere_by = outcome.text;
      status_.last_warning_or_error = "[WARN] " + text;
      status_.state =
          running_.load() ? HotFolderServiceState::running : HotFolderServiceState::stopped;
      status_.paused = pause_requested_.load();
      status_.watched_path = settings_.folder_path;
    } else if (!status_.served_elsewhere_by.empty()) {
      status_.served_elsewhere_by.clear();
      if (outcome.state == HotFolderClaim::State::serving) {
        announce(HotFolderEventLevel::info, "Hot Folder " + folder +
                                                " is no longer served by another program; this "
                                                "program serves it now.");
      }
    }
  }
  bool serve = !elsewhere && outcome.state != HotFolderClaim::State::idle;
  // Problems with the lock or the record are said once each.
  std::string problem = elsewhere ? std::string() : outcome.text;
  std::string record_error;
  // Without a lock (no folder yet, no rights) the pass reports what it finds, as before.
  if (serve && outcome.state == HotFolderClaim::State::serving) {
    if (outcome.taken) {
      // The holder record of a program that locks only the lock file is read before this one
      // writes its own there, which also shows whether the file system keeps modes at all.
      std::string holder_said;
      unsigned holder_user = 0;
      const std::string holder_settings =
          lock_file_holder_settings_folder(folder, holder_user, holder_said);
      std::string holder_error;
      bool unprotected = false;
      if (!save_hotfolder_holder_record(folder, self_, holder_error, &unprotected)) {
        Logger::instance().log(LogLevel::Debug, "Hot Folder ", holder_error);
      }
      if (unprotected) {
        std::lock_guard record_lock(record_mutex_);
        unprotected_folders_.insert(folder);
      }
      take_over_processed_sources(folder, holder_settings, holder_user, holder_said, announce);
    }
    bool record_stands = false;
    {
      std::lock_guard record_lock(record_mutex_);
      // Still this program's own file: one put in its place by another user is written over.
      platform::OwnedFileText record;
      record_stands = record_serving_ && record_folder_ == folder &&
                      platform::look_at_owned_file(
                          hotfolder_writer_record_path(folder, platform::current_user_id(),
                                                       self_.settings_folder),
                          record) == 0 &&
                      record.owner == platform::current_user_id() && record.links == 1;
    }
    // Written again when taken, and when something removed it.
    if ((outcome.taken || !record_stands) && !publish_record(folder, true, record_error)) {
      serve = false;
      const bool rights = !platform::may_create_files_in(folder);
      // Without the rights another program may do better; otherwise something removes or
      // blocks the record (a clean-up script), and the folder stays held, so that no program
      // serves it without knowing what this one printed.
      if (rights) {
        claim.release();
      }
      problem = "cannot keep its record of what it prints in " + folder + " (" + record_error +
                "), which a program that takes the folder over needs so as to print nothing "
                "twice; this program does not serve the folder until it can" +
                (rights ? std::string() : std::string(", and keeps it from other programs"));
      std::lock_guard lock(mutex_);
      status_.last_warning_or_error = "[WARN] Hot Folder " + problem;
    }
  }
  if (!serve && !claim.serving()) {
    bool was_serving = false;
    {
      std::lock_guard record_lock(record_mutex_);
      was_serving = record_serving_;
    }
    // The record no longer names this program as the one that serves.
    if (was_serving && !publish_record({}, false, record_error)) {
      announce(HotFolderEventLevel::warning, "Hot Folder " + record_error);
    }
  }
  if (!problem.empty() && problem != claim_problem_) {
    announce(HotFolderEventLevel::warning,
             outcome.state == HotFolderClaim::State::unlockable && serve
                 ? "Hot Folder " + problem + "; another program may serve this folder too."
                 : "Hot Folder " + problem);
  }
  claim_problem_ = problem;
  for (const HotFolderEvent &event : events) {
    if (callbacks.on_log_line) {
      callbacks.on_log_line(format_hotfolder_event_line(event));
    }
    if (callbacks.on_event) {
      callbacks.on_event(event);
    }
  }
  return serve;
}

void HotFolderService::take_over_processed_sources(
    const std::string &folder, const std::string &holder_settings, unsigned holder_user,
    const std::string &holder_said,
    const std::function<void(HotFolderEventLevel, const std::string &)> &announce) {
  // Said once each while this program runs: a folder taken again and again is not logged again.
  const auto say_once = [&](const std::string &message) {
    if (said_about_records_.insert(message).second) {
      announce(HotFolderEventLevel::warning, message);
    }
  };
  const unsigned me = platform::current_user_id();
  HotFolderRecordReading reading;
  reading.writer_max_bytes = options_.record_max_bytes;
  {
    std::lock_guard record_lock(record_mutex_);
    reading.unprotected = unprotected_folders_.contains(folder);
  }
  if (reading.unprotected) {
    say_once("Hot Folder " + folder +
             " is on a file system that keeps no owners or modes: the records of what each "
             "program printed there cannot be protected from other users, so only this user's "
             "are believed.");
  }
  std::string list_error;
  HotFolderFolderRecords records = read_hotfolder_folder_records(folder, &list_error, reading);
  if (!list_error.empty()) {
    say_once("Hot Folder cannot list the records of other programs in " + folder + " (" +
             list_error + "); sources they printed and kept there may print again here.");
  }
  for (const std::string &refused : records.refused) {
    say_once("Hot Folder does not believe the record " + refused +
             "; the sources it names are not skipped here.");
  }
  for (const std::string &unreadable : records.unreadable) {
    say_once("Hot Folder cannot read the record " + unreadable +
             "; the sources it names may print again here.");
  }
  for (const std::string &large : records.too_large) {
    say_once("Hot Folder does not read the record " + large + ": it holds more than " +
             std::to_string(options_.record_max_bytes) +
             " bytes, the most a record may; the sources it names may print again here.");
  }
  const std::string own_record = hotfolder_writer_record_path(folder, me, self_.settings_folder);
  const std::string own_jobs = hotfolder_job_records_folder_in(self_.settings_folder);
  // The folder by whatever name each record or journal names it.
  ServedFolder here(folder, options_.probes.folder_identity);
  using Kind = OthersRecord::Kind;
  // Whose word a source was printed on: a program (its settings folder), by a record of a user.
  struct Word {
    std::string settings_folder;
    std::string record;
    unsigned user = 0;
    std::vector<std::size_t> taken; // indices into `taken` below
    // Another user's record, followed while it stands, and the skipped sources it names.
    Kind kind = Kind::writer;
    std::optional<HotFolderFileVersion> version;
    std::vector<std::string> keys;
  };
  std::vector<Word> words;
  std::unordered_set<std::string> journal_keys;
  for (const ProcessedSource &entry : processed_sources()) {
    journal_keys.insert(here.key(entry));
  }
  const auto own =
      std::find_if(records.writers.begin(), records.writers.end(),
                   [&](const HotFolderWriterRecord &w) { return w.path == own_record; });
  // Every source another program's word names here: needed only to tell this program's own
  // prints from its journal, where it has no record of them.
  std::unordered_set<std::string> claimed;
  ProcessedSourceList taken;
  // What only other users' words say was printed: skipped, never kept in the journal.
  std::unordered_map<std::string, ProcessedSource> skipped;
  const auto take = [&](std::size_t index, const ProcessedSource &named) {
    Word &word = words[index];
    // The program may have watched other folders before.
    const std::optional<ProcessedSource> entry =
        source_here(here, named, OthersRecord::lies_in_folder(word.kind));
    if (!entry) {
      return;
    }
    std::string key = here.key(*entry);
    if (own == records.writers.end()) {
      claimed.insert(key);
    }
    if (word.user != me) {
      if (!journal_keys.contains(key)) {
        if (skipped.try_emplace(key, *entry).second) {
          word.taken.push_back(taken.size());
          taken.push_back(*entry);
        }
        word.keys.push_back(std::move(key));
      }
      return;
    }
    // Added beside an entry of this program for the same path: either version was printed.
    if (journal_keys.insert(std::move(key)).second) {
      word.taken.push_back(taken.size());
      taken.push_back(*entry);
    }
  };
  const auto add_word = [&](const std::string &settings_folder, const std::string &record,
                            unsigned user, Kind kind, std::optional<HotFolderFileVersion> version) {
    words.push_back({settings_folder, record, user, {}, kind, version, {}});
    return words.size() - 1;
  };
  const auto add_finished_job = [&](const HotFolderJobRecord &job, const std::string &record,
                                    unsigned user, Kind kind,
                                    std::optional<HotFolderFileVersion> version) {
    // A job whose device files were all in place when its program ended printed its sources,
    // whether or not the program got to mark or delete them.
    const ProcessedSourceList sources =
        finished_job_sources(job, here, OthersRecord::lies_in_folder(kind));
    if (sources.empty()) {
      return;
    }
    const std::size_t word =
        add_word(settings_folder_of_job_record(job.path), record, user, kind, version);
    for (const ProcessedSource &source : sources) {
      take(word, source);
    }
  };
  std::set<std::string> recorded; // settings folders with a believed record here
  std::vector<std::pair<std::string, unsigned>> settings_folders;
  for (const HotFolderWriterRecord &writer : records.writers) {
    if (writer.path == own_record) {
      continue;
    }
    recorded.insert(writer.settings_folder);
    settings_folders.emplace_back(writer.settings_folder, writer.user);
    const std::size_t word =
        add_word(writer.settings_folder, writer.path, writer.user, Kind::writer, writer.version);
    for (const ProcessedSource &source : writer.printed) {
      take(word, source);
    }
  }
  for (const HotFolderJobShare &job : records.jobs) {
    // This program's own jobs are settled at its start.
    if (std::filesystem::path(job.record.path).parent_path() != std::filesystem::path(own_jobs)) {
      add_finished_job(job.record, job.path, job.user, Kind::job_copy, job.version);
    }
  }
  // A program that locks only the lock file keeps its records in its settings folder alone, whose
  // files say whose word they are.
  settings_folders.emplace_back(holder_settings, holder_user);
  if (!holder_said.empty()) {
    say_once("Hot Folder does not use the record " + holder_said +
             "; the sources it names are not skipped here.");
  }
  std::set<std::string> read_folders;
  for (const auto &[settings_folder, user] : settings_folders) {
    if (settings_folder.empty() || settings_folder == self_.settings_folder ||
        !read_folders.insert(settings_folder).second) {
      continue;
    }
    // Read through the folder held open once, each file with its own owner: a link on the way
    // swapped meanwhile cannot make one folder's word another's. A record of another user
    // names at most that user's word, whatever its folder holds.
    const HotFolderSettingsFolderFiles files =
        read_hotfolder_settings_folder(settings_folder, own_folders(), true);
    if (files.own) {
      continue;
    }
    const auto whose = [&](unsigned owner) -> std::optional<unsigned> {
      if (user != me && owner != user) {
        return std::nullopt;
      }
      return owner;
    };
    // A program with a record here lists there all it printed itself; its journal would add
    // only what it took over on others' word. A program of a build that keeps no record here
    // has its journal alone.
    if (!recorded.contains(settings_folder)) {
      const std::string path = hotfolder_state_path_in(settings_folder);
      if (!files.error.empty()) {
        announce(HotFolderEventLevel::warning,
                 "Hot Folder cannot read " + path + " (" + files.error +
                     "), the record of the sources the program of settings folder " +
                     settings_folder + " printed and kept in " + folder +
                     "; those sources print again here.");
      }
      // The journal is its owner's word, whoever named its folder: another user's holds only
      // while it stands and says so.
      const std::optional<unsigned> owner =
          files.journal_version ? whose(files.journal_version->owner) : std::nullopt;
      if (owner) {
        const std::size_t word =
            *owner == me
                ? add_word(settings_folder, path, me, Kind::journal, std::nullopt)
                : add_word(settings_folder, path, *owner, Kind::journal, files.journal_version);
        for (const ProcessedSource &source : files.journal) {
          take(word, source);
        }
      }
    }
    // Its finished jobs, where this program may look: one closed to it is no loss while the
    // copies of its job records stand in the folder. Each is its owner's word, as a journal.
    for (const HotFolderJobShare &job : files.jobs) {
      if (const std::optional<unsigned> owner = whose(job.user)) {
        add_finished_job(job.record, job.path, *owner, Kind::job_record, job.version);
      }
    }
    for (const std::string &text : files.unreadable_jobs) {
      announce(HotFolderEventLevel::warning, "Hot Folder cannot read the job record " + text +
                                                 " of the program of settings folder " +
                                                 settings_folder +
                                                 "; the sources of that job may print again here.");
    }
  }
  // What this program printed here itself, by its own record, or where it has none by its
  // journal less what others' words name: what its record lists from now on.
  ProcessedSourceList mine;
  if (own != records.writers.end()) {
    for (const ProcessedSource &entry : own->printed) {
      if (std::optional<ProcessedSource> source = here.recorded_here(entry);
          source && here.still_there(*source)) {
        mine.push_back(std::move(*source));
      }
    }
  } else {
    for (const ProcessedSource &entry : processed_sources()) {
      if (here.holds(entry) && !claimed.contains(here.key(entry)) && here.still_there(entry)) {
        mine.push_back(entry);
      }
    }
  }
  {
    std::lock_guard record_lock(record_mutex_);
    own_folder_ = folder;
    own_printed_folder_ = here.printed_folder();
    own_printed_ = std::move(mine);
  }
  // Records of programs that let the folder go and left nothing of theirs in it.
  for (const HotFolderWriterRecord &writer : records.writers) {
    const bool let_go =
        writer.process_id == 0 || ((writer.host.empty() || writer.host == platform::host_name()) &&
                                   platform::process_is_gone(writer.process_id));
    if (writer.path == own_record || !let_go ||
        std::any_of(writer.printed.begin(), writer.printed.end(), [&](const ProcessedSource &e) {
          const std::optional<ProcessedSource> source = here.recorded_here(e);
          return source && here.still_there(*source);
        })) {
      continue;
    }
    if (platform::remove_owned_file(writer.path, writer.user, writer.version.inode,
                                    writer.version.device) == 0) {
      announce(HotFolderEventLevel::info,
               "Hot Folder removed " + writer.path +
                   ", the record of the program of settings "
                   "folder " +
                   writer.settings_folder +
                   ": it let the folder go and none of the sources it kept there are left.");
    }
  }
  // A source this user's word names as well is kept, whatever becomes of the other's.
  std::erase_if(skipped, [&](const auto &named) { return journal_keys.contains(named.first); });
  // Other users' records that the skips rest on; for a job of theirs, also the record of its
  // program, which takes the job's sources over when that program settles the job.
  others_ = OthersWord{};
  others_.folder = folder;
  others_.skipped = std::move(skipped);
  std::set<std::string> followed;
  for (Word &word : words) {
    if (word.user != me && !word.keys.empty() && followed.insert(word.record).second) {
      others_.records.push_back({word.kind, word.record, word.user, word.version, {}});
      others_.records.back().keys = std::move(word.keys);
    }
  }
  for (const Word &word : words) {
    if (word.user == me || word.kind == Kind::writer || word.kind == Kind::journal ||
        !followed.contains(word.record)) {
      continue;
    }
    const std::string path = hotfolder_writer_record_path(folder, word.user, word.settings_folder);
    if (followed.insert(path).second) {
      others_.records.push_back({Kind::writer, path, word.user, hotfolder_file_version(path), {}});
    }
  }
  if (taken.empty()) {
    return;
  }
  // What the records said is no longer needed: the journal save below needs room of its own.
  records = HotFolderFolderRecords{};
  journal_keys = {};
  claimed = {};
  // What each word skips of the folder as it is: another user's word only where this user's
  // does not name the source too.
  std::vector<std::size_t> skips(words.size(), 0);
  for (std::size_t w = 0; w < words.size(); ++w) {
    const Word &word = words[w];
    for (const std::size_t index : word.taken) {
      const ProcessedSource &source = taken[index];
      if ((word.user != me && !others_.skipped.contains(here.key(source))) ||
          !here.holds_now(source)) {
        continue;
      }
      ++skips[w];
      Logger::instance().log(LogLevel::Debug, "Hot Folder skips ", source.source_path_norm,
                             ": the program of settings folder ", word.settings_folder,
                             " printed it, as ", word.record, " says.");
    }
  }
  // Only this user's word is kept: another user's holds while its record stands.
  ProcessedSourceList kept;
  for (const Word &word : words) {
    if (word.user == me) {
      for (const std::size_t index : word.taken) {
        kept.push_back(std::move(taken[index]));
      }
    }
  }
  ProcessedSourceList copy;
  if (!kept.empty()) {
    std::lock_guard lock(mutex_);
    journal_.insert(journal_.end(), std::make_move_iterator(kept.begin()),
                    std::make_move_iterator(kept.end()));
    status_.diagnostics.processed_entries_count = journal_.size();
    copy = journal_;
  }
  for (std::size_t w = 0; w < words.size(); ++w) {
    const Word &word = words[w];
    if (skips[w] == 0) {
      continue;
    }
    const std::string count = std::to_string(skips[w]) + (skips[w] == 1 ? " source" : " sources");
    if (word.user != me) {
      // Believed, as the folder lets nobody forge it; but it is that user's word alone.
      announce(HotFolderEventLevel::warning,
               "Hot Folder skips " + count + " printed by the program of settings folder " +
                   word.settings_folder + " on the word of user " + std::to_string(word.user) +
                   " alone, whose record " + word.record +
                   " says so; remove that record if they were never printed.");
    } else {
      announce(HotFolderEventLevel::info, "Hot Folder skips " + count +
                                              " printed by the program of settings folder " +
                                              word.settings_folder + " in " + folder + ", as " +
                                              word.record + " says; they do not print again.");
    }
  }
  if (!kept.empty() &&
      !HotFolderState::save_to(hotfolder_state_path(), copy, options_.journal_max_bytes,
                               hotfolder_sources_folder_text(folder))) {
    announce(HotFolderEventLevel::warning,
             "Hot Folder cannot save hotfolder_state.json with the sources taken over; they "
             "print again after this program restarts.");
  }
}

std::string HotFolderService::served_sources_folder() {
  std::lock_guard lock(mutex_);
  return settings_.enabled && !settings_.folder_path.empty()
             ? hotfolder_sources_folder_text(settings_.folder_path)
             : std::string();
}

std::vector<std::string> HotFolderService::own_folders() const {
  return {std::filesystem::path(hotfolder_state_path()).parent_path().string(),
          self_.settings_folder};
}

std::vector<ProcessedSource> HotFolderService::OthersRecord::sources(
    const std::string &folder, const HotFolderRecordReading &reading,
    const std::vector<std::string> &own_folders, ServedFolder &here) {
  std::vector<ProcessedSource> named;
  const auto add_finished = [&](const HotFolderJobRecord &job) {
    for (ProcessedSource &source : finished_job_sources(job, here, lies_in_folder(kind))) {
      named.push_back(std::move(source));
    }
  };
  // What a record names of the folder, as the takeover took it.
  const auto of_folder = [&](std::vector<ProcessedSource> entries) {
    std::vector<ProcessedSource> sources;
    for (const ProcessedSource &entry : entries) {
      if (std::optional<ProcessedSource> source = source_here(here, entry, lies_in_folder(kind))) {
        sources.push_back(std::move(*source));
      }
    }
    return sources;
  };
  if (kind == Kind::journal || kind == Kind::job_record) {
    // Its settings folder, read again as at the takeover.
    std::filesystem::path settings_folder = std::filesystem::path(path).parent_path();
    if (kind == Kind::job_record) {
      settings_folder = settings_folder.parent_path();
    }
    HotFolderSettingsFolderFiles files = read_hotfolder_settings_folder(
        settings_folder.string(), own_folders, kind == Kind::job_record);
    if (kind == Kind::journal && files.journal_version && files.journal_version->owner == user &&
        files.error.empty()) {
      version = files.journal_version;
      named = of_folder(std::move(files.journal));
    }
    for (const HotFolderJobShare &job : files.jobs) {
      if (job.path == path && job.user == user) {
        add_finished(job.record);
      }
    }
    return named;
  }
  HotFolderFolderRecords read = read_hotfolder_record(folder, path, reading);
  if (kind == Kind::writer && !read.writers.empty() && read.writers.front().user == user) {
    version = read.writers.front().version;
    named = of_folder(std::move(read.writers.front().printed));
  } else if (kind == Kind::job_copy && !read.jobs.empty() && read.jobs.front().user == user) {
    version = read.jobs.front().version;
    add_finished(read.jobs.front().record);
  }
  return named;
}

void HotFolderService::recheck_others_word(const std::string &folder,
                                           const HotFolderCallbacks &callbacks) {
  if (others_.folder != folder || others_.skipped.empty()) {
    return;
  }
  HotFolderRecordReading reading;
  reading.writer_max_bytes = options_.record_max_bytes;
  {
    std::lock_guard record_lock(record_mutex_);
    reading.unprotected = unprotected_folders_.contains(folder);
  }
  ServedFolder here(folder, options_.probes.folder_identity);
  // Each record that changed since it was read, with the skipped sources it named then.
  std::vector<std::pair<std::size_t, std::vector<std::string>>> changed;
  for (std::size_t i = 0; i < others_.records.size(); ++i) {
    OthersRecord &record = others_.records[i];
    const std::optional<HotFolderFileVersion> now = hotfolder_file_version(record.path);
    if (now == record.version) {
      continue;
    }
    changed.emplace_back(i, std::move(record.keys));
    record.keys.clear();
    record.version = now;
    if (!now) {
      continue;
    }
    // What it says now of the sources still skipped: a record written again adds no skip.
    for (const ProcessedSource &entry : record.sources(folder, reading, own_folders(), here)) {
      std::string key = here.key(entry);
      if (others_.skipped.contains(key)) {
        record.keys.push_back(std::move(key));
      }
    }
  }
  if (changed.empty()) {
    return;
  }
  std::unordered_set<std::string> standing;
  for (const OthersRecord &record : others_.records) {
    standing.insert(record.keys.begin(), record.keys.end());
  }
  std::vector<std::string> lines;
  for (const auto &[index, before] : changed) {
    std::size_t dropped = 0;
    for (const std::string &key : before) {
      const auto skipped = others_.skipped.find(key);
      if (standing.contains(key) || skipped == others_.skipped.end()) {
        continue;
      }
      // Said only of sources there to print again.
      if (here.holds_now(skipped->second)) {
        ++dropped;
      }
      others_.skipped.erase(skipped);
    }
    if (dropped == 0) {
      continue;
    }
    const OthersRecord &record = others_.records[index];
    lines.push_back("Hot Folder no longer skips " + std::to_string(dropped) +
                    (dropped == 1 ? " source" : " sources") + " on the word of user " +
                    std::to_string(record.user) + ": the record " + record.path +
                    (record.version ? " no longer says so." : " is gone."));
  }
  for (const std::string &line : lines) {
    HotFolderEvent event;
    event.unix_seconds = hotfolder_unix_now();
    event.level = HotFolderEventLevel::info;
    event.kind = HotFolderEventKind::other;
    event.source_path = folder;
    event.message = line;
    if (callbacks.on_log_line) {
      callbacks.on_log_line(format_hotfolder_event_line(event));
    }
    if (callbacks.on_event) {
      callbacks.on_event(event);
    }
  }
}

ProcessedSourceList HotFolderService::scan_journal(const std::string &folder) const {
  ProcessedSourceList journal = processed_sources();
  if (others_.folder == folder) {
    for (const auto &[key, entry] : others_.skipped) {
      journal.push_back(entry);
    }
  }
  return journal;
}

void HotFolderService::run() {
  worker_id_ = std::this_thread::get_id();
  // Given up when the worker ends, so a stopped service leaves the folder to others.
  HotFolderClaim claim;
  HotFolderScannerState scanner;
  HotFolderScanProbes probes = options_.probes;
  // The kernel's word on writers of the watched folder, kept across passes.
  std::unique_ptr<platform::FolderWriteWatch> watch;
  HotFolderScanResult result;
  while (!stop_requested_.load()) {
    if (pause_requested_.load()) {
      {
        std::lock_guard lock(mutex_);
        status_.state =
            running_.load() ? HotFolderServiceState::running : HotFolderServiceState::stopped;
        status_.paused = true;
        status_.watched_path = settings_.folder_path;
      }
      std::this_thread::sleep_for(options_.wait_step);
      continue;
    }
    if (hold_requested_.load() || !journal_has_room()) {
      wait_for_next_pass();
      continue;
    }
    HotFolderSettings settings;
    ProcessedSourceList journal;
    HotFolderCallbacks callbacks;
    {
      std::lock_guard lock(mutex_);
      settings = settings_;
      journal = journal_;
      callbacks = callbacks_;
    }
    // Watched from the first pass on, served or not, so that a takeover knows the writers.
    if (!options_.probes.write_activity) {
      follow_writers(settings, watch, probes);
    }
    try {
      if (!claim_folder(settings, claim, callbacks)) {
        wait_for_next_pass();
        continue;
      }
      recheck_others_word(settings.folder_path, callbacks);
      journal = scan_journal(settings.folder_path); // with what a takeover brought
      const auto begin = std::chrono::steady_clock::now();
      HotFolderScanner::scan_pass(settings, journal, scanner, result, probes);
      const auto end = std::chrono::steady_clock::now();
      const double duration_ms =
          static_cast<double>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count()) /
          1000000.0;

      std::string last_warning;
      for (const std::string &line : result.log_lines) {
        if (line.find("[WARN]") != std::string::npos || line.find("[ERROR]") != std::string::npos) {
          last_warning = line;
        }
      }
      {
        std::lock_guard lock(mutex_);
        status_.state =
            running_.load() ? HotFolderServiceState::running : HotFolderServiceState::stopped;
        status_.paused = pause_requested_.load();
        status_.watched_path = settings_.folder_path;
        HotFolderScanDiagnostics &d = status_.diagnostics;
        d.last_scan_unix_seconds = hotfolder_unix_now();
        d.last_scan_duration_ms = duration_ms;
        d.scan_pass_count += 1;
        const auto n = static_cast<double>(d.scan_pass_count);
        d.avg_scan_duration_ms = d.scan_pass_count == 1
                                     ? duration_ms
                                     : (duration_ms + (n - 1.0) * d.avg_scan_duration_ms) / n;
        d.processed_entries_count = journal_.size();
        d.pending_candidates_count = result.pending_candidates_count;
        d.files_enumerated_last_scan = result.files_enumerated;
        d.files_processed_last_scan = result.files_processed;
        d.ready_emitted_last_scan = result.ready_emitted;
        d.deferred_by_limits_last_scan = result.deferred_by_limits;
        d.deferred_by_limits_total += result.deferred_by_limits;
        status_.path_available = result.path_available;
        for (std::size_t i = 0; i < kHotFolderCounterCount; ++i) {
          status_.telemetry.counters[i] += result.telemetry.counters[i];
        }
        if (!last_warning.empty()) {
          status_.last_warning_or_error = last_warning;
        } else if (result.path_available) {
          status_.last_warning_or_error.clear();
        }
      }
      // A source gone from the folder leaves this program's record with it.
      const bool fewer =
          result.files_enumerated < enumerated_last_pass_ || !result.missing_sources.empty();
      enumerated_last_pass_ = result.files_enumerated;
      if (fewer) {
        std::lock_guard record_lock(record_mutex_);
        prune_own_ = true;
      }
      std::string record_error;
      if (fewer && !publish_record({}, std::nullopt, record_error)) {
        Logger::instance().log(LogLevel::Warn, "Hot Folder ", record_error);
      }
      if (callbacks.on_log_line) {
        for (const std::string &line : result.log_lines) {
          callbacks.on_log_line(line);
        }
      }
      if (callbacks.on_event) {
        for (const HotFolderEvent &event : result.events) {
          callbacks.on_event(event);
        }
      }
      if (callbacks.on_ready_file) {
        for (const HotFolderReadyFile &file : result.ready_files) {
          callbacks.on_ready_file(file);
        }
      }
      if (callbacks.on_missing_source) {
        for (const HotFolderMissingSource &missing : result.missing_sources) {
          callbacks.on_missing_source(missing);
        }
      }
    } catch (...) {
      // A failed pass or callback must not end the worker: it publishes nothing more and the
      // next interval tries again with the scanner state as it stands.
      Logger::instance().log(LogLevel::Error, "HotFolderService: scan pass failed: ",
                             exception_text(std::current_exception()));
    }
    wait_for_next_pass();
  }
  // The record says so while the lock is still held.
  std::string release_error;
  if (!publish_record({}, false, release_error)) {
    Logger::instance().log(LogLevel::Warn, "Hot Folder ", release_error);
  }
  claim.release();
  worker_id_ = std::thread::id();
}

void HotFolderService::wait_for_next_pass() {
  std::int32_t interval = 1;
  {
    std::lock_guard lock(mutex_);
    interval = settings_.scan_interval_seconds;
  }
  const std::int64_t steps = static_cast<std::int64_t>(std::max(interval, 1)) * 10;
  for (std::int64_t i = 0; i < steps; ++i) {
    if (stop_requested_.load() || pause_requested_.load() || scan_now_requested_.exchange(false)) {
      return;
    }
    std::this_thread::sleep_for(options_.wait_step);
  }
}

bool delete_hotfolder_source_file(const HotFolderReadyFile &file, std::string *error) {
  try {
    int status_error = 0;
    const platform::FileStatus now = platform::file_status(file.path, true, status_error);
    if (status_error != 0) {
      return true; // already gone, or cannot be asked: nothing to remove
    }
    const platform::FileStatus own = platform::file_status(file.path, false, status_error);
    std::string signature;
    bool same = status_error == 0 && now.size == file.size_bytes &&
                own.last_write_unix_seconds == file.last_write_unix_seconds;
    if (same && !file.content_signature.empty()) {
      same = compute_content_signature(file.path, now.size, signature) &&
             signature == file.content_signature;
    }
    // The same directory entry must still stand there when it is removed.
    const platform::FileStatus again = platform::file_status(file.path, false, status_error);
    same = same && status_error == 0 && again.inode == own.inode && again.device == own.device;
    if (!same) {
      const std::string text = "Hot Folder kept source " + file.path +
                               ": it changed after it was printed and counts as a new file.";
      Logger::instance().log(LogLevel::Warn, text);
      return set_error(error, text);
    }
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(file.path), ec);
    if (ec) {
      return set_error(error, ec.message());
    }
    return true;
  } catch (...) {
    return set_error(error, "Failed to delete source file");
  }
}

bool note_printed_in_hotfolder_record(const std::string &folder, const ProcessedSource &source,
                                      std::string &error, const HotFolderHolder &self) {
  const unsigned me = platform::current_user_id();
  const std::string path = hotfolder_writer_record_path(folder, me, self.settings_folder);
  HotFolderFolderRecords read = read_hotfolder_record(folder, path);
  HotFolderWriterRecord record;
  // Its own list, on a file system that keeps no modes too.
  if (!read.writers.empty()) {
    record = std::move(read.writers.front());
  } else if (!read.unbelieved_writers.empty() &&
             read.unbelieved_writers.front().version.owner == me &&
             read.unbelieved_writers.front().version.links == 1) {
    record = std::move(read.unbelieved_writers.front());
  }
  record.path = path;
  record.program = self.program;
  record.process_id = 0; // it does not serve the folder
  record.host = platform::host_name();
  record.settings_folder = self.settings_folder;
  // Only what is still there, as the service keeps it. The record speaks of the folder by
  // whatever name of it was used: an entry under another name is matched with the files here.
  ServedFolder here(folder);
  ProcessedSourceList printed;
  for (const ProcessedSource &entry : record.printed) {
    if (std::optional<ProcessedSource> kept = here.recorded_here(entry);
        kept && here.still_there(*kept)) {
      printed.push_back(std::move(*kept));
    }
  }
  record.folder = here.printed_folder();
  record.printed = std::move(printed);
  upsert_source(record.printed, source);
  return save_hotfolder_writer_record(record, error);
}

} // namespace pelmo
