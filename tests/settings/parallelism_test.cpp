/*
 * Tests how RIP thread and job counts are chosen. Each resolver takes the usable hardware threads,
 * some measure of the work, the raw environment strings in a `RipParallelEnv` and the
 * `RipPerformanceSettings`. Explicit environment values and manual-mode settings override
 * automatic choices, but work size and fixed ceilings still bound them. Helper tests cover
 * mode-word parsing, reading the environment at call time, and the once-per-name warning for
 * ignored output overrides.
 */
#include "settings/parallelism.h"

#include <gtest/gtest.h>

#include "settings/rip_performance.h"
#include "support/cpu_affinity.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace pelmo {
namespace {

// Manual mode is needed for the per-field settings to take effect. Under `auto_` they are ignored,
// as the concurrent-jobs test shows.
RipPerformanceSettings manual() {
  RipPerformanceSettings p;
  p.mode = RipPerformanceMode::manual;
  return p;
}

// The body runs with the affinity mask narrowed to one CPU. The hardware count then reports 1, and
// a requested 8 concurrent jobs normalises down to 1.
TEST(RipParallelism, ThreadCountsFollowTheCpusTheProcessMayUse) {
  std::uint32_t hw = 0;
  RipPerformanceSettings wanted = manual();
  wanted.max_concurrent_jobs = 8;
  RipPerformanceSettings normalised;
  if (!test::run_on_cpus(1, [&] {
        hw = hardware_thread_count();
        normalised = normalize_rip_performance_settings(wanted, 0);
      })) {
    GTEST_SKIP() << "the affinity mask cannot be narrowed here";
  }
  EXPECT_EQ(hw, 1u);
  EXPECT_EQ(normalised.max_concurrent_jobs, 1u);
}

// Non-sheet jobs step by the third argument: weight 1 below 45,000,000, 2 at that value and 3 at
// 120,000,000. Sheet jobs start at 1.75 for one sheet, reach 2.45 for three and 3.75 for twenty. A
// sheet count of 0 is raised to 1.
TEST(RipParallelism, JobWeights) {
  EXPECT_DOUBLE_EQ(estimate_rip_job_weight(false, 1, 44'999'999).weight, 1.0);
  EXPECT_DOUBLE_EQ(estimate_rip_job_weight(false, 1, 45'000'000).weight, 2.0);
  EXPECT_DOUBLE_EQ(estimate_rip_job_weight(false, 1, 120'000'000).weight, 3.0);
  EXPECT_DOUBLE_EQ(estimate_rip_job_weight(true, 1, 10'000'000).weight, 1.75);
  EXPECT_DOUBLE_EQ(estimate_rip_job_weight(true, 3, 10'000'000).weight, 2.45);
  EXPECT_DOUBLE_EQ(estimate_rip_job_weight(true, 20, 10'000'000).weight, 3.75);
  const RipJobWeight zero = estimate_rip_job_weight(true, 0, 10'000'000);
  EXPECT_EQ(zero.sheet_count, 1U);
  EXPECT_DOUBLE_EQ(zero.weight, 1.75);
  EXPECT_TRUE(zero.sheet_job);
  EXPECT_FALSE(zero.single_file);
}

// Automatic mode divides hardware threads by weight: 16 threads at weight 1 give 4 jobs and 32
// threads give 8. Heavier weights and small thread counts come down to 2 or 1, never 0.
TEST(RipParallelism, ConcurrentJobs) {
  const RipParallelEnv none;
  const auto jobs = [&](std::uint32_t h, double w, const RipParallelEnv &env = {},
                        const RipPerformanceSettings &p = {}) {
    RipJobWeight weight;
    weight.weight = w;
    return resolve_concurrent_rip_jobs(h, weight, env, p);
  };
  EXPECT_EQ(jobs(16, 1.0), 4U);
  EXPECT_EQ(jobs(16, 2.45), 2U);
  EXPECT_EQ(jobs(16, 3.75), 2U);
  EXPECT_EQ(jobs(16, 4.0), 1U);
  EXPECT_EQ(jobs(32, 1.0), 8U);
  EXPECT_EQ(jobs(2, 1.0), 1U);
  EXPECT_EQ(jobs(0, 1.0), 1U);

  // The environment count is parsed leniently: `" 2jobs"` gives 2. It is capped at 8 for 16
  // threads, while `0`, non-numeric text and an empty string fall back to the automatic 4.
  RipParallelEnv env;
  for (const auto &[text, expected] : {std::pair<const char *, std::uint32_t>{"20", 8U},
                                       {"3", 3U},
                                       {"0", 4U},
                                       {"abc", 4U},
                                       {" 2jobs", 2U},
                                       {"", 4U}}) {
    env.max_concurrent_jobs = text;
    EXPECT_EQ(jobs(16, 1.0, env), expected) << text;
  }

  // A manual count of 3 holds at weight 4 but is still limited to 1 on two threads. Switching back
  // to `auto_` discards it.
  RipPerformanceSettings p = manual();
  p.max_concurrent_jobs = 3;
  EXPECT_EQ(jobs(16, 4.0, none, p), 3U);
  EXPECT_EQ(jobs(2, 4.0, none, p), 1U);
  p.mode = RipPerformanceMode::auto_;
  EXPECT_EQ(jobs(16, 4.0, none, p), 1U);
}

// Automatic sheet threads never exceed the sheet count. They grow with hardware threads, 12 giving
// 2 and 24 giving 4, cap at 4 even for 48, and fall to 1 with only 4 threads.
TEST(RipParallelism, SheetThreads) {
  const RipParallelEnv none;
  const RipPerformanceSettings automatic;
  EXPECT_EQ(resolve_sheet_threads(1, 64, none, automatic), 1U);
  EXPECT_EQ(resolve_sheet_threads(6, 12, none, automatic), 2U);
  EXPECT_EQ(resolve_sheet_threads(6, 24, none, automatic), 4U);
  EXPECT_EQ(resolve_sheet_threads(6, 48, none, automatic), 4U);
  EXPECT_EQ(resolve_sheet_threads(6, 4, none, automatic), 1U);

  // An environment count bypasses the hardware share: 6 sheets on 4 threads get 6, and 20 sheets
  // are capped at 8. `off` forces 1, while `yes` gives only the automatic count.
  RipParallelEnv env;
  env.sheet_threads = "16";
  EXPECT_EQ(resolve_sheet_threads(6, 4, env, automatic), 6U);
  EXPECT_EQ(resolve_sheet_threads(20, 4, env, automatic), 8U);
  env.parallel_sheets = "off";
  EXPECT_EQ(resolve_sheet_threads(6, 48, env, automatic), 1U);
  env = {};
  env.parallel_sheets = "yes";
  EXPECT_EQ(resolve_sheet_threads(6, 12, env, automatic), 2U);

  // A manual count of 3 is still bounded by the number of sheets, and `disabled` forces a single
  // thread.
  RipPerformanceSettings p = manual();
  p.sheet_threads = 3;
  EXPECT_EQ(resolve_sheet_threads(6, 4, none, p), 3U);
  EXPECT_EQ(resolve_sheet_threads(2, 4, none, p), 2U);
  p.parallel_sheets = ParallelSwitch::disabled;
  EXPECT_EQ(resolve_sheet_threads(6, 48, none, p), 1U);
}

// The automatic count is further limited by how many per-sheet byte sizes fit in the memory share.
// For example, 6 GiB allows 3 workers of 1 GiB, and 3 GiB allows 1.
TEST(RipParallelism, AutomaticSheetWorkersStayWithinTheMemoryShare) {
  const RipParallelEnv none;
  const RipPerformanceSettings automatic;
  constexpr std::uint64_t kGiB = 1ULL << 30;
  struct Case {
    std::uint64_t sheet_bytes, physical_bytes;
    std::uint32_t threads;
  };
  // 24 hardware threads allow 4 workers by count alone.
  const Case cases[] = {
      {kGiB, 16 * kGiB, 4},                                       // 8 GiB for workers of 1 GiB
      {kGiB, 6 * kGiB, 3},  {kGiB, 3 * kGiB, 1}, {kGiB, kGiB, 1}, // one worker even past the share
      {0, kGiB, 4},         {kGiB, 0, 4},                         // unknown sizes: no cap
  };
  for (const Case &c : cases) {
    EXPECT_EQ(resolve_sheet_threads(6, 24, none, automatic, c.sheet_bytes, c.physical_bytes),
              c.threads)
        << c.sheet_bytes << " of " << c.physical_bytes;
  }
  // Counts chosen by the environment or the settings are not capped.
  RipParallelEnv env;
  env.sheet_threads = "3";
  EXPECT_EQ(resolve_sheet_threads(6, 24, env, automatic, kGiB, kGiB), 3U);
  RipPerformanceSettings p = manual();
  p.sheet_threads = 3;
  EXPECT_EQ(resolve_sheet_threads(6, 24, none, p, kGiB, kGiB), 3U);
}

// Automatic channel threads are 2 for 0 or 1 hardware threads and 5 for 16, and a manual count is
// used as given. For the parallel-channels switch, environment words and manual settings override
// every other argument.
TEST(RipParallelism, ChannelThreadsAndChannels) {
  const RipParallelEnv none;
  const RipPerformanceSettings automatic;
  EXPECT_EQ(resolve_channel_threads(1, automatic), 2U);
  EXPECT_EQ(resolve_channel_threads(0, automatic), 2U);
  EXPECT_EQ(resolve_channel_threads(16, automatic), 5U);
  RipPerformanceSettings p = manual();
  p.channel_threads = 3;
  EXPECT_EQ(resolve_channel_threads(16, p), 3U);

  RipParallelEnv env;
  env.parallel_channels = "Force";
  EXPECT_TRUE(resolve_parallel_channels(false, 0, 100, 1, env, automatic));
  env.parallel_channels = "OFF";
  EXPECT_FALSE(resolve_parallel_channels(true, 1000, 100, 16, env, automatic));

  RipPerformanceSettings enabled = manual();
  enabled.parallel_channels = ParallelSwitch::enabled;
  EXPECT_TRUE(resolve_parallel_channels(false, 0, 100, 1, none, enabled));
  RipPerformanceSettings disabled = manual();
  disabled.parallel_channels = ParallelSwitch::disabled;
  EXPECT_FALSE(resolve_parallel_channels(true, 1000, 100, 16, none, disabled));

  // With automatic settings, channels run in parallel only when the first flag is true and the
  // second argument reaches the third: 99 against 100 says no, and 100 says yes.
  EXPECT_FALSE(resolve_parallel_channels(true, 99, 100, 16, none, automatic));
  EXPECT_TRUE(resolve_parallel_channels(true, 100, 100, 16, none, automatic));
  EXPECT_FALSE(resolve_parallel_channels(false, 1000, 100, 16, none, automatic));
}

// Automatic row threads need at least 64 rows and enough total work: 64 by 4096 gives 4, 64 by
// 4095 gives 1, and a zero second argument gives 1.
TEST(RipParallelism, RowThreads) {
  const RipParallelEnv none;
  const RipPerformanceSettings automatic;
  EXPECT_EQ(resolve_row_threads(63, 100'000, 8, none, automatic), 1U);
  EXPECT_EQ(resolve_row_threads(64, 4096, 8, none, automatic), 4U);
  EXPECT_EQ(resolve_row_threads(64, 4095, 8, none, automatic), 1U);
  EXPECT_EQ(resolve_row_threads(2000, 2000, 8, none, automatic), 8U);
  EXPECT_EQ(resolve_row_threads(1, 2000, 8, none, automatic), 1U);
  EXPECT_EQ(resolve_row_threads(2000, 0, 8, none, automatic), 1U);

  // `on` uses all 8 hardware threads even for 10 rows. An explicit count is bounded by the row
  // count and by a ceiling of 64, and `no` forces 1.
  RipParallelEnv env;
  env.parallel_rows = "on";
  EXPECT_EQ(resolve_row_threads(10, 10, 8, env, automatic), 8U);
  env.row_threads = "100";
  EXPECT_EQ(resolve_row_threads(10, 10, 8, env, automatic), 10U);
  EXPECT_EQ(resolve_row_threads(100, 10, 8, env, automatic), 64U);
  EXPECT_EQ(resolve_row_threads(1, 10, 8, env, automatic), 1U);
  env.parallel_rows = "no";
  EXPECT_EQ(resolve_row_threads(2000, 2000, 8, env, automatic), 1U);

  RipPerformanceSettings p = manual();
  p.row_threads = 100; // normalised to 64
  EXPECT_EQ(resolve_row_threads(1000, 10, 8, none, p), 64U);
  // With no manual count but parallel rows enabled, the hardware thread count is used.
  p.row_threads = 0;
  p.parallel_rows = ParallelSwitch::enabled;
  EXPECT_EQ(resolve_row_threads(10, 10, 4, none, p), 4U);
  p.parallel_rows = ParallelSwitch::disabled;
  EXPECT_EQ(resolve_row_threads(2000, 2000, 8, none, p), 1U);
}

// Only the listed true and false words decide, ignoring case. A leading space, `disabled`, `auto`,
// an empty string or an unknown word leave the flag unwritten and return false.
TEST(RipParallelism, ModeWordsAndEnvBools) {
  const std::pair<const char *, int> words[] = {
      {"TRUE", 1},   {"Force", 1},     {"1", 1},     {"No", 0}, {"disable", 0},
      {" true", -1}, {"disabled", -1}, {"auto", -1}, {"", -1},  {"maybe", -1}};
  for (const auto &[word, expected] : words) {
    bool flag = expected != 1; // make sure a decision writes the flag
    const bool decided = parse_parallel_mode_word(word, flag);
    EXPECT_EQ(decided, expected >= 0) << word;
    if (decided) {
      EXPECT_EQ(flag, expected == 1) << word;
    }
  }
  bool flag = true;
  // A null word is undecided and keeps the flag as it was.
  EXPECT_FALSE(parse_parallel_mode_word(static_cast<const char *>(nullptr), flag));
  EXPECT_TRUE(flag);

  // `parse_env_bool` treats null, empty, `OFF` and `0` as false. Other words shown, including
  // `enable` and `2`, are true.
  EXPECT_FALSE(parse_env_bool(nullptr));
  EXPECT_FALSE(parse_env_bool(""));
  EXPECT_FALSE(parse_env_bool("OFF"));
  EXPECT_FALSE(parse_env_bool("0"));
  EXPECT_TRUE(parse_env_bool("enable"));
  EXPECT_TRUE(parse_env_bool("2"));
}

// Each call reads the variables afresh. A set but empty variable comes back as an empty string,
// and an unset one as no value.
TEST(RipParallelism, ReadsTheEnvironmentNow) {
  test::ScopedEnv sheets("PELMO_RIP_PARALLEL_SHEETS", "off");
  test::ScopedEnv rows("PELMO_RIP_ROW_THREADS", "");
  test::ScopedEnv jobs("PELMO_RIP_MAX_CONCURRENT_JOBS", std::nullopt);
  RipParallelEnv env = read_rip_parallel_env();
  EXPECT_EQ(env.parallel_sheets, "off");
  EXPECT_EQ(env.row_threads, "");
  EXPECT_FALSE(env.max_concurrent_jobs.has_value());
  EXPECT_EQ(resolve_sheet_threads(6, 48, env, {}), 1U);
  {
    // A variable set after the first read appears on the next read.
    test::ScopedEnv later("PELMO_RIP_MAX_CONCURRENT_JOBS", "2");
    env = read_rip_parallel_env();
    EXPECT_EQ(env.max_concurrent_jobs, "2");
  }
}

// Within this run each name warns once: the second `A` adds nothing. A null name is reported as
// `<unknown>`, while an empty name logs nothing, so three warnings appear.
TEST(RipParallelism, IgnoredOverrideWarnsOncePerName) {
  test::LogCapture log;
  warn_ignored_rip_output_env_override("PELMO_TEST_ONLY_A");
  warn_ignored_rip_output_env_override("PELMO_TEST_ONLY_A");
  warn_ignored_rip_output_env_override("PELMO_TEST_ONLY_B");
  warn_ignored_rip_output_env_override(nullptr);
  warn_ignored_rip_output_env_override("");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "RIP output env override ignored in production/release: PELMO_TEST_ONLY_A (enable "
                "PELMO_ENABLE_RIP_DEBUG_ENV_OVERRIDES or PELMO_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for "
                "dev builds)",
                "RIP output env override ignored in production/release: PELMO_TEST_ONLY_B (enable "
                "PELMO_ENABLE_RIP_DEBUG_ENV_OVERRIDES or PELMO_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for "
                "dev builds)",
                "RIP output env override ignored in production/release: <unknown> (enable "
                "PELMO_ENABLE_RIP_DEBUG_ENV_OVERRIDES or PELMO_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for "
                "dev builds)"}));
  EXPECT_EQ(log.entries()[0].level, LogLevel::Warn);
}

} // namespace
} // namespace pelmo
