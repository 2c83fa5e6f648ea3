/*
 * Runs a queued job through the sheet pipeline, adapting the queue's callbacks to the pipeline's
 * and the pipeline's cancellation error to the queue's. Both methods pass the job's sheet width
 * and job settings along with its rip settings.
 */
#include "gui/queue/pipeline_job_runner.h"

#include "jobs/rip_job_runners.h"

namespace pelmo {
namespace {

RipJobCallbacks pipeline_callbacks(const JobRunCallbacks &callbacks) {
  RipJobCallbacks out;
  out.on_log = callbacks.log;
  // An unset progress callback stays unset; a set one is wrapped to convert each ProgressInfo into
  // a JobRunProgress.
  if (callbacks.progress) {
    out.on_progress = [progress = callbacks.progress](const ProgressInfo &info) {
      progress(JobRunProgress{info.current, info.total, info.percent, info.text});
    };
  }
  out.is_cancelled = callbacks.is_cancelled;
  out.forward_engine_log = false;
  return out;
}

} // namespace

void PipelineJobRunner::run_single_file(const RipJob &job, const JobRunCallbacks &callbacks) {
  try {
    run_single_file_rip_job(job.input_path, job.output_path, job.rip_settings, job.job_settings.icc,
                            job.placed_width_in, job.placed_height_in,
                            pipeline_callbacks(callbacks), &job.job_settings, job.sheet_width_in);
  } catch (const RipCancelledError &) {
    // Only cancellation is translated, so the queue sees JobRunCancelled; every other exception
    // passes through unchanged.
    throw JobRunCancelled();
  }
}

std::vector<std::string> PipelineJobRunner::run_sheets(const RipJob &job,
                                                       const JobRunCallbacks &callbacks) {
  try {
    return run_sheet_rip_job(job.sheets, job.sheet_output_base, job.rip_settings,
                             job.job_settings.icc, pipeline_callbacks(callbacks), &job.job_settings,
                             job.sheet_width_in);
  } catch (const RipCancelledError &) {
    throw JobRunCancelled();
  }
}

} // namespace pelmo
