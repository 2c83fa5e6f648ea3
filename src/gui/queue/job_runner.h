#pragma once

// The port through which a job thread runs the RIP of one job: the sheet pipeline's runners in
// the program, a fake in tests.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/queue/rip_job.h"

namespace pelmo {

struct JobRunProgress {
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  float percent = 0.0F; // nominally 0..100, not guaranteed
  std::string text;
};

struct JobRunCallbacks {
  std::function<void(const std::string &)> log;
  std::function<void(const JobRunProgress &)> progress; // may be called from several threads
  std::function<bool()> is_cancelled;
};

// What a runner throws when the cancel predicate answered true.
class JobRunCancelled : public std::runtime_error {
public:
  JobRunCancelled() : std::runtime_error("RIP cancelled") {}
};

class JobRunner {
public:
  virtual ~JobRunner() = default;
  // Writes the job's device file; throws JobRunCancelled or another exception on failure.
  virtual void run_single_file(const RipJob &job, const JobRunCallbacks &callbacks) = 0;
  // Writes one device file per sheet and returns their paths in sheet order.
  virtual std::vector<std::string> run_sheets(const RipJob &job,
                                              const JobRunCallbacks &callbacks) = 0;
};

} // namespace pelmo
