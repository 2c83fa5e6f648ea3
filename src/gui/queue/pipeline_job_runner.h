#pragma once

// The job runner of the program: the sheet pipeline's single-file and sheet runners.

#include "gui/queue/job_runner.h"

namespace pelmo {

class PipelineJobRunner final : public JobRunner {
public:
  void run_single_file(const RipJob &job, const JobRunCallbacks &callbacks) override;
  std::vector<std::string> run_sheets(const RipJob &job, const JobRunCallbacks &callbacks) override;
};

} // namespace pelmo
