/*
 * Builds the queue, Send to RIP, update and colour package commands once the window exists, and
 * routes shell calls and job messages to them. Until attach runs, each forwarding method finds a
 * null pointer and does nothing, and handle_event and run_menu_command pass everything on to next.
 */
#include "gui/queue/queue_services.h"

namespace pelmo {

std::vector<ListJobProgress> list_job_progress(const RipQueue &queue) {
  std::vector<ListJobProgress> jobs;
  // One entry per progress row, in the order progress_rows yields them; the row's own id is not
  // kept.
  for (const auto &[id, row] : queue.progress_rows()) {
    jobs.push_back({row.nest_id, row.entry_ids, row.percent});
  }
  return jobs;
}

QueueServices::QueueServices(ShellState &state, ShellServices &next, ManagerUpdateService &updates,
                             JobRunner &runner, QueueHotFolder &hot_folder)
    : ShellServicesRelay(next), state_(state), updates_(updates), runner_(runner), hot_folder_(hot_folder) {}

QueueServices::~QueueServices() = default;

void QueueServices::attach(UiPort &port, MainWindowController &controller, QueueProject &project,
                           std::function<void(const ReleaseNotes &)> open_whats_new) {
  // SendToRip holds a reference to the queue and UpdateCommands one to the sender, so each is
  // built after what it refers to.
  queue_ =
      std::make_unique<RipQueue>(RipQueueEnvironment{state_, port, project, hot_folder_, runner_});
  send_ = std::make_unique<SendToRip>(SendToRipEnvironment{
      state_, port, project, *queue_, [&controller](CheckMode mode) {
        controller.start_background_check(static_cast<std::uint32_t>(mode), false,
                                          mode == CheckMode::rip_request);
      }});
  UpdateCommandsEnvironment update_env{state_, port, updates_.manager(), controller.update_lock(),
                                       *send_};
  update_env.open_whats_new = std::move(open_whats_new);
  updates_commands_ = std::make_unique<UpdateCommands>(std::move(update_env));
  // The launcher calls through this object's updates_commands_, set on the line above.
  updates_.set_launcher([this](const UpdateCheckResult &result, std::string *error) {
    return updates_commands_->launch_updater_and_close(result, error);
  });
  packages_ =
      std::make_unique<ColorPackageCommands>(ColorPackageEnvironment{state_, port, project});
}

void QueueServices::send_to_rip() {
  if (send_) {
    send_->send_to_rip();
  }
}

void QueueServices::on_check_result(CheckResultNotice &notice) {
  if (updates_commands_) {
    updates_commands_->on_check_result(&notice);
  }
}

void QueueServices::clear_pending_rip_request() {
  if (send_) {
    send_->clear_pending_rip_request();
  }
}

// Running jobs are cancelled and the queue made inactive before its contents and progress rows are
// dropped.
void QueueServices::clear_rip_queue() {
  if (queue_) {
    queue_->cancel_all_rip_jobs();
    queue_->set_active(false);
    queue_->clear_rip_queue();
    queue_->clear_job_progress_rows();
  }
}

void QueueServices::join_all_rip_threads() {
  if (queue_) {
    queue_->join_all_rip_threads();
    queue_->forget_running_jobs();
  }
}

void QueueServices::handle_event(UiEvent &event) {
  // Job messages are consumed here even when the payload is of another type, so they never reach
  // next while a queue exists.
  if (queue_ && event.message == UiMessage::JobProgress) {
    if (const auto *update = dynamic_cast<const JobProgressUpdate *>(event.payload.get())) {
      queue_->on_job_progress_message(*update);
    }
    return;
  }
  if (queue_ && event.message == UiMessage::JobFinished) {
    if (const auto *notice = dynamic_cast<const JobFinishedNotice *>(event.payload.get())) {
      queue_->on_job_finished_message(*notice);
    }
    return;
  }
  next().handle_event(event);
}

void QueueServices::run_menu_command(MenuCommand command) {
  // A command the package commands do not handle goes on to next.
  if (packages_ && packages_->run_command(command)) {
    return;
  }
  next().run_menu_command(command);
}

} // namespace pelmo
