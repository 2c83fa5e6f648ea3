#pragma once

// The neighbours of the shell that land with their own subsystems: the update manager, the
// job queue and hot folder glue, the dialogs and the main-window commands. Each is an
// interface owned here with a stand-in, so the shell runs before they exist.

#include <cstdint>
#include <string>

#include "gui/shell/menu_commands.h"
#include "gui/shell/page_dialog.h"
#include "gui/shell/ui_event_queue.h"
#include "hotfolder/hotfolder_settings.h"
#include "settings/rip_settings.h"
#include "update/update_records.h"

namespace pelmo {

enum class UpdateCheckStatus {
  NotChecked,
  NoUpdate,
  OptionalAvailable,
  MandatoryRequired,
  CheckUnavailable
};

struct UpdateSnapshot {
  UpdateCheckStatus status = UpdateCheckStatus::NotChecked;
  std::string status_text;
  UpdateStatusSnapshot detail{}; // the update manager's full snapshot, when one stands behind
};

class UpdateService {
public:
  virtual ~UpdateService() = default;
  // The network exchange of the next check, run without the update state lock so that the
  // GUI thread never waits on the network for it; may throw.
  virtual void prepare_check() {}
  // Runs one check (storing what prepare_check fetched); may throw. Called under the lock.
  virtual UpdateSnapshot check_now() = 0;
  // True while a mandatory update is latched.
  virtual bool mandatory_latched() = 0;
  virtual bool has_result() = 0;
  virtual bool launch_updater_and_close(std::string &message) = 0;
};

class StandInUpdateService final : public UpdateService {
public:
  UpdateSnapshot check_now() override {
    UpdateSnapshot snapshot;
    snapshot.status = UpdateCheckStatus::CheckUnavailable;
    snapshot.status_text = "Update check is not available in this build.";
    snapshot.detail.status = UpdateStatus::check_unavailable;
    snapshot.detail.result.error = snapshot.status_text;
    return snapshot;
  }
  bool mandatory_latched() override { return false; }
  bool has_result() override { return false; }
  bool launch_updater_and_close(std::string &message) override {
    message = "Update check is not available in this build.";
    return false;
  }
};

// The notice of one finished background check.
struct CheckResultNotice final : UiPayload {
  std::uint32_t reason = 0; // 0 start-up, 1 a Send to RIP waits for it
  bool announce = false;
  bool rip_request_waiting = false;
  UpdateSnapshot snapshot;
};

struct OutputDialogSettings {
  bool custom_folder_enabled = false;
  std::string custom_folder_path;
  std::string display_units = "in";
};

class ShellServices {
public:
  virtual ~ShellServices() = default;

  // Job queue and hot folder glue.
  virtual void send_to_rip() {}
  virtual void on_check_result(CheckResultNotice & /*notice*/) {}
  virtual void clear_pending_rip_request() {}
  virtual void persist_hotfolder_runtime_state() {}
  virtual void persist_hotfolder_history() {}
  virtual void clear_rip_queue() {}
  virtual void clear_hotfolder_bookkeeping() {}
  virtual void stop_hotfolder_service() {}
  virtual void join_all_rip_threads() {}
  virtual void reconcile_hotfolder_at_startup() {}
  virtual void start_hotfolder_service() {}
  virtual void apply_deferred_hotfolder_removals() {}
  // Messages of the project, queue and hot folder (file metadata, progress, imports, ...).
  virtual void handle_event(UiEvent & /*event*/) {}

  // Dialogs, ending as the program's dialog families do. The linearization dialogs edit a copy
  // of the settings.
  virtual PageDialogResult show_linearization_dialog(bool /*draft*/, RipSettings & /*copy*/) {
    return PageDialogResult::Cancelled;
  }
  virtual PageDialogResult show_output_dialog(OutputDialogSettings & /*settings*/) {
    return PageDialogResult::Cancelled;
  }
  // FallBack: the dialog could not be opened.
  virtual PageDialogResult show_performance_dialog(RipPerformanceSettings & /*working*/) {
    return PageDialogResult::Cancelled;
  }
  virtual void show_update_status_dialog() {}
  virtual PageDialogResult run_linearization_wizard() { return PageDialogResult::Cancelled; }
  // `output` is written only when accepted.
  virtual PageDialogResult show_hot_folder_dialog(const HotFolderSettings & /*input*/,
                                                  HotFolderSettings & /*output*/) {
    return PageDialogResult::Cancelled;
  }
  // The remaining menu commands (add files, job, printer, language, about, what's new, hot
  // folder, linearization wizard, package import and export, filename copies).
  virtual void run_menu_command(MenuCommand /*command*/) {}
  virtual void preview_zoom(MenuCommand /*command*/) {}

  virtual bool save_rip_settings(const RipSettings &settings) {
    return pelmo::save_rip_settings(settings);
  }
};

// Passes every call on to another services object; a decorator overrides what it handles and
// passes the rest on through next().
class ShellServicesRelay : public ShellServices {
public:
  explicit ShellServicesRelay(ShellServices &next) : next_(&next) {}

  void send_to_rip() override { next_->send_to_rip(); }
  void on_check_result(CheckResultNotice &notice) override { next_->on_check_result(notice); }
  void clear_pending_rip_request() override { next_->clear_pending_rip_request(); }
  void persist_hotfolder_runtime_state() override { next_->persist_hotfolder_runtime_state(); }
  void persist_hotfolder_history() override { next_->persist_hotfolder_history(); }
  void clear_rip_queue() override { next_->clear_rip_queue(); }
  void clear_hotfolder_bookkeeping() override { next_->clear_hotfolder_bookkeeping(); }
  void stop_hotfolder_service() override { next_->stop_hotfolder_service(); }
  void join_all_rip_threads() override { next_->join_all_rip_threads(); }
  void reconcile_hotfolder_at_startup() override { next_->reconcile_hotfolder_at_startup(); }
  void start_hotfolder_service() override { next_->start_hotfolder_service(); }
  void apply_deferred_hotfolder_removals() override { next_->apply_deferred_hotfolder_removals(); }
  void handle_event(UiEvent &event) override { next_->handle_event(event); }
  PageDialogResult show_linearization_dialog(bool draft, RipSettings &copy) override {
    return next_->show_linearization_dialog(draft, copy);
  }
  PageDialogResult show_output_dialog(OutputDialogSettings &settings) override {
    return next_->show_output_dialog(settings);
  }
  PageDialogResult show_performance_dialog(RipPerformanceSettings &working) override {
    return next_->show_performance_dialog(working);
  }
  void show_update_status_dialog() override { next_->show_update_status_dialog(); }
  PageDialogResult run_linearization_wizard() override { return next_->run_linearization_wizard(); }
  PageDialogResult show_hot_folder_dialog(const HotFolderSettings &input,
                                          HotFolderSettings &output) override {
    return next_->show_hot_folder_dialog(input, output);
  }
  void run_menu_command(MenuCommand command) override { next_->run_menu_command(command); }
  void preview_zoom(MenuCommand command) override { next_->preview_zoom(command); }
  bool save_rip_settings(const RipSettings &settings) override {
    return next_->save_rip_settings(settings);
  }

protected:
  ShellServices &next() const { return *next_; }
  void relay_to(ShellServices &next) { next_ = &next; }

private:
  ShellServices *next_;
};

} // namespace pelmo
