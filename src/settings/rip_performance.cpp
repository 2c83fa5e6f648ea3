/*
 * Reads, normalizes and writes the RIP performance settings block, and maps its words to modes and
 * parallel switches. rip_performance_from_json fills a copy field by field, replaces the caller's
 * settings only when every field was read, and normalizes the result; rip_performance_to_json
 * normalizes before writing. Normalization caps thread and job counts, clamps the autotune
 * quantity and rewrites autotune words to canonical forms, asking the process for its CPU count
 * when none is given.
 */
#include "settings/rip_performance.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/cpu_count.h"
#include "settings/json_fields.h"
#include "settings/print_modes.h"

namespace pelmo {

namespace {

constexpr std::uint32_t kMaxSheetThreads = 8;
constexpr std::uint32_t kMaxChannelThreads = 5;
constexpr std::uint32_t kMaxRowThreads = 64;
constexpr std::uint32_t kMaxConcurrentJobs = 8;
// Bound handed to the readers for every stored count; normalization then lowers each count to its
// own smaller cap above.
constexpr std::uint32_t kMaxStoredThreads = 1024;
constexpr std::uint32_t kMaxAutotuneQty = 1000;

bool is_one_of(const std::string &word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Zero passes through unchanged instead of being raised to a minimum; any other value is limited
// to cap, so cap_count(12, 8) is 8.
std::uint32_t cap_count(std::uint32_t value, std::uint32_t cap) {
  return value == 0 ? 0 : std::min(value, cap);
}

bool read_switch(const nlohmann::json &value, std::string_view key, ParallelSwitch &out,
                 std::string *error) {
  // An absent key is a success that leaves out as it was; a present key goes through
  // json_read_string_field, whose failure is passed on, and an unrecognized word becomes auto_.
  const auto it = value.find(key);
  if (it == value.end()) {
    return true;
  }
  std::string text;
  if (!json_read_string_field(value, key, text, error, "rip_performance")) {
    return false;
  }
  out = parse_parallel_switch(text);
  return true;
}

} // namespace

// The same comparison form as the job-settings words.
std::string normalize_performance_token(std::string_view text) {
  return normalize_settings_token(text);
}

// Only manual, custom and user, after normalization, give manual; every other text, the empty one
// included, gives auto_.
RipPerformanceMode parse_rip_performance_mode(std::string_view text) {
  const std::string word = normalize_performance_token(text);
  return is_one_of(word, {"manual", "custom", "user"}) ? RipPerformanceMode::manual
                                                       : RipPerformanceMode::auto_;
}

std::string rip_performance_mode_token(RipPerformanceMode mode) {
  return mode == RipPerformanceMode::manual ? "manual" : "auto";
}

// Words in neither list, empty text included, give auto_, so a misspelled switch becomes
// automatic. Example: "Dis-abled" normalizes to "disabled" and gives disabled.
ParallelSwitch parse_parallel_switch(std::string_view text) {
  const std::string word = normalize_performance_token(text);
  if (is_one_of(word, {"1", "true", "on", "yes", "enable", "enabled", "force", "forced"})) {
    return ParallelSwitch::enabled;
  }
  if (is_one_of(word, {"0", "false", "off", "no", "disable", "disabled"})) {
    return ParallelSwitch::disabled;
  }
  return ParallelSwitch::auto_;
}

std::string parallel_switch_token(ParallelSwitch value) {
  switch (value) {
  case ParallelSwitch::disabled:
    return "disabled";
  case ParallelSwitch::enabled:
    return "enabled";
  default:
    return "auto";
  }
}

std::string normalize_autotune_preset(std::string_view text) {
  const std::string word = normalize_performance_token(text);
  // Returns the normalized word, so "QUICK" comes back as "quick"; anything else becomes "smoke".
  if (word == "quick" || word == "full") {
    return word;
  }
  return "smoke";
}

std::string normalize_autotune_workload(std::string_view text) {
  const std::string word = normalize_performance_token(text);
  // The comparison form has no underscores, so "Synthetic-Small" and "synthetic_small" both come
  // back as the underscored canonical name.
  if (word == "syntheticsmall") {
    return "synthetic_small";
  }
  if (word == "syntheticlarge") {
    return "synthetic_large";
  }
  if (word == "custom") {
    return "custom";
  }
  return "synthetic_mix";
}

RipPerformanceSettings normalize_rip_performance_settings(const RipPerformanceSettings &settings,
                                                          std::uint32_t hw) {
  RipPerformanceSettings out = settings;
  // 0 means the caller gave no count, so the process's usable CPU count is used.
  if (hw == 0) {
    hw = usable_cpu_count();
  }
  out.sheet_threads = cap_count(out.sheet_threads, kMaxSheetThreads);
  out.channel_threads = cap_count(out.channel_threads, kMaxChannelThreads);
  out.row_threads = cap_count(out.row_threads, kMaxRowThreads);
  // Concurrent jobs are capped at half the CPUs, at least 1 and at most 8: hw 6 gives 3, hw 1
  // gives 1, hw 32 gives 8.
  const std::uint32_t job_cap = std::min(std::max(hw / 2, 1U), kMaxConcurrentJobs);
  out.max_concurrent_jobs = cap_count(out.max_concurrent_jobs, job_cap);
  out.autotune_inputs.workload = normalize_autotune_workload(out.autotune_inputs.workload);
  out.autotune_inputs.preset = normalize_autotune_preset(out.autotune_inputs.preset);
  // qty 0 becomes 1 and anything over 1000 becomes 1000; mode and the three switches are not
  // changed here.
  out.autotune_inputs.qty = std::clamp(out.autotune_inputs.qty, 1U, kMaxAutotuneQty);
  return out;
}

bool rip_performance_from_json(const nlohmann::json &value, RipPerformanceSettings &out,
                               std::string *error) {
  if (!value.is_object()) {
    return set_error(error, "rip_performance must be an object.");
  }
  constexpr std::string_view kPrefix = "rip_performance";
  // Fields are read into a copy, so a failure at any step leaves out as the caller passed it,
  // though error may have been set.
  RipPerformanceSettings copy = out;

  // mode is only read when present, so an absent key keeps the value already in out.
  if (value.contains("mode")) {
    std::string text;
    if (!json_read_string_field(value, "mode", text, error, kPrefix)) {
      return false;
    }
    copy.mode = parse_rip_performance_mode(text);
  }
  if (!read_switch(value, "parallel_sheets", copy.parallel_sheets, error) ||
      !read_switch(value, "parallel_channels", copy.parallel_channels, error) ||
      !read_switch(value, "parallel_rows", copy.parallel_rows, error)) {
    return false;
  }
  if (!json_read_uint_field(value, "sheet_threads", copy.sheet_threads, kMaxStoredThreads, error,
                            kPrefix) ||
      !json_read_uint_field(value, "channel_threads", copy.channel_threads, kMaxStoredThreads,
                            error, kPrefix) ||
      !json_read_uint_field(value, "row_threads", copy.row_threads, kMaxStoredThreads, error,
                            kPrefix) ||
      !json_read_uint_field(value, "max_concurrent_jobs", copy.max_concurrent_jobs,
                            kMaxStoredThreads, error, kPrefix)) {
    return false;
  }

  if (const auto it = value.find("autotune"); it != value.end()) {
    if (!it->is_object()) {
      return set_error(error, "rip_performance.autotune must be an object.");
    }
    constexpr std::string_view kAutotune = "rip_performance.autotune";
    // These autotune result strings are stored as read; normalization leaves them alone.
    RipAutotuneResult &result = copy.autotune;
    if (!json_read_string_field(*it, "generated_at", result.generated_at, error, kAutotune) ||
        !json_read_string_field(*it, "machine", result.machine, error, kAutotune) ||
        !json_read_string_field(*it, "workload", result.workload, error, kAutotune) ||
        !json_read_string_field(*it, "case", result.case_, error, kAutotune)) {
      return false;
    }
  }

  if (const auto it = value.find("autotune_inputs"); it != value.end()) {
    if (!it->is_object()) {
      return set_error(error, "rip_performance.autotune_inputs must be an object.");
    }
    constexpr std::string_view kInputs = "rip_performance.autotune_inputs";
    RipAutotuneInputs &inputs = copy.autotune_inputs;
    if (!json_read_string_field(*it, "workload", inputs.workload, error, kInputs) ||
        !json_read_string_field(*it, "folder_path", inputs.folder_path, error, kInputs) ||
        !json_read_string_field(*it, "preset", inputs.preset, error, kInputs) ||
        !json_read_uint_field(*it, "qty", inputs.qty, kMaxAutotuneQty, error, kInputs)) {
      return false;
    }
  }

  // Passing 0 ties the job cap to the CPUs of the machine reading the file, so the same file can
  // load a lower max_concurrent_jobs on a smaller machine.
  out = normalize_rip_performance_settings(copy, 0);
  return true;
}

nlohmann::json rip_performance_to_json(const RipPerformanceSettings &settings) {
  // The written values are the normalized ones, so the file holds capped counts and canonical
  // words rather than what was stored; every key is written, empty autotune strings included.
  const RipPerformanceSettings n = normalize_rip_performance_settings(settings, 0);
  nlohmann::json doc = nlohmann::json::object();
  doc["mode"] = rip_performance_mode_token(n.mode);
  doc["parallel_sheets"] = parallel_switch_token(n.parallel_sheets);
  doc["sheet_threads"] = n.sheet_threads;
  doc["parallel_channels"] = parallel_switch_token(n.parallel_channels);
  doc["channel_threads"] = n.channel_threads;
  doc["parallel_rows"] = parallel_switch_token(n.parallel_rows);
  doc["row_threads"] = n.row_threads;
  doc["max_concurrent_jobs"] = n.max_concurrent_jobs;
  doc["autotune"] = {{"generated_at", n.autotune.generated_at},
                     {"machine", n.autotune.machine},
                     {"workload", n.autotune.workload},
                     {"case", n.autotune.case_}};
  doc["autotune_inputs"] = {{"workload", n.autotune_inputs.workload},
                            {"folder_path", n.autotune_inputs.folder_path},
                            {"preset", n.autotune_inputs.preset},
                            {"qty", n.autotune_inputs.qty}};
  return doc;
}

} // namespace pelmo
