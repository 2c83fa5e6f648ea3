#pragma once

// The cases an autotune runs, how their results are judged, and what the winner writes into
// the working settings.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ui_text.h"
#include "gui/dialogs/performance/bench_process.h"
#include "settings/rip_performance.h"

namespace pelmo {

// "smoke": auto alone; "full": all ten; anything else the first eight.
std::vector<AutotuneCase> autotune_cases_for_preset(const std::string &preset);

// The index of the winner, if any case competed: the fastest case that printed a time and
// exited with 0 (ties to the earlier case), replaced by "auto" unless it beats auto by 3 %.
std::optional<std::size_t> judge_autotune_results(const std::vector<AutotuneCaseResult> &results);

// One line per case, each ended by LF.
std::string autotune_summary_text(const std::vector<AutotuneCaseResult> &results);

// The log line after a case.
std::string autotune_case_log_line(const AutotuneCaseResult &result);

std::string switch_word_from_variables(const std::map<std::string, std::string> &variables,
                                       const std::string &name);
std::uint32_t read_variable_count(const std::map<std::string, std::string> &variables,
                                  const std::string &name);

// Host name ("local" when unknown) and the CPUs the process may run on.
std::string machine_description();

struct AutotuneRecordInputs {
  std::string workload;
  std::string folder_path;
  std::string preset;
  std::uint32_t qty = 1;
  std::tm local_time{};
  std::string machine;
};

RipPerformanceSettings apply_autotune_result(const RipPerformanceSettings &working,
                                             const AutotuneCaseResult &winner,
                                             const AutotuneRecordInputs &record);

std::string autotune_result_message(UiLanguage language, const AutotuneCaseResult &winner);

} // namespace pelmo
