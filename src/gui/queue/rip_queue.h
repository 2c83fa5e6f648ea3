#pragma once

// The RIP queue of one request, owned by the GUI thread: admits jobs by weight and by what the
// running jobs touch, runs each on a thread of its own, cleans the project list up after each
// success and reports the outcome when nothing is left.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui/queue/job_cleanup.h"
#include "gui/queue/job_runner.h"
#include "gui/queue/queue_hot_folder.h"
#include "gui/queue/queue_project.h"
#include "gui/queue/rip_job.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"
#include "settings/parallelism.h"

namespace pelmo {

struct RunningRipJob {
  std::uint64_t id = 0;
  RipJob job;
  JobCleanupContext cleanup;
  std::set<std::string> entry_ids;
  std::string nest_id;
  std::uint32_t concurrency_limit = 1;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::thread thread;
};

struct JobProgressRow {
  float percent = 0.0F;
  std::set<std::string> entry_ids;
  std::string nest_id;
};

// Starts `body` on `thread`; false when no thread could be made.
using ThreadStarter = std::function<bool(std::thread &thread, std::function<void()> body)>;
bool start_std_thread(std::thread &thread, std::function<void()> body);

struct RipQueueEnvironment {
  ShellState &state; // settings, status text, event queue, shutdown flag
  UiPort &port;
  QueueProject &project;
  QueueHotFolder &hot_folder;
  JobRunner &runner;
  std::function<std::uint32_t()> hardware_threads = hardware_thread_count;
  std::function<RipParallelEnv()> parallel_env = read_rip_parallel_env;
  ThreadStarter start_thread = start_std_thread;
};

class RipQueue {
public:
  explicit RipQueue(RipQueueEnvironment env);
  // Cancels and joins whatever still runs.
  ~RipQueue();
  RipQueue(const RipQueue &) = delete;
  RipQueue &operator=(const RipQueue &) = delete;

  // Takes the jobs over; the queue's active flag afterwards (false for an empty list).
  bool start_rip_queue(std::vector<RipJob> jobs);
  void dispatch_rip_jobs();
  bool rip_queue_has_undispatched_jobs() const;
  void finish_rip_queue_if_idle();

  void on_job_progress_message(const JobProgressUpdate &update);
  void on_job_finished_message(const JobFinishedNotice &notice);

  // Close chain: the running jobs see the cancel flag at their next strip.
  void cancel_all_rip_jobs();
  void clear_rip_queue();
  void clear_job_progress_rows();
  void join_all_rip_threads();
  void forget_running_jobs();
  void set_active(bool active) { active_ = active; }

  bool active() const { return active_; }
  const std::vector<RipJob> &queue() const { return queue_; }
  std::size_t dispatch_index() const { return dispatch_index_; }
  const std::map<std::uint64_t, RunningRipJob> &running() const { return running_; }
  const std::map<std::uint64_t, JobProgressRow> &progress_rows() const { return progress_rows_; }

private:
  bool select_next_dispatchable_job(std::size_t &position, std::uint32_t &limit,
                                    JobDispatchKeys &keys);
  bool conflicts_with_running_job(const RipJob &job, const JobDispatchKeys &keys) const;
  bool start_rip_thread(std::uint64_t id, std::function<void()> body);
  void join_rip_thread(std::uint64_t id);
  void update_job_progress_row(std::uint64_t id, float percent,
                               const std::vector<std::string> &entry_ids,
                               const std::string &nest_id);
  void erase_job_progress_row(std::uint64_t id);
  void set_status(const std::string &text);
  void log(const std::string &line) const;

  RipQueueEnvironment env_;
  std::vector<RipJob> queue_;
  std::size_t dispatch_index_ = 0;
  std::uint64_t next_job_id_ = 1;
  std::map<std::uint64_t, RunningRipJob> running_;
  bool active_ = false;
  bool had_errors_ = false;
  bool cancelled_ = false;
  std::atomic<bool> cancel_all_{false};
  std::map<std::uint64_t, JobProgressRow> progress_rows_;
};

} // namespace pelmo
