#include "hotfolder/hotfolder_service.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/json_text.h"
#include "foundation/logger.h"
#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_folder_records.h"
#include "hotfolder/hotfolder_job_records.h"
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

// The folder as the journal names the sources in it.
std::filesystem::path journal_folder(const std::string &folder) {
  return std::filesystem::path(
             normalize_source_path((std::filesystem::path(folder) / "x").string()))
      .parent_path();
}

bool in_journal_folder(const std::string &source_path_norm, const std::filesystem::path &folder) {
  return std::filesystem::path(source_path_norm).parent_path() == folder;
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

// The settings folder of a program that locks only the lock file, from its record in `folder`
// when that is believed; `said` gets why it is not.
std::string lock_file_holder_settings_folder(const std::string &folder, std::string &said) {
  const std::string path = (std::filesystem::path(folder) / kHotFolderHolderName).string();
  std::string text;
  std::string why;
  std::string error;
  bool missing = false;
  if (!read_trusted_hotfolder_file(folder, path, 64 * 1024, text, why, error, missing)) {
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

// Whether a file cannot even be looked at by this user (a settings folder closed to it).
bool closed_to_this_user(const std::string &path) {
  int error = 0;
  platform::file_status(path, false, error);
  return error == EACCES || error == EPERM;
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
    {
      std::lock_guard lock(mutex_);
      HotFolderState::upsert(journal_, file.normalized_path, file.size_bytes,
                             file.last_write_unix_seconds, file.content_signature);
      status_.diagnostics.processed_entries_count = journal_.size();
      copy = journal_;
    }
    if (!HotFolderState::save_to(hotfolder_state_path(), copy, options_.journal_max_bytes)) {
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
  journal = HotFolderState::prune_vanished(journal);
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
  const auto write = [&](const std::string &where) {
    HotFolderWriterRecord record;
    record.path =
        hotfolder_writer_record_path(where, platform::current_user_id(), self_.settings_folder);
    record.program = self_.program;
    record.process_id = record_serving_ ? self_.process_id : 0;
    record.host = platform::host_name();
    record.settings_folder = self_.settings_folder;
    record.claimed_unix_ns = record_claimed_ns_;
    const std::filesystem::path here = journal_folder(where);
    for (const ProcessedSource &entry : processed_sources()) {
      if (in_journal_folder(entry.source_path_norm, here)) {
        record.printed.push_back(entry);
      }
    }
    return save_hotfolder_writer_record(record, error);
  };
  if (!folder.empty() && folder != record_folder_) {
    // The record in a folder this program no longer serves says so first.
    if (record_serving_ && !record_folder_.empty()) {
      record_serving_ = false;
      if (!write(record_folder_)) {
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
  if (!write(record_folder_)) {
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
      take_over_processed_sources(folder, announce);
    }
    bool record_stands = false;
    {
      std::lock_guard record_lock(record_mutex_);
      int error = 0;
      record_stands =
          record_serving_ && record_folder_ == folder &&
          platform::file_status(hotfolder_writer_record_path(folder, platform::current_user_id(),
                                                             self_.settings_folder),
                                false, error)
              .is_regular;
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
    const std::string &folder,
    const std::function<void(HotFolderEventLevel, const std::string &)> &announce) {
  // Said once each while this program runs: a folder taken again and again is not logged again.
  const auto say_once = [&](const std::string &message) {
    if (said_about_records_.insert(message).second) {
      announce(HotFolderEventLevel::warning, message);
    }
  };
  std::string list_error;
  const HotFolderFolderRecords records = read_hotfolder_folder_records(folder, &list_error);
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
  const std::string own_record =
      hotfolder_writer_record_path(folder, platform::current_user_id(), self_.settings_folder);
  const std::string own_jobs = hotfolder_job_records_folder_in(self_.settings_folder);
  // What was printed, by which program (its settings folder) and by which record.
  struct Printed {
    ProcessedSource source;
    std::string settings_folder;
    std::string record;
  };
  std::vector<Printed> printed;
  const auto add_finished_job = [&](const HotFolderJobRecord &job, const std::string &record) {
    // A job whose device files were all in place when its program ended printed its sources,
    // whether or not the program got to mark or delete them.
    if (!settle_hotfolder_job_record(job, is_regular_file).finished) {
      return;
    }
    for (const HotFolderReadyFile &source : job.sources) {
      printed.push_back({{source.normalized_path, source.size_bytes, source.last_write_unix_seconds,
                          source.content_signature},
                         settings_folder_of_job_record(job.path),
                         record});
    }
  };
  std::set<std::string> recorded; // settings folders with a believed record here
  std::vector<std::string> settings_folders;
  for (const HotFolderWriterRecord &writer : records.writers) {
    if (writer.path == own_record) {
      continue;
    }
    recorded.insert(writer.settings_folder);
    settings_folders.push_back(writer.settings_folder);
    for (const ProcessedSource &source : writer.printed) {
      printed.push_back({source, writer.settings_folder, writer.path});
    }
  }
  for (const HotFolderJobShare &job : records.jobs) {
    // This program's own jobs are settled at its start.
    if (std::filesystem::path(job.record.path).parent_path() != std::filesystem::path(own_jobs)) {
      add_finished_job(job.record, job.path);
    }
  }
  // A program that locks only the lock file keeps its records in its settings folder alone.
  std::string lock_file_holder_said;
  settings_folders.push_back(lock_file_holder_settings_folder(folder, lock_file_holder_said));
  if (!lock_file_holder_said.empty()) {
    say_once("Hot Folder does not use the record " + lock_file_holder_said +
             "; the sources it names are not skipped here.");
  }
  std::set<std::string> read_folders;
  for (const std::string &settings_folder : settings_folders) {
    if (settings_folder.empty() || settings_folder == self_.settings_folder ||
        !read_folders.insert(settings_folder).second) {
      continue;
    }
    // Where this program may look, the settings folder adds what its record may lack. One closed
    // to this user is no loss when the program's record here stands for it.
    const bool stood_for = recorded.contains(settings_folder);
    const std::string path = hotfolder_state_path_in(settings_folder);
    ProcessedSourceList theirs;
    std::string error;
    if (!HotFolderState::read_from(path, theirs, &error)) {
      if (!stood_for || !closed_to_this_user(path)) {
        announce(HotFolderEventLevel::warning,
                 "Hot Folder cannot read " + path + " (" + error +
                     "), the record of the sources the program of settings folder " +
                     settings_folder + " printed and kept in " + folder +
                     "; those sources print again here.");
      }
    }
    for (const ProcessedSource &source : theirs) {
      printed.push_back({source, settings_folder, path});
    }
    std::vector<std::string> unreadable;
    for (const HotFolderJobRecord &job : read_hotfolder_job_records(
             hotfolder_job_records_folder_in(settings_folder), &unreadable)) {
      add_finished_job(job, job.path);
    }
    for (const std::string &text : unreadable) {
      announce(HotFolderEventLevel::warning, "Hot Folder cannot read the job record " + text +
                                                 " of the program of settings folder " +
                                                 settings_folder +
                                                 "; the sources of that job may print again here.");
    }
  }
  // Only this folder's files: the other programs may have watched other folders before.
  const std::filesystem::path here = journal_folder(folder);
  std::map<std::string, std::size_t> taken; // by settings folder
  ProcessedSourceList copy;
  {
    std::lock_guard lock(mutex_);
    for (const Printed &item : printed) {
      const ProcessedSource &entry = item.source;
      if (!in_journal_folder(entry.source_path_norm, here) ||
          HotFolderState::contains(journal_, entry.source_path_norm, entry.size_bytes,
                                   entry.last_write_unix_seconds, entry.content_signature)) {
        continue;
      }
      // Added beside an entry of this program for the same path: either version was printed.
      journal_.push_back(entry);
      ++taken[item.settings_folder];
      announce(HotFolderEventLevel::info,
               "Hot Folder skips " + entry.source_path_norm + ": the program of settings folder " +
                   item.settings_folder + " printed it, as " + item.record + " says.");
    }
    status_.diagnostics.processed_entries_count = journal_.size();
    copy = journal_;
  }
  if (taken.empty()) {
    return;
  }
  for (const auto &[settings_folder, count] : taken) {
    announce(HotFolderEventLevel::info, "Hot Folder took over " + std::to_string(count) +
                                            " sources that the program of settings folder " +
                                            settings_folder + " printed and kept in " + folder +
                                            "; they do not print again.");
  }
  if (!HotFolderState::save_to(hotfolder_state_path(), copy, options_.journal_max_bytes)) {
    announce(HotFolderEventLevel::warning,
             "Hot Folder cannot save hotfolder_state.json with the sources taken over; they "
             "print again after this program restarts.");
  }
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
      journal = processed_sources(); // with what a takeover brought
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

} // namespace pelmo
