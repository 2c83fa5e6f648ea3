#pragma once

// The hot folder's part in the manual road of a job. Does nothing until the hot folder's own
// GUI glue fills it in.

#include <cstdint>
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
  // Before a job's thread starts: the record that lets the next start settle the job should the
  // program end between its device files and the finalisation of its sources. `done_marker` is
  // what the thread writes once its files are in place (empty: the job needs no record). False,
  // with the reason, when the record cannot be kept: the job must not start.
  virtual bool open_job_record(const RipJob & /*job*/, std::string & /*done_marker*/,
                               std::string & /*error*/) {
    return true;
  }
  // After the job's finish notice was handled: its sources are finalised or it failed.
  virtual void close_job_record(std::uint64_t /*job_id*/) {}
};

} // namespace pelmo
