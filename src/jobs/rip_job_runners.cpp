/*
 * Runs RIP jobs for a single file or for a set of nested sheets. Both paths check that their
 * inputs are regular files, resolve the job settings, and choose a layout dpi from the source
 * images' metadata. They forward engine log lines for the job's duration when asked, then hand the
 * work to StreamRip, turning a false result into an exception. Sheet jobs plan one output per
 * sheet and may spread the sheets over worker threads that pull indices from a shared counter.
 * SheetProgress merges the per-sheet progress reports into one job percentage.
 */
#include "jobs/rip_job_runners.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "foundation/join_all.h"
#include "foundation/logger.h"
#include "image/image_meta_probe.h"
#include "jobs/output_paths.h"
#include "jobs/sheet_rip_setup.h"
#include "platform/file_status.h"
#include "platform/process_memory.h"
#include "settings/job_settings_file.h"
#include "settings/parallelism.h"

namespace pelmo {

namespace {

JobSettings resolve_job_settings(const RipSettings &rip_settings, const IccSettings &fallback_icc,
                                 const JobSettings *job_settings) {
  // Explicit settings are copied; a null pointer means defaults derived from the rip settings and
  // the fallback ICC.
  return job_settings ? *job_settings : job_settings_defaults_from(rip_settings, fallback_icc);
}

// Removes the job's log sink on every way out.
class JobLogSink {
public:
  // The id is 0 when forwarding is off, and the destructor still passes that id to remove_sink.
  explicit JobLogSink(const RipJobCallbacks &callbacks) : id_(register_job_log_sink(callbacks)) {}
  JobLogSink(const JobLogSink &) = delete;
  JobLogSink &operator=(const JobLogSink &) = delete;
  ~JobLogSink() { Logger::instance().remove_sink(id_); }

private:
  std::uint64_t id_;
};

// Per-sheet progress merged into one job percentage.
class SheetProgress {
public:
  SheetProgress(std::size_t sheets, std::function<void(const ProgressInfo &)> sink)
      : table_(sheets, 0.0F), sink_(std::move(sink)) {}

  // The reported percent is clamped, with NaN or values above 100 counted as 100 and negative
  // values as 0. The job percent is then the mean of all sheet entries: sheets at 100, 50 and 0
  // give 50. The table is updated under one mutex and the sink is called under another, so sink
  // calls are serialised without holding the table lock.
  void relay(std::size_t index, const ProgressInfo &report) {
    const std::size_t n = table_.size();
    ProgressInfo copy = report;
    const std::string prefix =
        n >= 2 ? "Sheet " + std::to_string(index + 1) + "/" + std::to_string(n) + ": "
               : std::string();
    {
      const std::lock_guard<std::mutex> lock(progress_mutex_);
      float p = copy.percent;
      if (std::isnan(p) || p > 100.0F) {
        p = 100.0F;
      } else if (p < 0.0F) {
        p = 0.0F;
      }
      table_[index] = p;
      float sum = 0.0F;
      for (const float v : table_) {
        sum += v;
      }
      copy.percent = sum / static_cast<float>(n);
    }
    copy.text = prefix + copy.text;
    const std::lock_guard<std::mutex> lock(callback_mutex_);
    sink_(copy);
  }

  // Marks the sheet finished without emitting a report; the next report from any sheet includes
  // it.
  void complete(std::size_t index) {
    const std::lock_guard<std::mutex> lock(progress_mutex_);
    table_[index] = 100.0F;
  }

private:
  std::vector<float> table_;
  std::function<void(const ProgressInfo &)> sink_;
  std::mutex progress_mutex_;
  std::mutex callback_mutex_;
};

} // namespace

void require_regular_input(const std::string &path) {
  int error = 0;
  const platform::FileStatus status = platform::file_status(path, true, error);
  if (error != 0) {
    throw std::runtime_error("RIP job: cannot read the input: " +
                             std::system_category().message(error) + ": " + path);
  }
  if (!status.is_regular) {
    throw std::runtime_error("RIP job: the input is not a regular file: " + path);
  }
}

std::uint32_t select_source_layout_dpi(const std::vector<std::string> &paths) {
  std::vector<float> dpis;
  dpis.reserve(paths.size());
  for (const std::string &path : paths) {
    const ImageMeta meta = ImageMetaProbe::probe(path);
    // Each image uses its own dpi when positive, otherwise effective_dpi of its axis values with
    // 300 as fallback. Any non-positive result becomes 300.
    float dpi = meta.dpi > 0.0F ? meta.dpi : effective_dpi(meta.dpi_x, meta.dpi_y, 300.0F);
    dpis.push_back(dpi > 0.0F ? dpi : 300.0F);
  }
  // The chosen value is truncated to an integer.
  return static_cast<std::uint32_t>(choose_layout_dpi(dpis));
}

std::uint32_t select_sheets_layout_dpi(const std::vector<SheetLayout> &sheets) {
  // The std::set probes each distinct non-empty path once, in sorted order. With no paths, the
  // default source dpi is used.
  std::set<std::string> paths;
  for (const SheetLayout &sheet : sheets) {
    for (const auto &p : sheet.placements) {
      if (!p.path.empty()) {
        paths.insert(p.path);
      }
    }
  }
  if (paths.empty()) {
    return static_cast<std::uint32_t>(default_source_dpi());
  }
  return select_source_layout_dpi(std::vector<std::string>(paths.begin(), paths.end()));
}

std::uint64_t register_job_log_sink(const RipJobCallbacks &callbacks) {
  if (!callbacks.forward_engine_log || !callbacks.on_log) {
    return 0;
  }
  // The sink is added only when forwarding is requested and on_log is set; the log level is
  // dropped.
  return Logger::instance().add_sink(
      [on_log = callbacks.on_log](LogLevel, const std::string &line) { on_log(line); });
}

std::string run_single_file_rip_job(const std::string &input_path, const std::string &output_path,
                                    const RipSettings &rip_settings,
                                    const IccSettings &fallback_icc, float width_in,
                                    float height_in, const RipJobCallbacks &callbacks,
                                    const JobSettings *job_settings,
                                    float configured_sheet_width_in, bool keep_existing_target) {
  // The input is checked before settings are resolved or the image is probed, so a bad input
  // throws first.
  require_regular_input(input_path);
  const JobSettings job = resolve_job_settings(rip_settings, fallback_icc, job_settings);
  StreamRipOptions options = make_stream_rip_options(job);
  options.performance = rip_settings.rip_performance;
  options.source_dpi = select_source_layout_dpi({input_path});
  options.keep_existing_target = keep_existing_target;
  // Only a positive width overrides the options' sheet width.
  if (configured_sheet_width_in > 0.0F) {
    options.configured_sheet_width_in = configured_sheet_width_in;
  }
  Logger::instance().log(LogLevel::Info, "source-driven layout dpi selected: ", options.source_dpi);
  StreamRipContext context{options, {}, {}};
  if (callbacks.on_progress) {
    context.on_progress = callbacks.on_progress;
  }
  if (callbacks.is_cancelled) {
    context.is_cancelled = callbacks.is_cancelled;
  }
  // The log sink exists only around the rip, and is removed on return or on a throw.
  const JobLogSink sink(callbacks);
  if (!StreamRip::rip_single(context, input_path, output_path, rip_settings, width_in, height_in)) {
    // Callers report the returned path as written; a missing file must not pass as success.
    throw std::runtime_error("RIP job: nothing to rip, no device file written: " + output_path);
  }
  return output_path;
}

std::vector<std::string>
run_sheet_rip_job(const std::vector<SheetLayout> &sheets, const std::string &output_base_path,
                  const RipSettings &rip_settings, const IccSettings &fallback_icc,
                  const RipJobCallbacks &callbacks, const JobSettings *job_settings,
                  float configured_sheet_width_in) {
  // Every input is checked before any sheet is ripped.
  for (const SheetLayout &sheet : sheets) {
    for (const auto &placement : sheet.placements) {
      if (!placement.path.empty()) {
        require_regular_input(placement.path);
      }
    }
  }
  const JobSettings job = resolve_job_settings(rip_settings, fallback_icc, job_settings);
  StreamRipOptions options = make_stream_rip_options(job);
  options.performance = rip_settings.rip_performance;
  options.source_dpi = select_sheets_layout_dpi(sheets);
  Logger::instance().log(LogLevel::Info, "source-driven layout dpi selected: ", options.source_dpi);
  options.configured_sheet_width_in = configured_sheet_width_in;

  const JobLogSink sink(callbacks);
  // There is exactly one output per sheet, so outputs[i] matches sheets[i]. Zero sheets give no
  // outputs and return an empty list.
  const std::vector<std::string> outputs =
      plan_sheet_output_paths(output_base_path, sheets.size(), job);
  if (callbacks.on_log) {
    for (const std::string &path : outputs) {
      callbacks.on_log("Output: " + path);
    }
  }
  const std::uint32_t threads =
      resolve_sheet_threads(sheets.size(), hardware_thread_count(), read_rip_parallel_env(),
                            rip_settings.rip_performance, kSheetWorkerBytes,
                            platform::physical_memory_bytes());
  if (threads >= 2 && callbacks.on_log) {
    callbacks.on_log("Sheet RIP parallelism: threads=" + std::to_string(threads));
  }
  SheetProgress progress(sheets.size(), callbacks.on_progress);

  // Each sheet gets its own context with copied options. The progress lambda holds `progress` by
  // reference, which needs every worker to finish before this function returns. In the serial
  // loop, a failing sheet's exception stops the remaining sheets.
  const auto sheet_step = [&](std::size_t i) {
    StreamRipContext context{options, {}, {}};
    if (callbacks.on_progress) {
      context.on_progress = [&progress, i](const ProgressInfo &report) {
        progress.relay(i, report);
      };
    }
    if (callbacks.is_cancelled) {
      context.is_cancelled = callbacks.is_cancelled;
    }
    if (!StreamRip::rip_sheet(context, sheets[i], outputs[i], options, rip_settings)) {
      throw std::runtime_error("RIP job: sheet " + std::to_string(i + 1) +
                               " has nothing to rip, no device file written: " + outputs[i]);
    }
    if (callbacks.on_progress) {
      progress.complete(i);
    }
  };

  if (threads <= 1) {
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      sheet_step(i);
    }
    return outputs;
  }
  std::atomic<std::uint64_t> next{0};
  const auto worker = [&] {
    for (;;) {
      // fetch_add hands each index to exactly one worker, so each sheet is ripped once; a worker
      // stops once the index passes the last sheet.
      const std::uint64_t i = next.fetch_add(1);
      if (i >= sheets.size()) {
        return;
      }
      sheet_step(static_cast<std::size_t>(i));
    }
  };
  std::vector<std::future<void>> workers;
  workers.reserve(threads);
  std::exception_ptr failure;
  try {
    for (std::uint32_t t = 0; t < threads; ++t) {
      workers.push_back(std::async(std::launch::async, worker));
    }
  } catch (...) {
    // If starting a thread throws, the exception is kept and passed to join_all together with the
    // workers already started.
    failure = std::current_exception();
  }
  join_all(workers, failure);
  return outputs;
}

} // namespace pelmo
