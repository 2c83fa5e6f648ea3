#pragma once

// Entry points of every RIP: one image file into one device file, or the sheets of a nest into
// one device file each.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jobs/nesting_layout.h"
#include "jobs/stream_rip.h"
#include "jobs/stream_rip_options.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

struct RipJobCallbacks {
  std::function<void(const std::string &)> on_log;
  std::function<void(const ProgressInfo &)> on_progress;
  std::function<bool()> is_cancelled; // called from several threads at once
  bool forward_engine_log = false;    // also hand every process log line to on_log
};

// Throws unless `path` names a regular file (a FIFO would hang the rip, a device never end).
void require_regular_input(const std::string &path);

// 600 when any source is laid out above 350 dpi, else 300. Probe errors pass through.
std::uint32_t select_source_layout_dpi(const std::vector<std::string> &paths);
// The layout resolution of every distinct source path of the sheets; 300 without any.
std::uint32_t select_sheets_layout_dpi(const std::vector<SheetLayout> &sheets);

// Registers a Logger sink forwarding to on_log when asked for; 0 when none was registered.
std::uint64_t register_job_log_sink(const RipJobCallbacks &callbacks);

// Returns `output_path`. Throws on every failure (RipCancelledError when cancelled), also when
// the image gave nothing to rip. With `keep_existing_target` a file that appears at the output
// path meanwhile stays and the job fails with DeviceFileExistsError.
std::string run_single_file_rip_job(const std::string &input_path, const std::string &output_path,
                                    const RipSettings &rip_settings,
                                    const IccSettings &fallback_icc, float width_in,
                                    float height_in, const RipJobCallbacks &callbacks,
                                    const JobSettings *job_settings,
                                    float configured_sheet_width_in,
                                    bool keep_existing_target = false);

// One device file per sheet, in sheet order; several sheets at a time when the parallelism
// settings allow. After every worker has stopped, the first failure (in worker start order)
// is thrown; a sheet with nothing to rip is a failure.
std::vector<std::string>
run_sheet_rip_job(const std::vector<SheetLayout> &sheets, const std::string &output_base_path,
                  const RipSettings &rip_settings, const IccSettings &fallback_icc,
                  const RipJobCallbacks &callbacks, const JobSettings *job_settings,
                  float configured_sheet_width_in);

} // namespace pelmo
