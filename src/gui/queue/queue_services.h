#pragma once

// The queue's side of the shell: Send to RIP, the check results, the job messages, the close
// chain's queue steps and the package commands. Everything else goes on to `next`.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/queue/color_package_commands.h"
#include "gui/queue/job_runner.h"
#include "gui/queue/queue_hot_folder.h"
#include "gui/queue/queue_project.h"
#include "gui/queue/rip_queue.h"
#include "gui/queue/send_to_rip.h"
#include "gui/queue/update_commands.h"
#include "gui/shell/main_window.h"
#include "gui/shell/shell_services.h"

namespace pelmo {

// Stands in for the project list until the project model is wired in: nothing is selected.
class EmptyQueueProject final : public QueueProject {
public:
  std::optional<FileFacts> file(const std::string &) const override { return std::nullopt; }
  std::optional<NestFacts> nest(const std::string &) const override { return std::nullopt; }
  std::vector<std::string> file_ids_in_list_order() const override { return {}; }
  std::vector<std::string> nest_ids_in_list_order() const override { return {}; }
  std::set<std::string> selection() const override { return {}; }
  std::string current_nest_id() const override { return {}; }
  bool is_file_in_any_nest(const std::string &) const override { return false; }
  void set_copies(const std::string &, std::int32_t) override {}
  void remove_file_entries(const std::set<std::string> &, RemoveReason) override {}
  void refresh_after_copy_change() override {}
  void relayout_all_nests() override {}
  void refresh_job_list() override {}
  void repaint_preview() override {}
};

class QueueServices final : public ShellServices {
public:
  QueueServices(ShellState &state, ShellServices &next, ManagerUpdateService &updates,
                JobRunner &runner, QueueProject &project, QueueHotFolder &hot_folder);
  ~QueueServices() override;

  // Once the window and its controller exist.
  void attach(UiPort &port, MainWindowController &controller);

  void send_to_rip() override;
  void on_check_result(CheckResultNotice &notice) override;
  void clear_pending_rip_request() override;
  void clear_rip_queue() override;
  void join_all_rip_threads() override;
  void handle_event(UiEvent &event) override;
  void run_menu_command(std::uint32_t id) override;

  // Pass-through to `next`.
  void persist_hotfolder_runtime_state() override { next_.persist_hotfolder_runtime_state(); }
  void persist_hotfolder_history() override { next_.persist_hotfolder_history(); }
  void clear_hotfolder_bookkeeping() override { next_.clear_hotfolder_bookkeeping(); }
  void stop_hotfolder_service() override { next_.stop_hotfolder_service(); }
  void reconcile_hotfolder_at_startup() override { next_.reconcile_hotfolder_at_startup(); }
  void start_hotfolder_service() override { next_.start_hotfolder_service(); }
  void apply_deferred_hotfolder_removals() override { next_.apply_deferred_hotfolder_removals(); }
  bool show_linearization_dialog(bool draft, RipSettings &copy) override {
    return next_.show_linearization_dialog(draft, copy);
  }
  bool show_output_dialog(OutputDialogSettings &settings) override {
    return next_.show_output_dialog(settings);
  }
  int show_performance_dialog(RipPerformanceSettings &working) override {
    return next_.show_performance_dialog(working);
  }
  void show_update_status_dialog() override { next_.show_update_status_dialog(); }
  void preview_zoom(std::uint32_t id) override { next_.preview_zoom(id); }
  bool save_rip_settings(const RipSettings &settings) override {
    return next_.save_rip_settings(settings);
  }

  RipQueue *queue() { return queue_.get(); }
  SendToRip *sender() { return send_.get(); }
  UpdateCommands *update_commands() { return updates_commands_.get(); }

private:
  ShellState &state_;
  ShellServices &next_;
  ManagerUpdateService &updates_;
  JobRunner &runner_;
  QueueProject &project_;
  QueueHotFolder &hot_folder_;
  std::unique_ptr<RipQueue> queue_;
  std::unique_ptr<SendToRip> send_;
  std::unique_ptr<UpdateCommands> updates_commands_;
  std::unique_ptr<ColorPackageCommands> packages_;
};

} // namespace pelmo
