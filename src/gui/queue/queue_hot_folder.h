#pragma once

// The hot folder's part in the manual road of a job. Does nothing until the hot folder's own
// GUI glue fills it in.

#include <string>

#include "gui/queue/rip_job.h"

namespace pelmo {

class QueueHotFolder {
public:
  virtual ~QueueHotFolder() = default;
  // False with a detail when a queued job's hot-folder source vanished or changed.
  virtual bool check_queued_job_source(const RipJob & /*job*/, std::string & /*detail*/) {
    return true;
  }
  virtual void drop_queued_hotfolder_job(const RipJob & /*job*/, const std::string & /*detail*/) {}
  virtual void apply_deferred_hotfolder_removals() {}
  // Called when a request has ended; may start the next one.
  virtual void dispatch_hotfolder_auto_rip() {}
};

} // namespace pelmo
