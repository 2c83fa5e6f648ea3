#pragma once

// The Send to RIP command: the selection becomes jobs with unique outputs, held as the pending
// request while the pre-RIP update check runs, then handed to the queue or dropped.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/queue/queue_project.h"
#include "gui/queue/rip_job.h"
#include "gui/queue/rip_queue.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"

namespace pelmo {

enum class CheckMode : std::uint32_t { startup = 0, rip_request = 1 };

struct UnplacedSourceGroup {
  std::string source_id;
  std::int32_t count = 0;
  std::string reason; // of the first unplaced item
};
// Per source entry id, ascending.
std::vector<UnplacedSourceGroup> group_unplaced_by_source(const NestingResult &layout);

// False with the operator's text when the custom output folder cannot take a job's output.
bool probe_output_policy(const RipSettings &settings, std::string &error);

struct SendToRipEnvironment {
  ShellState &state; // settings, status, check flags, event queue
  UiPort &port;
  QueueProject &project;
  RipQueue &queue;
  // Submits the background check; on refusal it clears the check flag and, for a RIP
  // request, the pending request.
  std::function<void(CheckMode)> submit_check;
};

class SendToRip {
public:
  explicit SendToRip(SendToRipEnvironment env) : env_(std::move(env)) {}

  void send_to_rip();
  bool collect_send_to_rip_jobs(std::vector<RipJob> &jobs);
  bool build_rip_jobs_for_selection(std::vector<RipJob> &jobs);
  // blocked: a mandatory update refuses the RIP.
  void resolve_pending_rip_request(bool blocked);
  void clear_pending_rip_request();

  const std::vector<RipJob> &pending_jobs() const { return pending_jobs_; }
  bool pending_has_jobs() const { return pending_has_jobs_; }

private:
  void set_status(const std::string &text);
  void log(const std::string &line) const;

  SendToRipEnvironment env_;
  std::vector<RipJob> pending_jobs_;
  bool pending_has_jobs_ = false;
};

} // namespace pelmo
