#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/rip_performance.h"

namespace pelmo {

// The parallelism environment variables as found when read; nullopt when unset.
struct RipParallelEnv {
  std::optional<std::string> parallel_sheets;      // PELMO_RIP_PARALLEL_SHEETS
  std::optional<std::string> sheet_threads;        // PELMO_RIP_SHEET_THREADS
  std::optional<std::string> parallel_channels;    // PELMO_RIP_PARALLEL_CHANNELS
  std::optional<std::string> parallel_rows;        // PELMO_RIP_PARALLEL_ROWS
  std::optional<std::string> row_threads;          // PELMO_RIP_ROW_THREADS
  std::optional<std::string> max_concurrent_jobs;  // PELMO_RIP_MAX_CONCURRENT_JOBS
  std::optional<std::string> parallel_writer_rows; // PELMO_RIP_PARALLEL_WRITER_ROWS
  std::optional<std::string> writer_threads;       // PELMO_RIP_WRITER_THREADS
};

struct RipJobWeight {
  bool single_file = true;
  bool sheet_job = false;
  std::uint32_t sheet_count = 1;
  std::uint64_t device_pixels = 0;
  double weight = 1.0;
};

// The CPUs this process may run on (affinity and cgroup CPU quota), at least 1.
std::uint32_t hardware_thread_count();

RipParallelEnv read_rip_parallel_env();
// true when the word decides (flag then set); null reads as the empty text.
bool parse_parallel_mode_word(const char *text, bool &flag);
bool parse_parallel_mode_word(const std::optional<std::string> &text, bool &flag);
RipJobWeight estimate_rip_job_weight(bool sheet_job, std::uint32_t sheet_count,
                                     std::uint64_t device_pixels);

// h is the hardware thread count; 0 reads as 2.
std::uint32_t resolve_concurrent_rip_jobs(std::uint32_t h, const RipJobWeight &weight,
                                          const RipParallelEnv &env,
                                          const RipPerformanceSettings &settings);
// Share of physical memory that the sheet workers of a job may take together: the automatic
// policy starts no further sheet worker whose memory would pass it.
inline constexpr double kSheetWorkersMemoryShare = 0.5;

// `sheet_bytes` is the memory one sheet worker may take and `physical_bytes` the machine's; with
// both known the automatic count keeps count x sheet_bytes within kSheetWorkersMemoryShare of
// physical_bytes (at least one worker). Counts set by environment or settings are kept.
std::uint32_t resolve_sheet_threads(std::uint64_t sheets, std::uint32_t h,
                                    const RipParallelEnv &env,
                                    const RipPerformanceSettings &settings,
                                    std::uint64_t sheet_bytes = 0,
                                    std::uint64_t physical_bytes = 0);
std::uint32_t resolve_channel_threads(std::uint32_t h, const RipPerformanceSettings &settings);
bool resolve_parallel_channels(bool allow_auto, std::uint64_t work_size, std::uint64_t threshold,
                               std::uint32_t h, const RipParallelEnv &env,
                               const RipPerformanceSettings &settings);
std::uint32_t resolve_row_threads(std::uint32_t rows, std::uint32_t width, std::uint32_t h,
                                  const RipParallelEnv &env,
                                  const RipPerformanceSettings &settings);

// Threads that pack a device-file strip of `rows` row cycles of `cycle_len` bytes.
std::uint32_t resolve_writer_threads(std::uint32_t rows, std::uint64_t cycle_len, std::uint32_t h,
                                     const RipParallelEnv &env);

// Environment switches of this build: null or empty is false, "0"/"false"/"off"/"no" (any case)
// are false, everything else true.
bool parse_env_bool(const char *text);
// Logs the "ignored" warning once per variable name per process.
void warn_ignored_rip_output_env_override(const char *name);

} // namespace pelmo
