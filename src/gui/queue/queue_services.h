#pragma once

// The queue's side of the shell: Send to RIP, the check results, the job messages, the close
// chain's queue steps and the package commands. Everything else goes on to `next`.

#include <functional>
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
#include "gui/shell/project_services.h"
#include "gui/shell/shell_services.h"

namespace pelmo {

// What the job list draws on the rows of running jobs.
std::vector<ListJobProgress> list_job_progress(const RipQueue &queue);
class QueueServices final : public ShellServicesRelay {
public:
  QueueServices(ShellState &state, ShellServices &next, ManagerUpdateService &updates,
                JobRunner &runner, QueueHotFolder &hot_folder);
  ~QueueServices() override;

  // Once the window, its controller and the project list exist. `open_whats_new` shows the
  // notes of a build just updated to.
  void attach(UiPort &port, MainWindowController &controller, QueueProject &project,
              std::function<void(const ReleaseNotes &)> open_whats_new = {});

  void send_to_rip() override;
  void on_check_result(CheckResultNotice &notice) override;
  void clear_pending_rip_request() override;
  void clear_rip_queue() override;
  void join_all_rip_threads() override;
  void handle_event(UiEvent &event) override;
  void run_menu_command(MenuCommand command) override;

  RipQueue *queue() { return queue_.get(); }
  SendToRip *sender() { return send_.get(); }
  UpdateCommands *update_commands() { return updates_commands_.get(); }

private:
  ShellState &state_;
  ManagerUpdateService &updates_;
  JobRunner &runner_;
  QueueHotFolder &hot_folder_;
  std::unique_ptr<RipQueue> queue_;
  std::unique_ptr<SendToRip> send_;
  std::unique_ptr<UpdateCommands> updates_commands_;
  std::unique_ptr<ColorPackageCommands> packages_;
};

// The job list's neighbours with the running jobs of the queue; the rest stays stand-in.
class QueueProjectServices final : public ProjectServices {
public:
  explicit QueueProjectServices(QueueServices &services) : services_(services) {}
  std::vector<ListJobProgress> running_jobs() override {
    return services_.queue() != nullptr ? list_job_progress(*services_.queue())
                                        : std::vector<ListJobProgress>{};
  }

private:
  QueueServices &services_;
};

} // namespace pelmo
