#pragma once

// The desktop program's side of the hot folder: reported files become project entries, vanished
// sources take their entries with them, finished entries finalise their sources, automatic RIP
// requests wait in a queue and run in batches, and all of it survives a restart. One object,
// owned and used by the GUI thread only; the service's worker reaches it through posted events.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gui/queue/hotfolder_gui_project.h"
#include "gui/queue/queue_hot_folder.h"
#include "gui/queue/ui_poster.h"
#include "gui/shell/shell_services.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"
#include "hotfolder/hotfolder_actions.h"
#include "hotfolder/hotfolder_finalize.h"
#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_job_records.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_service.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_snapshot.h"
#include "hotfolder/managed_import_cache.h"

namespace pelmo {

class RipQueue;
class SendToRip;

// Payloads of the three relays.
struct HotFolderReadyFilePayload final : UiPayload {
  HotFolderReadyFile file;
};
struct HotFolderMissingSourcePayload final : UiPayload {
  HotFolderMissingSource source;
};
struct HotFolderEventPayload final : UiPayload {
  HotFolderEvent event;
};

// Worker thread: copy, post, and a warning line when the post is refused.
void relay_hotfolder_event(const UiPoster &poster, const HotFolderEvent &event);
void relay_hotfolder_ready_file(const UiPoster &poster, const HotFolderReadyFile &file);
void relay_hotfolder_missing_source(const UiPoster &poster, const HotFolderMissingSource &source);

enum class QueuedSourceVerdict : std::int32_t {
  ok = 0,
  missing_entry = 1,
  source_disappeared = 2,
  source_replaced = 3
};
QueuedSourceVerdict queued_source_verdict(bool entry_exists, bool from_hot_folder,
                                          bool source_exists, bool source_changed);

std::string auto_rip_intent_key(const PendingAutoRipIntent &intent);
SourceIdentitySnapshot snapshot_from_ready_file(const HotFolderReadyFile &file);
bool ready_file_matches_snapshot(const SourceIdentitySnapshot &snapshot,
                                 const HotFolderReadyFile &file);
// The identity a vanished version's fingerprint spells; fields that do not parse stay 0.
SourceIdentitySnapshot parse_source_fingerprint(const HotFolderMissingSource &missing);
// The key under which an import's origin waits for its file entry: the path's absolute form.
std::string hotfolder_origin_key(const std::string &path);
// True when `path`, made absolute and normal, lies inside the normal form of `folder`.
bool path_inside_folder(const std::string &path, const std::string &folder);
std::set<std::string> collect_job_file_ids(const RipJob &job);
std::string zip_import_nest_name(const std::string &archive_path);
// Valid for a source-backed snapshot while the watch folder is out of reach.
SourceValidityResult startup_root_unavailable_validity(const SourceIdentitySnapshot &snapshot);

struct HotFolderRestoreStats {
  std::int32_t requeued = 0;
  std::int32_t dropped_stale = 0;
  std::int32_t dropped_invalid = 0;
  std::int32_t unresolved = 0;
};

using HotFolderServiceFactory = std::function<std::unique_ptr<HotFolderService>(
    const HotFolderSettings &, const ProcessedSourceList &, HotFolderCallbacks)>;

struct HotFolderGuiEnvironment {
  ShellState &state; // settings, status text, event queue, shutdown flag, check flags
  UiPort &port;
  HotFolderProject &project; // the real list: removals here do not finalise
  UpdateService &updates;
  std::mutex &update_lock;
  std::function<std::int64_t()> clock = hotfolder_unix_now;
  HotFolderServiceFactory make_service; // empty: a service with default options
};

class HotFolderGui final : public QueueHotFolder {
public:
  explicit HotFolderGui(HotFolderGuiEnvironment env);
  ~HotFolderGui() override;
  HotFolderGui(const HotFolderGui &) = delete;
  HotFolderGui &operator=(const HotFolderGui &) = delete;

  // Once the queue exists (the gate and the batch start need it).
  void attach(RipQueue *queue, SendToRip *sender);

  // Start-up, in this order: settings and journal, history, probe and restore, startup prune;
  // then, once the window exists, reconcile, service start and the deferred removals.
  void load_settings_and_journal();
  void set_settings(const HotFolderSettings &settings) { settings_ = settings; }
  const HotFolderSettings &settings() const { return settings_; }
  void load_hotfolder_history_at_startup();
  void restore_hotfolder_runtime_state();
  void reconcile_hotfolder_at_startup();

  // Posted records.
  bool handle_event(UiEvent &event);
  void on_hotfolder_import(const HotFolderReadyFile &file);
  void on_hotfolder_source_change(const HotFolderMissingSource &missing);
  void record_hotfolder_history_event(const HotFolderEvent &event);

  // History.
  void log_hotfolder_event(HotFolderEventKind kind, HotFolderEventLevel level,
                           const std::string &message, const std::string &source_path,
                           const std::string &archive_fingerprint);
  void persist_hotfolder_history();
  HotFolderDialogDiagnostics build_hotfolder_dialog_diagnostics();

  // Sources.
  std::vector<DeferredSourceRemoval> collect_hotfolder_source_bindings() const;
  std::set<std::string> running_job_entry_ids() const;
  std::set<std::string> running_job_archive_fingerprints() const;
  void apply_deferred_hotfolder_removals() override;
  bool flush_deferred_hotfolder_removals(std::string *error);
  // The project's removal with the hot folder's part around it.
  void remove_file_entries(const std::set<std::string> &ids, RemoveReason reason);
  void drop_nest_auto_rip_intents(const std::string &nest_id);
  void finalize_removed_hotfolder_sources(const std::set<std::string> &ids,
                                          const std::string &reason);
  bool finalize_hotfolder_source(const HotFolderReadyFile &source,
                                 HotFolderSuccessSourceHandling mode, const std::string &reason);

  // Intents and automatic dispatch.
  bool enqueue_auto_rip_intent(const PendingAutoRipIntent &intent, const std::string &label);
  void dispatch_hotfolder_auto_rip() override;
  bool drop_stale_auto_rip_intents(std::string *message);
  bool check_queued_job_source(const RipJob &job, std::string &detail) override;
  void drop_queued_hotfolder_job(const RipJob &job, const std::string &detail) override;
  QueuedSourceVerdict queued_job_source_verdict(const RipJob &job, std::string *detail) const;
  void record_resolved_outputs(const std::vector<std::string> &paths, const std::string &label,
                               bool deconflict);
  void rebuild_auto_rip_intent_index();

  // Runtime state.
  HotFolderRuntimeState snapshot_hotfolder_runtime_state() const;
  void persist_hotfolder_runtime_state();
  void remember_imported_source(const HotFolderReadyFile &file);
  void remember_archive_entry_sources(const HotFolderReadyFile &archive,
                                      const std::vector<std::string> &paths);
  void requeue_restored_file_intent(const std::string &file_id);
  void requeue_restored_nest_intent(const std::string &fingerprint, const std::string &nest_id);
  // Removes the queued intents `drops` picks, with their keys; saved when any went.
  template <class Drops> void drop_intents_if(const Drops &drops);
  // Moves the restored intents that match into the queue as intents of `kind` for `id`.
  template <class Matches, class Snapshot>
  void requeue_awaiting(const Matches &matches, AutoRipIntentKind kind, const std::string &id,
                        const Snapshot &snapshot, const char *reason);
  // The new entries' origins, looked up by the same rule that stored them.
  std::vector<std::string> add_file_entries(const std::vector<std::string> &paths);

  // Service control and operator actions.
  // The Hot Folder command: the dialog over the current settings; accepted settings are saved
  // and the service restarted with them.
  void hot_folder_command(ShellServices &dialogs);
  // A service that would leave its folder (the hot folder switched off, another folder chosen)
  // while jobs of that folder still run or wait keeps it, scanning nothing new, until they have
  // ended; only then does it stop or move to the folder the settings name.
  void start_hotfolder_service();
  // In a close, first ends and settles the running jobs while the folder is still held.
  void stop_hotfolder_service();
  // Jobs whose sources come from `folder`: running, queued and waiting to be queued.
  std::size_t jobs_of_folder(const std::string &folder) const;
  // The folder the service keeps only for its jobs; empty while none is kept so.
  const std::string &held_folder() const { return held_folder_; }
  bool pause_hotfolder_service_by_operator(std::string *error);
  bool resume_hotfolder_service_by_operator(std::string *error);
  bool request_hotfolder_scan_by_operator(std::string *error);
  bool reset_hotfolder_telemetry(std::string *error);
  bool reset_hotfolder_perf_stats(std::string *error);
  bool reset_hotfolder_runtime_diagnostics(std::string *error);
  bool clear_processed_journal_by_operator(std::string *error);
  bool clear_hotfolder_history_by_operator(std::string *error);
  HotFolderActionHandlers make_hotfolder_action_handlers();
  bool run_hotfolder_dialog_action(HotFolderAction action, std::string *error);
  HotFolderDialogState hotfolder_dialog_status_text();

  // Records of jobs in flight: kept from a job's start until its sources are finalised, and
  // settled at start-up when the program ended in between.
  bool open_job_record(const RipJob &job, std::string &done_marker, std::string &error) override;
  void close_job_record(std::uint64_t job_id) override;
  // What a job's success would finalise as the list stands now (no path, outputs or id yet).
  HotFolderJobRecord job_record_for(const RipJob &job) const;
  enum class JobRecordSettling { at_start, at_close };
  void settle_hotfolder_job_records(JobRecordSettling when = JobRecordSettling::at_start);
  const std::map<std::uint64_t, HotFolderJobRecord> &job_records() const { return job_records_; }

  // ZIP import and the managed cache.
  void import_zip_archive(const std::string &archive_path, const HotFolderReadyFile *ready);
  ManagedImportPruneResult prune_managed_imports(const std::set<std::string> &fingerprints,
                                                 const std::string &reason);
  bool prune_managed_imports_by_operator(std::string *error);

  // Read access for the dialogs and tests.
  HotFolderService *service() { return service_.get(); }
  const std::deque<PendingAutoRipIntent> &pending_auto_rip_intents() const { return intents_; }
  const std::set<std::string> &pending_auto_rip_keys() const { return intent_keys_; }
  const std::vector<PendingAutoRipIntent> &restored_intents_awaiting_import() const {
    return awaiting_;
  }
  const std::map<std::string, SourceIdentitySnapshot> &deferred_file_removals() const {
    return deferred_files_;
  }
  const std::map<std::string, SourceIdentitySnapshot> &deferred_archive_removals() const {
    return deferred_archives_;
  }
  const std::set<std::string> &pending_replacement_paths() const { return replacement_paths_; }
  const HotFolderTelemetry &telemetry() const { return telemetry_; }
  const HotFolderRuntimeDiagnostics &diagnostics() const { return diagnostics_; }
  const std::vector<HotFolderResolvedOutput> &recent_resolved_outputs() const {
    return resolved_outputs_;
  }
  const HotFolderHistory &history() const { return history_; }
  const ProcessedSourceList &journal() const { return journal_; }
  const HotFolderRestoreStats &restore_stats() const { return restore_stats_; }
  std::uint64_t auto_rip_backlog_rejections() const { return backlog_rejections_; }

private:
  std::int64_t now() const;
  void set_status(const std::string &text);
  void log_line(const std::string &line) const;
  void count(HotFolderCounter counter, std::uint64_t amount = 1);
  bool rip_queue_active() const;
  void take_service_journal();
  void import_zip_entries(const std::string &archive_path, const HotFolderReadyFile &origin,
                          const std::vector<std::string> &files, bool from_hot_folder,
                          bool auto_rip);
  void put_back_front(const std::vector<PendingAutoRipIntent> &batch);
  // True, with the count in the status, while the service's folder has jobs left: the service
  // then holds it and scans nothing new.
  bool hold_folder_for_its_jobs();
  // Called whenever a job ends or a waiting one goes: a held folder with no job left is let go
  // and the current settings take effect.
  void let_held_folder_go_once_done();
  // The folder whose sources the jobs print and finalise: the held one, else the watched one.
  const std::string &sources_folder() const {
    return held_folder_.empty() ? settings_.folder_path : held_folder_;
  }
  bool pre_rip_check_allows();

  HotFolderGuiEnvironment env_;
  RipQueue *queue_ = nullptr;
  SendToRip *sender_ = nullptr;

  HotFolderSettings settings_;
  std::unique_ptr<HotFolderService> service_;
  std::string service_folder_; // the folder the service was last given
  std::string held_folder_;
  ProcessedSourceList journal_;
  HotFolderTelemetry telemetry_;
  HotFolderRuntimeDiagnostics diagnostics_;
  std::uint64_t backlog_rejections_ = 0;
  HotFolderHistory history_;

  std::deque<PendingAutoRipIntent> intents_;
  std::set<std::string> intent_keys_;
  std::vector<PendingAutoRipIntent> awaiting_;
  std::map<std::string, HotFolderReadyFile> pending_import_origins_;
  std::set<std::string> replacement_paths_;
  std::map<std::string, SourceIdentitySnapshot> deferred_files_;
  std::map<std::string, SourceIdentitySnapshot> deferred_archives_;
  std::vector<HotFolderResolvedOutput> resolved_outputs_;
  HotFolderRestoreStats restore_stats_;
  bool watch_folder_available_at_startup_ = true;
  QueuedSourceVerdict last_queued_verdict_ = QueuedSourceVerdict::ok;
  // Entries being finalised are still listed but no longer hold their archive's folder.
  std::set<std::string> leaving_ids_;
  std::map<std::uint64_t, HotFolderJobRecord> job_records_;
  // Sources whose last finalisation failed: their job's record stays for the next start.
  std::set<std::string> unfinalized_sources_;
};

// The project the queue sees: the real list, with the hot folder's part of every removal.
class HotFolderProjectLink final : public HotFolderProject {
public:
  HotFolderProjectLink(HotFolderProject &inner, HotFolderGui &gui) : inner_(inner), gui_(gui) {}

  std::optional<FileFacts> file(const std::string &id) const override { return inner_.file(id); }
  std::optional<NestFacts> nest(const std::string &id) const override { return inner_.nest(id); }
  std::vector<std::string> file_ids_in_list_order() const override {
    return inner_.file_ids_in_list_order();
  }
  std::vector<std::string> nest_ids_in_list_order() const override {
    return inner_.nest_ids_in_list_order();
  }
  std::set<std::string> selection() const override { return inner_.selection(); }
  std::string current_nest_id() const override { return inner_.current_nest_id(); }
  bool is_file_in_any_nest(const std::string &id) const override {
    return inner_.is_file_in_any_nest(id);
  }
  void set_copies(const std::string &id, std::int32_t copies) override {
    inner_.set_copies(id, copies);
  }
  void remove_file_entries(const std::set<std::string> &ids, RemoveReason reason) override {
    gui_.remove_file_entries(ids, reason);
  }
  void refresh_after_copy_change() override { inner_.refresh_after_copy_change(); }
  void relayout_all_nests() override { inner_.relayout_all_nests(); }
  void refresh_job_list() override { inner_.refresh_job_list(); }
  void repaint_preview() override { inner_.repaint_preview(); }
  std::vector<std::string> add_file_entries(const std::vector<std::string> &paths) override {
    return gui_.add_file_entries(paths);
  }
  std::optional<HotFolderReadyFile> hotfolder_origin(const std::string &id) const override {
    return inner_.hotfolder_origin(id);
  }
  void set_hotfolder_origin(const std::string &id, const HotFolderReadyFile &origin) override {
    inner_.set_hotfolder_origin(id, origin);
  }
  std::string add_nest_with_files(const std::string &name) override {
    return inner_.add_nest_with_files(name);
  }
  void move_files_to_nest(const std::string &nest_id,
                          const std::vector<std::string> &ids) override {
    inner_.move_files_to_nest(nest_id, ids);
  }
  void relayout_nest(const std::string &nest_id) override { inner_.relayout_nest(nest_id); }

private:
  HotFolderProject &inner_;
  HotFolderGui &gui_;
};

// The shell's hot-folder calls and posted hot-folder records go to the GUI object; the rest
// goes on to `next`.
class HotFolderShellServices final : public ShellServicesRelay {
public:
  HotFolderShellServices(HotFolderGui &gui, ShellServices &next)
      : ShellServicesRelay(next), gui_(gui) {}

  void persist_hotfolder_runtime_state() override;
  void persist_hotfolder_history() override;
  void stop_hotfolder_service() override;
  void reconcile_hotfolder_at_startup() override;
  void start_hotfolder_service() override;
  void apply_deferred_hotfolder_removals() override;
  void handle_event(UiEvent &event) override;
  // 208 is the Hot Folder command; the rest go on.
  void run_menu_command(MenuCommand command) override;

private:
  HotFolderGui &gui_;
};

} // namespace pelmo
