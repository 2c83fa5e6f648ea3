#include "hotfolder/hotfolder_service.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "foundation/checks.h"
#include "foundation/logger.h"
#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_job_records.h"
#include "hotfolder/state_files.h"
#include "platform/file_status.h"
#include "platform/folder_write_watch.h"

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

} // namespace

HotFolderService::HotFolderService(HotFolderSettings settings, ProcessedSourceList journal,
                                   HotFolderCallbacks callbacks, HotFolderServiceOptions options)
    : settings_(std::move(settings)), journal_(std::move(journal)),
      callbacks_(std::move(callbacks)), options_(std::move(options)) {
  status_.watched_path = settings_.folder_path;
  status_.diagnostics.processed_entries_count = journal_.size();
  status_.path_available = true;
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
  if (outcome.state == HotFolderClaim::State::serving && !outcome.earlier_settings_folder.empty()) {
    take_over_processed_sources(folder, outcome.earlier_settings_folder, announce);
  }
  // Problems with the lock or the record are said once each; the pass goes on without them.
  const std::string problem = elsewhere ? std::string() : outcome.text;
  if (!problem.empty() && problem != claim_problem_) {
    announce(HotFolderEventLevel::warning,
             outcome.state == HotFolderClaim::State::unlockable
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
  return !elsewhere;
}

void HotFolderService::take_over_processed_sources(
    const std::string &folder, const std::string &settings_folder,
    const std::function<void(HotFolderEventLevel, const std::string &)> &announce) {
  const std::string path = hotfolder_state_path_in(settings_folder);
  ProcessedSourceList theirs;
  std::string error;
  if (!HotFolderState::read_from(path, theirs, &error)) {
    announce(HotFolderEventLevel::warning,
             "Hot Folder cannot read " + path + " (" + error +
                 "), the record of the sources the program of settings folder " + settings_folder +
                 " printed and kept in " + folder + "; those sources print again here.");
  }
  // A job whose device files were all in place when that program ended printed its sources,
  // whether or not the program got to mark or delete them.
  std::vector<std::string> unreadable;
  for (const HotFolderJobRecord &record :
       read_hotfolder_job_records(hotfolder_job_records_folder_in(settings_folder), &unreadable)) {
    if (!settle_hotfolder_job_record(record, is_regular_file).finished) {
      continue;
    }
    for (const HotFolderReadyFile &source : record.sources) {
      theirs.push_back({source.normalized_path, source.size_bytes, source.last_write_unix_seconds,
                        source.content_signature});
    }
  }
  for (const std::string &text : unreadable) {
    announce(HotFolderEventLevel::warning, "Hot Folder cannot read the job record " + text +
                                               " of the program of settings folder " +
                                               settings_folder +
                                               "; the sources of that job may print again here.");
  }
  // Only this folder's files: the other program may have watched other folders before.
  const std::filesystem::path here =
      std::filesystem::path(normalize_source_path((std::filesystem::path(folder) / "x").string()))
          .parent_path();
  std::size_t taken = 0;
  ProcessedSourceList copy;
  {
    std::lock_guard lock(mutex_);
    for (ProcessedSource &entry : theirs) {
      if (std::filesystem::path(entry.source_path_norm).parent_path() != here ||
          HotFolderState::contains(journal_, entry.source_path_norm, entry.size_bytes,
                                   entry.last_write_unix_seconds, entry.content_signature)) {
        continue;
      }
      // Added beside an entry of this program for the same path: either version was printed.
      journal_.push_back(std::move(entry));
      ++taken;
    }
    status_.diagnostics.processed_entries_count = journal_.size();
    copy = journal_;
  }
  if (taken == 0) {
    return;
  }
  announce(HotFolderEventLevel::info, "Hot Folder took over " + std::to_string(taken) +
                                          " sources that the program of settings folder " +
                                          settings_folder + " printed and kept in " + folder +
                                          "; they do not print again.");
  if (!HotFolderState::save_to(hotfolder_state_path(), copy, options_.journal_max_bytes)) {
    announce(HotFolderEventLevel::warning,
             "Hot Folder cannot save hotfolder_state.json with the sources taken over; they "
             "print again after this program restarts.");
  }
}

void HotFolderService::run() {
  worker_id_ = std::this_thread::get_id();
  // Given up when the worker ends, so a stopped service leaves the folder to others.
  HotFolderClaim claim(options_.holder);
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
    if (!journal_has_room()) {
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
  std::string release_error;
  if (!claim.release(&release_error)) {
    Logger::instance().log(LogLevel::Warn, "Hot Folder ", release_error);
  }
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
