/*
 * Checks the rip_performance block. It covers lenient parsing of switch, mode and autotune words,
 * bounding of thread and job counts against a core count, and reading and writing the block as
 * JSON. The load helper parses a literal and hands it to rip_performance_from_json. Comparing
 * results with normalize_rip_performance_settings shows that the reader and writer agree on
 * normalized counts.
 */
#include "settings/rip_performance.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelmo {
namespace {

using nlohmann::json;

// error defaults to nullptr, so callers that only need the result pass no string.
bool load(const char *text, RipPerformanceSettings &out, std::string *error = nullptr) {
  return rip_performance_from_json(json::parse(text), out, error);
}

// Words are normalized before matching, and unknown words fall back instead of failing: "maybe"
// and "fast" give auto, "whatever" gives synthetic_mix, and "slow" maps to smoke. Out-of-range
// enum values are written as "auto".
TEST(RipPerformance, WordsAreReadLeniently) {
  EXPECT_EQ(parse_parallel_switch("YES"), ParallelSwitch::enabled);
  EXPECT_EQ(parse_parallel_switch("Forced"), ParallelSwitch::enabled);
  EXPECT_EQ(parse_parallel_switch("dis-abled"), ParallelSwitch::disabled);
  EXPECT_EQ(parse_parallel_switch("0"), ParallelSwitch::disabled);
  EXPECT_EQ(parse_parallel_switch("maybe"), ParallelSwitch::auto_);
  EXPECT_EQ(parse_rip_performance_mode("Custom"), RipPerformanceMode::manual);
  EXPECT_EQ(parse_rip_performance_mode("user"), RipPerformanceMode::manual);
  EXPECT_EQ(parse_rip_performance_mode("fast"), RipPerformanceMode::auto_);
  EXPECT_EQ(normalize_autotune_preset("Quick"), "quick");
  EXPECT_EQ(normalize_autotune_preset("slow"), "smoke");
  EXPECT_EQ(normalize_autotune_workload("Synthetic-Large"), "synthetic_large");
  EXPECT_EQ(normalize_autotune_workload("SYNTHETIC small"), "synthetic_small");
  EXPECT_EQ(normalize_autotune_workload("whatever"), "synthetic_mix");
  EXPECT_EQ(parallel_switch_token(static_cast<ParallelSwitch>(7)), "auto");
  EXPECT_EQ(rip_performance_mode_token(static_cast<RipPerformanceMode>(7)), "auto");
}

// Traced with 4 cores: 12 sheet threads become 8, 6 channel threads become 5, 100 row threads
// become 64, 8 concurrent jobs become 2, and a qty of 0 is raised to 1. The job limit follows the
// core count: 1 core allows 1, and 32 cores keep the requested 8.
TEST(RipPerformance, NormalizeBoundsCounts) {
  RipPerformanceSettings s;
  s.sheet_threads = 12;
  s.channel_threads = 6;
  s.row_threads = 100;
  s.max_concurrent_jobs = 8;
  s.autotune_inputs.qty = 0;
  const RipPerformanceSettings n4 = normalize_rip_performance_settings(s, 4);
  EXPECT_EQ(n4.sheet_threads, 8U);
  EXPECT_EQ(n4.channel_threads, 5U);
  EXPECT_EQ(n4.row_threads, 64U);
  EXPECT_EQ(n4.max_concurrent_jobs, 2U);
  EXPECT_EQ(n4.autotune_inputs.qty, 1U);
  EXPECT_EQ(normalize_rip_performance_settings(s, 1).max_concurrent_jobs, 1U);
  EXPECT_EQ(normalize_rip_performance_settings(s, 32).max_concurrent_jobs, 8U);

  // Zero thread and job counts stay zero, while a qty of 5000 is cut to its maximum of 1000.
  RipPerformanceSettings zero;
  zero.autotune_inputs.qty = 5000;
  const RipPerformanceSettings nz = normalize_rip_performance_settings(zero, 4);
  EXPECT_EQ(nz.sheet_threads, 0U);
  EXPECT_EQ(nz.channel_threads, 0U);
  EXPECT_EQ(nz.row_threads, 0U);
  EXPECT_EQ(nz.max_concurrent_jobs, 0U);
  EXPECT_EQ(nz.autotune_inputs.qty, 1000U);
}

// sheet_threads 1024 passes the maximum check and is then normalized to 8. "sometimes" becomes
// auto rather than an error.
TEST(RipPerformance, ReadsAndNormalizesMember) {
  RipPerformanceSettings s;
  ASSERT_TRUE(load(R"({"mode": "custom", "parallel_rows": "YES", "parallel_sheets": 
                       "sometimes", "sheet_threads": 1024, "autotune": {"case": "c1"},
                       "autotune_inputs": {"preset": "Quick", "qty": 1000,
                                           "workload": "Synthetic-Large"}})",
                   s));
  EXPECT_EQ(s.mode, RipPerformanceMode::manual);
  EXPECT_EQ(s.parallel_rows, ParallelSwitch::enabled);
  EXPECT_EQ(s.parallel_sheets, ParallelSwitch::auto_);
  EXPECT_EQ(s.sheet_threads, 8U);
  EXPECT_EQ(s.autotune.case_, "c1");
  EXPECT_EQ(s.autotune_inputs.preset, "quick");
  EXPECT_EQ(s.autotune_inputs.workload, "synthetic_large");
  EXPECT_EQ(s.autotune_inputs.qty, 1000U);
}

// Each bad member fails the whole read with one message naming its path. row_threads staying at 3
// shows that the passed-in record is left as it was.
TEST(RipPerformance, RefusesBadMembersAndKeepsRecord) {
  const std::pair<const char *, const char *> cases[] = {
      {R"("x")", "rip_performance must be an object."},
      {R"({"parallel_rows": 1})", "rip_performance.parallel_rows must be a string."},
      {R"({"sheet_threads": 1025})", "rip_performance.sheet_threads exceeds maximum 1024."},
      {R"({"row_threads": -1})", "rip_performance.row_threads must be non-negative."},
      {R"({"channel_threads": 2.0})",
       "rip_performance.channel_threads must be a non-negative integer."},
      {R"({"autotune": "x"})", "rip_performance.autotune must be an object."},
      {R"({"autotune": {"machine": 5}})", "rip_performance.autotune.machine must be a string."},
      {R"({"autotune_inputs": []})", "rip_performance.autotune_inputs must be an object."},
      {R"({"autotune_inputs": {"qty": 1001}})",
       "rip_performance.autotune_inputs.qty exceeds maximum 1000."},
  };
  for (const auto &[text, message] : cases) {
    RipPerformanceSettings s;
    s.row_threads = 3;
    std::string error;
    EXPECT_FALSE(load(text, s, &error)) << text;
    EXPECT_EQ(error, message) << text;
    EXPECT_EQ(s.row_threads, 3U) << text;
  }
}

// The writer emits tokens, not enum numbers. It clamps row_threads 100 to 64, lower-cases the
// preset, and writes autotune with its four keys even when they are empty.
TEST(RipPerformance, WritesTokensAndNormalizedCounts) {
  RipPerformanceSettings s;
  s.mode = RipPerformanceMode::manual;
  s.parallel_channels = ParallelSwitch::disabled;
  s.row_threads = 100;
  s.autotune_inputs.preset = "FULL";
  const json doc = rip_performance_to_json(s);
  EXPECT_EQ(doc["mode"], "manual");
  EXPECT_EQ(doc["parallel_channels"], "disabled");
  EXPECT_EQ(doc["parallel_rows"], "auto");
  EXPECT_EQ(doc["row_threads"], 64);
  EXPECT_EQ(doc["autotune_inputs"]["preset"], "full");
  EXPECT_EQ(doc["autotune"].size(), 4U);
  EXPECT_TRUE(doc["autotune"].contains("case"));

  RipPerformanceSettings back;
  ASSERT_TRUE(rip_performance_from_json(doc, back, nullptr));
  // Reading the written JSON back gives the same record as normalizing with 0 cores, so a round
  // trip changes nothing beyond normalization.
  EXPECT_EQ(back, normalize_rip_performance_settings(s, 0));
}

} // namespace
} // namespace pelmo
