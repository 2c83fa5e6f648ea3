/*
 * Decides how many threads and concurrent jobs the RIP uses for sheets, colour channels, rows and
 * output writing. Most resolve functions consult sources in order: an environment value from
 * RipParallelEnv, then the manual values of the normalised performance settings, then an automatic
 * choice from the usable CPU count h and the work size. An h of 0 is treated as 2. Mode words that
 * are unknown or "auto" leave the decision to the next source. Counts are capped per kind of work,
 * and every resolver returns at least one thread.
 */
#include "settings/parallelism.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "foundation/cpu_count.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace pelmo {

namespace {

std::optional<std::string> env_text(const char *name) { return platform::environment_value(name); }

// A count variable counts only when its leading part reads as a decimal number above 0.
std::optional<std::uint64_t> usable_count(const std::optional<std::string> &text) {
  if (!text || text->empty()) {
    return std::nullopt;
  }
  const unsigned long value = std::strtoul(text->c_str(), nullptr, 10);
  if (value == 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

std::string lower_copy(const char *text) {
  return ascii_lower(text == nullptr ? std::string() : std::string(text));
}

// An unknown CPU count of 0 is treated as two.
std::uint32_t effective_h(std::uint32_t h) { return h == 0 ? 2 : h; }

// Saturates instead of wrapping when narrowing to 32 bits.
std::uint32_t to_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
}

} // namespace

std::uint32_t hardware_thread_count() {
  // The CPUs the process may use: a process held to two CPUs gains nothing from eight workers.
  return usable_cpu_count();
}

// Collects the variables into one value, which the resolve functions take as a parameter.
RipParallelEnv read_rip_parallel_env() {
  RipParallelEnv env;
  env.parallel_sheets = env_text("PELMO_RIP_PARALLEL_SHEETS");
  env.sheet_threads = env_text("PELMO_RIP_SHEET_THREADS");
  env.parallel_channels = env_text("PELMO_RIP_PARALLEL_CHANNELS");
  env.parallel_rows = env_text("PELMO_RIP_PARALLEL_ROWS");
  env.row_threads = env_text("PELMO_RIP_ROW_THREADS");
  env.max_concurrent_jobs = env_text("PELMO_RIP_MAX_CONCURRENT_JOBS");
  env.parallel_writer_rows = env_text("PELMO_RIP_PARALLEL_WRITER_ROWS");
  env.writer_threads = env_text("PELMO_RIP_WRITER_THREADS");
  return env;
}

std::uint32_t resolve_writer_threads(std::uint32_t rows, std::uint64_t cycle_len, std::uint32_t h,
                                     const RipParallelEnv &env) {
  // Below these sizes the threads cost more than the packing they share.
  constexpr std::uint32_t kMaxWriterThreads = 32;
  constexpr std::uint32_t kAutoMinRows = 512;
  constexpr std::uint64_t kAutoMinBytes = 16ull * 1024 * 1024;
  constexpr std::uint32_t kRowsPerThread = 128;
  // With fewer than two rows or an empty cycle there is nothing to share out.
  if (rows < 2 || cycle_len == 0) {
    return 1;
  }
  bool force = false;
  // An explicit off word gives 1. An explicit on word skips the size test below, and any other
  // word leaves the automatic path.
  const bool decided = parse_parallel_mode_word(env.parallel_writer_rows, force);
  if (decided && !force) {
    return 1;
  }
  // Leading decimal digits ("7abc" is 7); none or zero leaves the choice to the machine.
  std::uint64_t n = 0;
  for (const char c : env.writer_threads.value_or("")) {
    if (c < '0' || c > '9') {
      break;
    }
    // Each step is capped at 2^20 so a long digit string cannot overflow; the count is later held
    // to 32 anyway.
    n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 20);
  }
  // For example, no count with h 16 gives clamp(16, 2, 12) = 12 threads, and a count of 50 gives
  // 32.
  std::uint32_t threads =
      n > 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kMaxWriterThreads))
            : std::clamp<std::uint32_t>(effective_h(h), 2, 12);
  if (!decided) {
    // For example, 2048 rows with a cycle_len of 16384 make 32 MiB, above the 16 MiB floor. The
    // threads then become min(2048 / 128 = 16, 12) = 12.
    if (rows < kAutoMinRows || cycle_len * rows < kAutoMinBytes) {
      return 1;
    }
    threads = std::min(std::max<std::uint32_t>(rows / kRowsPerThread, 1), threads);
  }
  // Never more threads than rows, and always at least one.
  return std::max<std::uint32_t>(std::min(threads, rows), 1);
}

// Returns whether the word decides, and writes flag only then. Empty, "auto" and unknown words
// return false and leave flag as it was.
bool parse_parallel_mode_word(const char *text, bool &flag) {
  const std::string word = lower_copy(text);
  if (word.empty() || word == "auto") {
    return false;
  }
  if (word == "1" || word == "true" || word == "on" || word == "yes" || word == "force") {
    flag = true;
    return true;
  }
  if (word == "0" || word == "false" || word == "off" || word == "no" || word == "disable") {
    flag = false;
    return true;
  }
  return false;
}

bool parse_parallel_mode_word(const std::optional<std::string> &text, bool &flag) {
  return parse_parallel_mode_word(text ? text->c_str() : nullptr, flag);
}

// Weight starts from size: 1 below 45 million device pixels, 2 below 120 million, else 3. It adds
// 0.75 for a sheet job and 0.35 per extra sheet up to 2. For example, a 60-million-pixel sheet job
// of 3 sheets weighs 2 + 0.75 + 0.7 = 3.45.
RipJobWeight estimate_rip_job_weight(bool sheet_job, std::uint32_t sheet_count,
                                     std::uint64_t device_pixels) {
  RipJobWeight w;
  w.sheet_job = sheet_job;
  w.single_file = !sheet_job;
  w.sheet_count = sheet_count == 0 ? 1 : sheet_count;
  w.device_pixels = device_pixels;
  double weight = 3.0;
  if (device_pixels < 45'000'000ULL) {
    weight = 1.0;
  } else if (device_pixels < 120'000'000ULL) {
    weight = 2.0;
  }
  if (sheet_job) {
    weight += 0.75;
  }
  if (w.sheet_count >= 2) {
    weight += std::min(static_cast<double>(w.sheet_count - 1) * 0.35, 2.0);
  }
  w.weight = weight;
  return w;
}

std::uint32_t resolve_concurrent_rip_jobs(std::uint32_t h, const RipJobWeight &weight,
                                          const RipParallelEnv &env,
                                          const RipPerformanceSettings &settings) {
  h = effective_h(h);
  // The cap is half the CPUs, held to 1..8, and it bounds the environment and manual counts too.
  const std::uint32_t cap = std::min(std::max(h / 2, 1U), 8U);
  if (const auto count = usable_count(env.max_concurrent_jobs)) {
    return to_u32(std::min<std::uint64_t>(*count, cap));
  }
  const RipPerformanceSettings p = normalize_rip_performance_settings(settings, h);
  if (p.mode == RipPerformanceMode::manual && p.max_concurrent_jobs != 0) {
    return std::max(std::min(p.max_concurrent_jobs, cap), 1U);
  }
  // In the automatic choice heavier jobs get fewer slots. With h 16, a weight of 3.45 gives min(16
  // / 8, 2) = 2, and a weight of 1 gives min(4, 8) = 4.
  if (h < 4) {
    return 1;
  }
  const double w = weight.weight;
  if (w >= 4.0) {
    return 1;
  }
  if (w >= 3.0) {
    return std::min(std::max(h / 8, 1U), 2U);
  }
  const std::uint32_t quarter = std::max(h / 4, 1U);
  if (w >= 2.0) {
    return std::min(quarter, 2U);
  }
  return std::min(quarter, cap);
}

std::uint32_t resolve_sheet_threads(std::uint64_t sheets, std::uint32_t h,
                                    const RipParallelEnv &env,
                                    const RipPerformanceSettings &settings,
                                    std::uint64_t sheet_bytes, std::uint64_t physical_bytes) {
  if (sheets < 2) {
    return 1;
  }
  h = effective_h(h);
  bool on = false;
  // An explicit off word disables sheet threads. An on word only passes this test and still goes
  // through the counts below.
  if (parse_parallel_mode_word(env.parallel_sheets, on) && !on) {
    return 1;
  }
  const std::uint64_t bound = std::min<std::uint64_t>(sheets, 8);
  if (const auto count = usable_count(env.sheet_threads)) {
    return to_u32(std::min(*count, bound));
  }
  const RipPerformanceSettings p = normalize_rip_performance_settings(settings, h);
  if (p.mode == RipPerformanceMode::manual) {
    if (p.parallel_sheets == ParallelSwitch::disabled) {
      return 1;
    }
    if (p.sheet_threads != 0) {
      return to_u32(std::min<std::uint64_t>(p.sheet_threads, bound));
    }
  }
  // For example, h 24 with 10 sheets gives min(24 / 6 = 4, min(8, 4)) = 4 workers before the
  // memory check.
  std::uint64_t automatic =
      std::min<std::uint64_t>(std::max(h / 6, 1U), std::min<std::uint64_t>(bound, 4));
  // The memory limit applies only when both sizes are known. The workers are held to
  // kSheetWorkersMemoryShare of physical memory divided by one sheet's bytes, and a fit of 0 still
  // yields one worker.
  if (sheet_bytes != 0 && physical_bytes != 0) {
    const double allowed = static_cast<double>(physical_bytes) * kSheetWorkersMemoryShare;
    const auto fit = static_cast<std::uint64_t>(allowed / static_cast<double>(sheet_bytes));
    automatic = std::min(automatic, fit);
  }
  return to_u32(std::max<std::uint64_t>(1, automatic));
}

std::uint32_t resolve_channel_threads(std::uint32_t h, const RipPerformanceSettings &settings) {
  h = effective_h(h);
  const RipPerformanceSettings p = normalize_rip_performance_settings(settings, h);
  // Manual channel threads are held to 1..5, and the automatic value is h clamped to 2..5.
  if (p.mode == RipPerformanceMode::manual && p.channel_threads != 0) {
    return std::max(std::min(p.channel_threads, 5U), 1U);
  }
  return std::clamp(h, 2U, 5U);
}

bool resolve_parallel_channels(bool allow_auto, std::uint64_t work_size, std::uint64_t threshold,
                               std::uint32_t h, const RipParallelEnv &env,
                               const RipPerformanceSettings &settings) {
  bool decision = false;
  // A recognised word in the environment decides outright, ahead of the settings.
  if (parse_parallel_mode_word(env.parallel_channels, decision)) {
    return decision;
  }
  h = effective_h(h);
  const RipPerformanceSettings p = normalize_rip_performance_settings(settings, h);
  if (p.mode == RipPerformanceMode::manual) {
    if (p.parallel_channels == ParallelSwitch::disabled) {
      return false;
    }
    if (p.parallel_channels == ParallelSwitch::enabled) {
      // Manual enabled runs in parallel whenever at least two channel threads result, ignoring
      // allow_auto and the size threshold.
      return resolve_channel_threads(h, p) >= 2;
    }
  }
  return allow_auto && resolve_channel_threads(h, p) >= 2 && work_size >= threshold;
}

std::uint32_t resolve_row_threads(std::uint32_t rows, std::uint32_t width, std::uint32_t h,
                                  const RipParallelEnv &env,
                                  const RipPerformanceSettings &settings) {
  if (rows < 2 || width == 0) {
    return 1;
  }
  h = effective_h(h);
  bool on = false;
  const bool decided = parse_parallel_mode_word(env.parallel_rows, on);
  if (decided && !on) {
    return 1;
  }
  // The default cap is h held to 2..8; a usable row count from the environment replaces it, up to
  // 64.
  std::uint32_t cap = std::clamp(h, 2U, 8U);
  if (const auto count = usable_count(env.row_threads)) {
    cap = to_u32(std::min<std::uint64_t>(*count, 64));
  }
  if (decided && on) {
    return std::max(1U, std::min(rows, cap));
  }
  const RipPerformanceSettings p = normalize_rip_performance_settings(settings, h);
  if (p.mode == RipPerformanceMode::manual) {
    if (p.parallel_rows == ParallelSwitch::disabled) {
      return 1;
    }
    if (p.row_threads != 0) {
      return std::max(1U, std::min(rows, p.row_threads));
    }
    if (p.parallel_rows == ParallelSwitch::enabled) {
      return std::max(1U, std::min(rows, cap));
    }
  }
  // Automatic rows need at least 64 rows and 262144 pixels of work, then use at most one thread
  // per 16 rows. For example, 200 rows of width 2000 allow min(cap, 12).
  if (rows < 64 || static_cast<std::uint64_t>(rows) * width < 262'144ULL) {
    return 1;
  }
  cap = std::min(cap, std::max(rows / 16, 1U));
  return std::max(1U, std::min(rows, cap));
}

// Any non-empty value other than the four off words counts as true, so "auto" or "2" read as true;
// matching ignores ASCII case.
bool parse_env_bool(const char *text) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  const std::string word = lower_copy(text);
  return !(word == "0" || word == "false" || word == "off" || word == "no");
}

// Warns once per variable name for the life of the process. The mutex guards only the set, and the
// log call runs outside the lock. A null name is stored as empty and logged as <unknown>.
void warn_ignored_rip_output_env_override(const char *name) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  const std::string key = name == nullptr ? std::string() : std::string(name);
  bool inserted = false;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    inserted = warned.insert(key).second;
  }
  if (inserted) {
    Logger::instance().warn("RIP output env override ignored in production/release: ",
                            key.empty() ? std::string("<unknown>") : key,
                            " (enable PELMO_ENABLE_RIP_DEBUG_ENV_OVERRIDES or "
                            "PELMO_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for dev builds)");
  }
}

} // namespace pelmo
