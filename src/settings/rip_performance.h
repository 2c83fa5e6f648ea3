/*
 * Declares the rip performance record and the conversions around it: a mode, three ParallelSwitch
 * and thread-count pairs for sheets, channels and rows, a job cap, the outcome of the last
 * autotune and the inputs for the next one. Alongside it are JSON reading and writing,
 * normalization against a CPU count, and token parsing and printing for the enums and autotune
 * fields. Each struct compares member by member through a defaulted operator==.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

// "auto" is a keyword, hence the trailing underscore.
enum class RipPerformanceMode : std::uint32_t { auto_ = 0, manual = 1 };
// Explicit uint32_t values give each switch a fixed number: auto_ 0, disabled 1, enabled 2.
enum class ParallelSwitch : std::uint32_t { auto_ = 0, disabled = 1, enabled = 2 };

// Outcome of the last performance autotune.
struct RipAutotuneResult {
  std::string generated_at;
  std::string machine;
  std::string workload;
  std::string case_; // JSON member "case"

  friend bool operator==(const RipAutotuneResult &, const RipAutotuneResult &) = default;
};

// What the operator chose for the next autotune.
struct RipAutotuneInputs {
  // A fresh record uses workload synthetic_mix, preset smoke, qty 1 and an empty folder.
  std::string workload = "synthetic_mix";
  std::string folder_path;
  std::string preset = "smoke";
  std::uint32_t qty = 1;

  friend bool operator==(const RipAutotuneInputs &, const RipAutotuneInputs &) = default;
};

// A count of 0 means: choose automatically.
struct RipPerformanceSettings {
  RipPerformanceMode mode = RipPerformanceMode::auto_;
  ParallelSwitch parallel_sheets = ParallelSwitch::auto_;
  std::uint32_t sheet_threads = 0;
  ParallelSwitch parallel_channels = ParallelSwitch::auto_;
  std::uint32_t channel_threads = 0;
  ParallelSwitch parallel_rows = ParallelSwitch::auto_;
  std::uint32_t row_threads = 0;
  std::uint32_t max_concurrent_jobs = 0;
  RipAutotuneResult autotune;
  RipAutotuneInputs autotune_inputs;

  // The defaulted comparison also covers the nested autotune and autotune_inputs records, so a
  // change in any of their strings makes two settings unequal.
  friend bool operator==(const RipPerformanceSettings &, const RipPerformanceSettings &) = default;
};

// hw 0: the CPUs the process may run on (usable_cpu_count).
RipPerformanceSettings normalize_rip_performance_settings(const RipPerformanceSettings &settings,
                                                          std::uint32_t hw = 0);
bool rip_performance_from_json(const nlohmann::json &value, RipPerformanceSettings &out,
                               std::string *error);
nlohmann::json rip_performance_to_json(const RipPerformanceSettings &settings);

std::string normalize_performance_token(std::string_view text);
RipPerformanceMode parse_rip_performance_mode(std::string_view text);
std::string rip_performance_mode_token(RipPerformanceMode mode);
ParallelSwitch parse_parallel_switch(std::string_view text);
std::string parallel_switch_token(ParallelSwitch value);
std::string normalize_autotune_preset(std::string_view text);
std::string normalize_autotune_workload(std::string_view text);

} // namespace pelmo
