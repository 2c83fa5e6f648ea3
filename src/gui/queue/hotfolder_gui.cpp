/*
 * Connects the Hot Folder worker service to the window. Worker callbacks are wrapped into UiPoster
 * messages, and handle_event later turns those messages into project imports, history entries and
 * source changes. HotFolderGui owns the service, a copy of its processed journal, telemetry
 * counters, runtime diagnostics, pending auto RIP intents and a bounded event history that is
 * saved after every new event. Suppose the watched folder changes, or the service should stop,
 * while RIP jobs or intents from that folder remain. The folder is then held and the service kept
 * until let_held_folder_go_once_done finds none left. HotFolderShellServices sits in a chain of
 * shell services: it takes the Hot Folder menu command and messages and passes the rest to next().
 */
#include "gui/queue/hotfolder_gui.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "gui/queue/rip_queue.h"
#include "gui/queue/send_to_rip.h"
#include "hotfolder/hotfolder_state.h"

namespace pelmo {
namespace {

// Bounds both the in-memory history and the file it is saved to.
constexpr std::size_t kHistoryCapacity = 300;

// Wraps one worker record in a heap payload and posts it to the UI queue. The if constexpr chooses
// the payload field that matches the record type, so any other Payload must have an event member.
// A refused post logs dropped_line. When posted is given, it receives whether the record reached
// the queue.
template <class Payload, class Record>
void relay(const UiPoster &poster, UiMessage message, const Record &record,
           const char *dropped_line, bool *posted) {
  bool ok = false;
  try {
    auto payload = std::make_unique<Payload>();
    if constexpr (std::is_same_v<Payload, HotFolderReadyFilePayload>) {
      payload->file = record;
    } else if constexpr (std::is_same_v<Payload, HotFolderMissingSourcePayload>) {
      payload->source = record;
    } else {
      payload->event = record;
    }
    ok = poster.post(message, std::move(payload));
    if (!ok) {
      poster.log(dropped_line);
    }
  } catch (...) {
    // The worker thread must go on scanning; the record is lost like a refused post.
    log_caught(LogLevel::Warn, "Hot Folder record not passed to the window");
    ok = false;
  }
  if (posted != nullptr) {
    *posted = ok;
  }
}

} // namespace

// The status text is posted only after the history message was accepted, and only for events that
// carry a message. A refused history post therefore never leaves a status line without its history
// entry.
void relay_hotfolder_event(const UiPoster &poster, const HotFolderEvent &event) {
  bool posted = false;
  relay<HotFolderEventPayload>(poster, UiMessage::HotFolderHistory, event,
                               "[WARN] Hot Folder event dropped during shutdown.", &posted);
  if (posted && !event.message.empty()) {
    try {
      poster.post(UiMessage::StatusText, std::make_unique<TextPayload>(event.message));
    } catch (...) {
      // A lost status text is harmless.
      log_caught(LogLevel::Debug, "Hot Folder status text not passed to the window");
    }
  }
}

void relay_hotfolder_ready_file(const UiPoster &poster, const HotFolderReadyFile &file) {
  relay<HotFolderReadyFilePayload>(poster, UiMessage::HotFolderImport, file,
                                   "[WARN] Hot Folder ready file dropped during shutdown.",
                                   nullptr);
}

void relay_hotfolder_missing_source(const UiPoster &poster, const HotFolderMissingSource &source) {
  relay<HotFolderMissingSourcePayload>(
      poster, UiMessage::HotFolderSourceChange, source,
      "[WARN] Hot Folder disappeared-source event dropped during shutdown.", nullptr);
}

// An empty path maps to an empty key instead of being passed to absolute_path_utf8.
std::string hotfolder_origin_key(const std::string &path) {
  return path.empty() ? std::string() : absolute_path_utf8(path);
}

// True only for a path strictly below folder. Both are made absolute and normalized, then the
// relative path from folder must be non-empty, must not be ".", and must not start with "..".
// Example: path /hf/in/a.pdf with folder /hf/in/ gives a.pdf, so true. The folder itself gives
// ".", so false. /hf/other.pdf gives ../other.pdf, so false. Filesystem errors count as outside.
bool path_inside_folder(const std::string &path, const std::string &folder) {
  if (path.empty() || folder.empty()) {
    return false;
  }
  try {
    namespace fs = std::filesystem;
    const fs::path file = fs::absolute(fs::path(path)).lexically_normal();
    fs::path root = fs::absolute(fs::path(folder)).lexically_normal();
    // After lexically_normal, a trailing separator leaves an empty filename. Taking parent_path
    // turns /hf/in/ into /hf/in before the comparison.
    if (!root.has_filename()) {
      root = root.parent_path(); // a trailing separator
    }
    const fs::path relative = file.lexically_relative(root);
    // lexically_relative returns an empty path when no relative path exists, for instance when the
    // root names differ.
    if (relative.empty() || relative == ".") {
      return false;
    }
    const std::string first = relative.begin()->string();
    return first != ".." && !relative.is_absolute();
  } catch (...) {
    log_caught(LogLevel::Debug, "Hot Folder path check");
    return false;
  }
}

// A default factory that builds a real HotFolderService is filled in only when the environment
// supplies none.
HotFolderGui::HotFolderGui(HotFolderGuiEnvironment env) : env_(std::move(env)) {
  history_.capacity = kHistoryCapacity;
  if (!env_.make_service) {
    env_.make_service = [](const HotFolderSettings &settings, const ProcessedSourceList &journal,
                           HotFolderCallbacks callbacks) {
      return std::make_unique<HotFolderService>(settings, journal, std::move(callbacks));
    };
  }
}

// Clearing queue_ first makes stop_hotfolder_service skip its close branch, which would otherwise
// call into the queue.
HotFolderGui::~HotFolderGui() {
  // The queue may be gone by now: jobs still recorded are settled at the next start.
  queue_ = nullptr;
  stop_hotfolder_service();
}

void HotFolderGui::attach(RipQueue *queue, SendToRip *sender) {
  queue_ = queue;
  sender_ = sender;
}

// An injected clock takes priority over hotfolder_unix_now for every timestamp set here.
std::int64_t HotFolderGui::now() const { return env_.clock ? env_.clock() : hotfolder_unix_now(); }

void HotFolderGui::set_status(const std::string &text) {
  env_.state.status_text = text;
  env_.port.set_status_text(text);
}

void HotFolderGui::log_line(const std::string &line) const {
  UiPoster{&env_.state.events, &env_.state.shutting_down}.log(line);
}

// Zero amounts are ignored. The local tally grows even without a service, and
// start_hotfolder_service hands it to the next service through restore_counters.
void HotFolderGui::count(HotFolderCounter counter, std::uint64_t amount) {
  if (amount == 0) {
    return;
  }
  telemetry_[counter] += amount;
  if (service_) {
    service_->add_counter(counter, amount);
  }
}

bool HotFolderGui::rip_queue_active() const { return queue_ != nullptr && queue_->active(); }

// Refreshes journal_ from a running service; without one, the last copy stays.
void HotFolderGui::take_service_journal() {
  if (service_) {
    journal_ = service_->processed_sources();
  }
}

void HotFolderGui::load_settings_and_journal() {
  settings_ = HotFolderSettings::load_default();
  journal_ = HotFolderState::load_default();
}

// Returns true for the three Hot Folder messages, including when the payload has another type and
// is ignored. It also returns true when handling threw, after logging the error, so the message is
// not passed further down the chain. Only other messages return false.
bool HotFolderGui::handle_event(UiEvent &event) {
  try {
    switch (event.message) {
    case UiMessage::HotFolderImport:
      if (const auto *p = dynamic_cast<const HotFolderReadyFilePayload *>(event.payload.get())) {
        on_hotfolder_import(p->file);
      }
      return true;
    case UiMessage::HotFolderSourceChange:
      if (const auto *p =
              dynamic_cast<const HotFolderMissingSourcePayload *>(event.payload.get())) {
        on_hotfolder_source_change(p->source);
      }
      return true;
    case UiMessage::HotFolderHistory:
      if (const auto *p = dynamic_cast<const HotFolderEventPayload *>(event.payload.get())) {
        record_hotfolder_history_event(p->event);
      }
      return true;
    default:
      return false;
    }
  } catch (const std::exception &e) {
    log_line(std::string("[WARN] Hot Folder message handling failed: ") + e.what());
  } catch (...) {
    log_line("[WARN] Hot Folder message handling failed: unknown error");
  }
  return true;
}

// ---- Events and history ----

void HotFolderGui::on_hotfolder_import(const HotFolderReadyFile &r) {
  // Steps in order: the service journal is refreshed. The file is dropped as a duplicate if a
  // project source has its normalized path or, failing that, its fingerprint. It is skipped
  // quietly if the journal already holds it. A zip goes to import_zip_archive. Only after all that
  // is a loose file added.
  if (r.path.empty() || r.fingerprint.empty()) {
    return;
  }
  // Taken first, so the journal check below sees every source the service has processed so far.
  take_service_journal();
  const std::vector<DeferredSourceRemoval> bindings = collect_hotfolder_source_bindings();
  std::string duplicate;
  // Path matches are checked across all bindings before any fingerprint match, so the logged
  // reason names the in-project path whenever both would match.
  if (!r.normalized_path.empty()) {
    for (const DeferredSourceRemoval &b : bindings) {
      if (b.source_backed && b.source.normalized_path == r.normalized_path) {
        duplicate = "Hot Folder skipped duplicate in-project source: ";
        break;
      }
    }
  }
  if (duplicate.empty()) {
    for (const DeferredSourceRemoval &b : bindings) {
      if (b.source_backed && b.source.fingerprint == r.fingerprint) {
        duplicate = "Hot Folder skipped already imported source: ";
        break;
      }
    }
  }
  if (!duplicate.empty()) {
    log_hotfolder_event(HotFolderEventKind::dropped_duplicate, HotFolderEventLevel::info,
                        duplicate + r.path, r.path, r.fingerprint);
    count(HotFolderCounter::dropped_duplicate);
    return;
  }
  // Unlike a duplicate, this skip is neither logged nor counted.
  if (HotFolderState::contains(journal_, r.normalized_path, r.size_bytes, r.last_write_unix_seconds,
                               r.content_signature)) {
    return;
  }
  if (r.kind == SourceKind::zip_archive) {
    import_zip_archive(r.path, &r);
    return;
  }
  // The source is remembered even if add_file_entries then returns no ids.
  remember_imported_source(r);
  const std::vector<std::string> ids = add_file_entries({r.path});
  // No ids means nothing was added, so no count, history entry or status follows.
  if (ids.empty()) {
    return;
  }
  count(HotFolderCounter::imported);
  for (const std::string &id : ids) {
    requeue_restored_file_intent(id);
  }
  log_hotfolder_event(HotFolderEventKind::imported, HotFolderEventLevel::info,
                      "Hot Folder imported to RIP list: " + r.path, r.path, r.fingerprint);
  // erase returns how many keys it removed, so this extra event is logged only when the path was
  // waiting as a replacement.
  if (!r.normalized_path.empty() && replacement_paths_.erase(r.normalized_path) != 0) {
    log_hotfolder_event(HotFolderEventKind::imported, HotFolderEventLevel::info,
                        "Hot Folder replacement imported as new source: " + r.path, r.path,
                        r.fingerprint);
  }
  set_status("Hot Folder imported: " + file_name_from_path(r.path));
  // In any mode other than auto_rip, the import ends once the file is listed.
  if (settings_.incoming_file_mode != HotFolderIncomingFileMode::auto_rip) {
    return;
  }
  for (const std::string &id : ids) {
    PendingAutoRipIntent intent;
    intent.kind = AutoRipIntentKind::loose_file;
    intent.id = id;
    // The origin snapshot is attached only when the project still has the file and knows its hot
    // folder origin; otherwise the intent keeps a default snapshot.
    if (env_.project.file(id)) {
      if (const auto origin = env_.project.hotfolder_origin(id)) {
        intent.source_snapshot = snapshot_from_ready_file(*origin);
      }
    }
    intent.created_at_unix_seconds = now();
    enqueue_auto_rip_intent(intent, r.path);
  }
  log_hotfolder_event(HotFolderEventKind::queued, HotFolderEventLevel::info,
                      "Hot Folder auto RIP pending: " + r.path, r.path, r.fingerprint);
  set_status("Hot Folder auto RIP pending: " + file_name_from_path(r.path));
  // Dispatch runs once, after every intent has been enqueued.
  dispatch_hotfolder_auto_rip();
}

// Each event logged here goes both to the history and to the log as one formatted line.
void HotFolderGui::log_hotfolder_event(HotFolderEventKind kind, HotFolderEventLevel level,
                                       const std::string &message, const std::string &source_path,
                                       const std::string &archive_fingerprint) {
  HotFolderEvent event;
  event.unix_seconds = now();
  event.level = level;
  event.kind = kind;
  event.source_path = source_path;
  event.archive_fingerprint = archive_fingerprint;
  event.message = message;
  record_hotfolder_history_event(event);
  log_line(format_hotfolder_event_line(event));
}

void HotFolderGui::record_hotfolder_history_event(const HotFolderEvent &event) {
  HotFolderEvent copy = event;
  // An event without a time (below 1) is stamped with now(), so every history entry has a time.
  if (copy.unix_seconds < 1) {
    copy.unix_seconds = now();
  }
  history_.push(copy);
  persist_hotfolder_history();
}

// The whole history is rewritten after each push. A failed save only logs a warning; the entry
// stays in memory.
void HotFolderGui::persist_hotfolder_history() {
  const std::vector<HotFolderEvent> events = history_.events;
  if (!HotFolderHistory::save(events, kHistoryCapacity, std::string())) {
    log_line("[WARN] Cannot persist hotfolder_history.json.");
  }
}

// On a failed load the current history is kept. On success it is replaced, and each loaded event
// is pushed through the bounded history.
void HotFolderGui::load_hotfolder_history_at_startup() {
  std::vector<HotFolderEvent> loaded;
  if (!HotFolderHistory::load(loaded, kHistoryCapacity, std::string())) {
    return;
  }
  history_.clear();
  for (const HotFolderEvent &event : loaded) {
    history_.push(event);
  }
}

// Starts from the stored diagnostics, settings and counts, then overwrites them with the live
// snapshot when a service exists. Pending intents count both intents_ and awaiting_.
HotFolderDialogDiagnostics HotFolderGui::build_hotfolder_dialog_diagnostics() {
  HotFolderDialogDiagnostics d;
  // Assigns only the HotFolderRuntimeDiagnostics base part of d.
  static_cast<HotFolderRuntimeDiagnostics &>(d) = diagnostics_;
  d.watched_path = settings_.folder_path;
  d.processed_entries_count = journal_.size();
  d.telemetry_counters = telemetry_;
  d.pending_intents_count = intents_.size() + awaiting_.size();
  d.deferred_file_removals_count = deferred_files_.size();
  d.deferred_archive_removals_count = deferred_archives_.size();
  d.dropped_by_limits_total = backlog_rejections_;
  d.max_files_per_scan = settings_.max_files_per_scan;
  d.max_ready_per_scan = settings_.max_ready_per_scan;
  d.max_pending_auto_rip_intents = settings_.max_pending_auto_rip_intents;
  d.stale_intent_ttl_seconds = settings_.stale_intent_ttl_seconds;
  d.history_text = format_hotfolder_history_text(history_.events, 80);
  if (d.history_text.empty()) {
    d.history_text = "No Hot Folder events yet.";
  }
  if (service_) {
    const HotFolderServiceStatus s = service_->status_snapshot();
    d.running = s.state == HotFolderServiceState::running;
    d.paused = s.paused;
    if (!s.watched_path.empty()) {
      d.watched_path = s.watched_path;
    }
    d.processed_entries_count = s.diagnostics.processed_entries_count;
    d.pending_candidates_count = s.diagnostics.pending_candidates_count;
    copy_scan_diagnostics(s, d);
    d.telemetry_counters = s.telemetry;
    // Kept so that they survive when the service stops.
    telemetry_ = s.telemetry;
    copy_scan_diagnostics(s, diagnostics_);
  }
  return d;
}

// ---- Service control and operator actions ----

void HotFolderGui::hot_folder_command(ShellServices &dialogs) {
  // The dialog edits a copy, and settings_ changes only if it is accepted. The service is
  // restarted only after the settings file was saved.
  HotFolderSettings chosen = settings_;
  if (dialogs.show_hot_folder_dialog(settings_, chosen) != PageDialogResult::Accepted) {
    return;
  }
  settings_ = chosen;
  if (!HotFolderSettings::save_default(settings_)) {
    set_status("Failed to save Hot Folder settings.");
    log_line("[WARN] Failed to save hotfolder_settings.json.");
    return;
  }
  start_hotfolder_service();
  set_status("Hot Folder settings saved.");
  log_line("[INFO] Hot Folder settings updated.");
  if (settings_.incoming_file_mode == HotFolderIncomingFileMode::auto_rip) {
    dispatch_hotfolder_auto_rip();
  }
}

// Four outcomes are possible. The folder is held when the service must stop or move while its jobs
// remain. The service is stopped when disabled or without a path. A live service is updated in
// place. Otherwise a new one is created and started.
void HotFolderGui::start_hotfolder_service() {
  const bool wanted = settings_.enabled && !settings_.folder_path.empty();
  // While jobs from the current folder remain, the folder is held and nothing else changes.
  // let_held_folder_go_once_done calls back here once they have ended.
  if (service_ && (!wanted || settings_.folder_path != service_folder_) &&
      hold_folder_for_its_jobs()) {
    return;
  }
  if (!wanted) {
    if (service_) {
      stop_hotfolder_service();
      log_line("[INFO] Hot Folder service stopped.");
    }
    set_status("Hot Folder service stopped.");
    return;
  }
  if (service_) {
    service_->update_settings(settings_);
    service_folder_ = settings_.folder_path;
    // Any hold is released once the service is updated for the wanted folder.
    if (!held_folder_.empty()) {
      held_folder_.clear();
      service_->hold_folder(false);
    }
    const HotFolderServiceStatus s = service_->status_snapshot();
    if (s.state == HotFolderServiceState::running) {
      set_status((s.paused ? "Hot Folder paused: " : "Hot Folder watching: ") +
                 settings_.folder_path);
      return;
    }
    // A service whose start failed is started again rather than shown as watching.
    service_->start();
  } else {
    // The callbacks capture the poster by value rather than this. They only post messages, which
    // handle_event processes later.
    const UiPoster poster{&env_.state.events, &env_.state.shutting_down};
    HotFolderCallbacks callbacks;
    callbacks.on_log_line = [poster](const std::string &line) {
      try {
        poster.log(line);
      } catch (...) {
        // Like a refused post: the worker goes on scanning.
        log_caught(LogLevel::Debug, "Hot Folder log line not passed to the window");
      }
    };
    callbacks.on_event = [poster](const HotFolderEvent &e) { relay_hotfolder_event(poster, e); };
    callbacks.on_ready_file = [poster](const HotFolderReadyFile &f) {
      relay_hotfolder_ready_file(poster, f);
    };
    callbacks.on_missing_source = [poster](const HotFolderMissingSource &m) {
      relay_hotfolder_missing_source(poster, m);
    };
    // The journal copy seeds the new service and telemetry_ restores its counters, so a restart
    // keeps both.
    service_ = env_.make_service(settings_, journal_, std::move(callbacks));
    service_folder_ = settings_.folder_path;
    service_->restore_counters(telemetry_);
    service_->start();
  }
  // Success is judged by the service's state after start, not by a return value.
  if (service_->status_snapshot().state == HotFolderServiceState::running) {
    log_line("[INFO] Hot Folder service started: " + settings_.folder_path);
    set_status("Hot Folder running: " + settings_.folder_path);
  } else {
    log_line("[WARN] Failed to start Hot Folder service.");
    set_status("Hot Folder failed to start.");
  }
}

void HotFolderGui::stop_hotfolder_service() {
  if (env_.state.shutting_down.load() && queue_ != nullptr) {
    // A close: nothing new is taken, the running jobs end cancelled, and what they left is
    // settled while the folder is still held, so that the program that takes it over finds no
    // copy of a job record and starts no source a job of this one was still printing.
    if (service_) {
      service_->hold_folder(true);
    }
    // Cancelling comes before joining, so every RIP thread has ended before the job records are
    // settled.
    queue_->cancel_all_rip_jobs();
    queue_->join_all_rip_threads();
    if (!job_records_.empty()) {
      job_records_.clear();
      settle_hotfolder_job_records(JobRecordSettling::at_close);
      persist_hotfolder_history();
    }
  }
  if (!service_) {
    return;
  }
  service_->stop();
  // The journal is copied out after stop, so a later service starts from it.
  journal_ = service_->processed_sources();
  service_.reset();
  service_folder_.clear();
  held_folder_.clear();
}

// Counts running RIP jobs, queued jobs from the dispatch index on, and intents_ entries that came
// from folder. A job counts once however many of its files match. A file origin is matched by its
// normalized path when that is set, else by its raw path. awaiting_ intents are not counted.
std::size_t HotFolderGui::jobs_of_folder(const std::string &folder) const {
  if (folder.empty()) {
    return 0;
  }
  const auto from_folder = [&](const std::string &id) {
    const auto origin = env_.project.hotfolder_origin(id);
    return origin && path_inside_folder(origin->normalized_path.empty() ? origin->path
                                                                        : origin->normalized_path,
                                        folder);
  };
  const auto of_folder = [&](const RipJob &job) {
    const std::set<std::string> ids = collect_job_file_ids(job);
    return std::any_of(ids.begin(), ids.end(), from_folder);
  };
  std::size_t n = 0;
  if (queue_ != nullptr) {
    for (const auto &[id, running] : queue_->running()) {
      n += of_folder(running.job) ? 1 : 0;
    }
    const std::vector<RipJob> &queued = queue_->queue();
    for (std::size_t i = queue_->dispatch_index(); i < queued.size(); ++i) {
      n += of_folder(queued[i]) ? 1 : 0;
    }
  }
  for (const PendingAutoRipIntent &intent : intents_) {
    // An intent counts if its snapshot lies in folder. A non-nest intent also counts if its id's
    // project file came from folder.
    const bool file = intent.kind != AutoRipIntentKind::nest;
    n += path_inside_folder(intent.source_snapshot.normalized_path, folder) ||
                 (file && from_folder(intent.id))
             ? 1
             : 0;
  }
  return n;
}

// Returns false when there are no jobs. Otherwise service_folder_ is held, with the log line
// written only on the first hold, and the status shows the count on every call. Example: n == 1
// gives "1 job" and n == 3 gives "3 jobs".
bool HotFolderGui::hold_folder_for_its_jobs() {
  const std::size_t n = service_ ? jobs_of_folder(service_folder_) : 0;
  if (n == 0) {
    return false;
  }
  const std::string jobs = std::to_string(n) + (n == 1 ? " job" : " jobs");
  if (held_folder_.empty()) {
    held_folder_ = service_folder_;
    service_->hold_folder(true);
    log_line("[INFO] Hot Folder takes no new files from " + held_folder_ +
             " and keeps it from other programs until its " + jobs + " have ended.");
  }
  set_status("Hot Folder finishing " + jobs + " of " + held_folder_ + ".");
  return true;
}

// Does nothing while no folder is held or jobs remain. Once the count is zero, it reruns
// start_hotfolder_service, which applies the current settings and clears the hold.
void HotFolderGui::let_held_folder_go_once_done() {
  if (held_folder_.empty() || hold_folder_for_its_jobs()) {
    return;
  }
  log_line("[INFO] Hot Folder jobs of " + held_folder_ + " have ended; the folder is let go.");
  start_hotfolder_service();
}

namespace {
// Writes text into error when one is given and returns false, so callers can return it directly.
bool fail(std::string *error, const std::string &text) {
  if (error != nullptr) {
    *error = text;
  }
  return false;
}
} // namespace

// Pausing a service that is already paused succeeds without logging or saving state.
bool HotFolderGui::pause_hotfolder_service_by_operator(std::string *error) {
  if (!service_ || service_->status_snapshot().state != HotFolderServiceState::running) {
    return fail(error, "Hot Folder service is not running.");
  }
  if (service_->status_snapshot().paused) {
    return true;
  }
  service_->pause();
  log_line("[INFO] Hot Folder service paused by operator.");
  log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::info,
                      "Hot Folder service paused by operator.", {}, {});
  set_status("Hot Folder paused.");
  persist_hotfolder_runtime_state();
  return true;
}

bool HotFolderGui::resume_hotfolder_service_by_operator(std::string *error) {
  if (!service_ || service_->status_snapshot().state != HotFolderServiceState::running) {
    return fail(error, "Hot Folder service is not running.");
  }
  if (!service_->status_snapshot().paused) {
    return true;
  }
  service_->resume();
  // A scan is requested right after resuming. In auto_rip mode, pending auto RIP work is
  // dispatched as well.
  service_->request_scan_now();
  log_line("[INFO] Hot Folder service resumed by operator.");
  log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::info,
                      "Hot Folder service resumed by operator.", {}, {});
  set_status("Hot Folder resumed.");
  persist_hotfolder_runtime_state();
  if (settings_.incoming_file_mode == HotFolderIncomingFileMode::auto_rip) {
    dispatch_hotfolder_auto_rip();
  }
  return true;
}

bool HotFolderGui::request_hotfolder_scan_by_operator(std::string *error) {
  if (!service_ || service_->status_snapshot().state != HotFolderServiceState::running) {
    return fail(error, "Hot Folder service is not running.");
  }
  // A manual scan is refused while paused, not queued.
  if (service_->status_snapshot().paused) {
    return fail(error, "Hot Folder service is paused.");
  }
  service_->request_scan_now();
  log_line("[INFO] Hot Folder scan requested by operator.");
  set_status("Hot Folder scan requested.");
  return true;
}

// Clears the local tally and the service's counters; this always returns true.
bool HotFolderGui::reset_hotfolder_telemetry(std::string * /*error*/) {
  telemetry_ = HotFolderTelemetry{};
  if (service_) {
    service_->reset_counters();
  }
  persist_hotfolder_runtime_state();
  log_line("[INFO] Hot Folder telemetry counters reset.");
  return true;
}

bool HotFolderGui::reset_hotfolder_perf_stats(std::string * /*error*/) {
  // Only path availability and the last warning survive this reset.
  // reset_hotfolder_runtime_diagnostics then clears the warning too.
  HotFolderRuntimeDiagnostics cleared;
  cleared.path_available = diagnostics_.path_available;
  cleared.last_warning_or_error = diagnostics_.last_warning_or_error;
  diagnostics_ = cleared;
  backlog_rejections_ = 0;
  if (service_) {
    service_->reset_perf();
  }
  persist_hotfolder_runtime_state();
  log_line("[INFO] Hot Folder performance stats reset.");
  return true;
}

// Runs both resets, which each save state and log, then clears the warning and the service
// diagnostics and saves once more.
bool HotFolderGui::reset_hotfolder_runtime_diagnostics(std::string *error) {
  reset_hotfolder_telemetry(error);
  reset_hotfolder_perf_stats(error);
  diagnostics_.last_warning_or_error.clear();
  if (service_) {
    service_->reset_runtime_diagnostics();
  }
  persist_hotfolder_runtime_state();
  log_line("[INFO] Hot Folder runtime diagnostics reset.");
  return true;
}

// With a service, the service clears its journal and the copy is taken back even on failure.
// Without one, the state file is cleared through journal_.
bool HotFolderGui::clear_processed_journal_by_operator(std::string *error) {
  bool ok = false;
  if (service_) {
    ok = service_->clear_processed_journal(error);
    journal_ = service_->processed_sources();
  } else {
    ok = clear_hotfolder_state_file(journal_, error, std::string());
  }
  if (ok) {
    log_line("[INFO] Hot Folder processed journal cleared.");
  }
  return ok;
}

bool HotFolderGui::clear_hotfolder_history_by_operator(std::string *error) {
  // Memory is cleared before the file, so a failed file clear still leaves the in-memory history
  // empty.
  history_.clear();
  if (!HotFolderHistory::clear_file(std::string())) {
    return fail(error, "Failed to clear hotfolder_history.json");
  }
  log_line("[INFO] Hot Folder history cleared.");
  return true;
}

// Each handler captures this, so the returned handlers must not outlive this HotFolderGui.
HotFolderActionHandlers HotFolderGui::make_hotfolder_action_handlers() {
  HotFolderActionHandlers h;
  h[0] = [this](std::string *e) { return pause_hotfolder_service_by_operator(e); };
  h[1] = [this](std::string *e) { return resume_hotfolder_service_by_operator(e); };
  h[2] = [this](std::string *e) { return flush_deferred_hotfolder_removals(e); };
  h[3] = [this](std::string *e) { return drop_stale_auto_rip_intents(e); };
  h[4] = [this](std::string *e) { return request_hotfolder_scan_by_operator(e); };
  h[5] = [this](std::string *e) { return reset_hotfolder_telemetry(e); };
  h[6] = [this](std::string *e) { return reset_hotfolder_perf_stats(e); };
  h[7] = [this](std::string *e) { return reset_hotfolder_runtime_diagnostics(e); };
  h[8] = [this](std::string *e) { return prune_managed_imports_by_operator(e); };
  h[9] = [this](std::string *e) { return clear_processed_journal_by_operator(e); };
  return h;
}

// An exception from a handler becomes a not-executed result with the action name and the exception
// text. The message of any not-executed result is copied into error.
bool HotFolderGui::run_hotfolder_dialog_action(HotFolderAction action, std::string *error) {
  HotFolderActionResult result;
  try {
    result = run_hotfolder_action(action, make_hotfolder_action_handlers());
  } catch (const std::exception &e) {
    result.executed = false;
    result.message = std::string("Hot Folder action failed: ") + hotfolder_action_name(action) +
                     " (" + e.what() + ")";
  }
  if (!result.executed && error != nullptr) {
    *error = result.message;
  }
  return result.executed;
}

// Gathers everything the dialog shows. Without a service, the status part is rebuilt from the
// stored diagnostics, journal size and telemetry, and the state is reported as stopped.
HotFolderDialogState HotFolderGui::hotfolder_dialog_status_text() {
  HotFolderDialogState s;
  s.settings_summary = settings_;
  HotFolderOutputPolicySummary &policy = s.output_policy_summary;
  policy.custom_output_folder_enabled = env_.state.rip_settings.custom_output_folder_enabled;
  if (policy.custom_output_folder_enabled) {
    // A custom folder made only of whitespace is shown as invalid rather than as an empty path.
    policy.effective_output_folder = trim(env_.state.rip_settings.custom_output_folder_path);
    if (policy.effective_output_folder.empty()) {
      policy.effective_output_folder = "(invalid: empty custom folder)";
    }
  } else {
    policy.effective_output_folder = "(source-adjacent)";
  }
  policy.latest_resolved_output_entries = resolved_outputs_;
  // Rows without an output path stay in the entries list but are left out of the plain path list.
  for (const HotFolderResolvedOutput &row : resolved_outputs_) {
    if (!row.output_path.empty()) {
      policy.latest_resolved_outputs.push_back(row.output_path);
    }
  }
  s.pending_intents_count = intents_.size() + awaiting_.size();
  s.deferred_file_removals_count = deferred_files_.size();
  s.deferred_archive_removals_count = deferred_archives_.size();
  s.dropped_by_limits_total = backlog_rejections_;
  s.history_text = format_hotfolder_history_text(history_.events, 120);
  if (s.history_text.empty()) {
    s.history_text = "(no events)";
  }
  s.recent_history = history_.events;
  auto intent_row = [](const PendingAutoRipIntent &intent) {
    return HotFolderSnapshotDetail{intent.kind == AutoRipIntentKind::nest ? "nest" : "loose_file",
                                   intent.id, intent.created_at_unix_seconds,
                                   intent.source_snapshot};
  };
  for (const PendingAutoRipIntent &intent : intents_) {
    s.pending_intents.push_back(intent_row(intent));
  }
  // Intents from both intents_ and awaiting_ are listed, intents_ first.
  for (const PendingAutoRipIntent &intent : awaiting_) {
    s.pending_intents.push_back(intent_row(intent));
  }
  for (const auto &[id, snapshot] : deferred_files_) {
    // Deferred removals have no creation time, so 0 is given.
    s.deferred_removals.push_back(HotFolderSnapshotDetail{"file", id, 0, snapshot});
  }
  for (const auto &[fingerprint, snapshot] : deferred_archives_) {
    s.deferred_removals.push_back(HotFolderSnapshotDetail{"archive", fingerprint, 0, snapshot});
  }
  if (service_) {
    s.diagnostics = service_->status_snapshot();
  } else {
    HotFolderServiceStatus &d = s.diagnostics;
    d.state = HotFolderServiceState::stopped;
    d.paused = false;
    d.watched_path = settings_.folder_path;
    d.diagnostics.last_scan_unix_seconds = diagnostics_.last_scan_unix_seconds;
    d.diagnostics.last_scan_duration_ms = diagnostics_.last_scan_duration_ms;
    d.diagnostics.avg_scan_duration_ms = diagnostics_.avg_scan_duration_ms;
    d.diagnostics.scan_pass_count = diagnostics_.scan_pass_count;
    d.diagnostics.processed_entries_count = journal_.size();
    d.diagnostics.pending_candidates_count = 0;
    d.diagnostics.files_enumerated_last_scan = diagnostics_.files_enumerated_last_scan;
    d.diagnostics.files_processed_last_scan = diagnostics_.files_processed_last_scan;
    d.diagnostics.ready_emitted_last_scan = diagnostics_.ready_emitted_last_scan;
    d.diagnostics.deferred_by_limits_last_scan = diagnostics_.deferred_by_limits_last_scan;
    d.diagnostics.deferred_by_limits_total = diagnostics_.deferred_by_limits_total;
    d.path_available = diagnostics_.path_available;
    d.last_warning_or_error = diagnostics_.last_warning_or_error;
    d.telemetry = telemetry_;
  }
  return s;
}

// ---- Shell adapter ----

void HotFolderShellServices::persist_hotfolder_runtime_state() {
  // Each lifecycle hook of the shell adapter forwards straight to the HotFolderGui.
  gui_.persist_hotfolder_runtime_state();
}
void HotFolderShellServices::persist_hotfolder_history() { gui_.persist_hotfolder_history(); }
void HotFolderShellServices::stop_hotfolder_service() { gui_.stop_hotfolder_service(); }
void HotFolderShellServices::reconcile_hotfolder_at_startup() {
  gui_.reconcile_hotfolder_at_startup();
}
void HotFolderShellServices::start_hotfolder_service() { gui_.start_hotfolder_service(); }
void HotFolderShellServices::apply_deferred_hotfolder_removals() {
  gui_.apply_deferred_hotfolder_removals();
}
// Only the HotFolder command is handled here, using next() as the dialog provider; every other
// command goes on down the chain.
void HotFolderShellServices::run_menu_command(MenuCommand command) {
  if (command == MenuCommand::HotFolder) {
    gui_.hot_folder_command(next());
    return;
  }
  next().run_menu_command(command);
}
// Events the GUI does not claim are passed to the next service.
void HotFolderShellServices::handle_event(UiEvent &event) {
  if (!gui_.handle_event(event)) {
    next().handle_event(event);
  }
}

} // namespace pelmo
