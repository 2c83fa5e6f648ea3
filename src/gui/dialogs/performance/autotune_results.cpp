/*
 * Builds the case list for a preset, judges the timed results, and formats their log and summary
 * lines. It also turns the winning case's environment variables back into RipPerformanceSettings,
 * together with a record of when, where and on what the measurement was made. A case is a name
 * plus the PELMO_RIP_* variables the benchmark runs with. apply_autotune_result reads those same
 * variable names back, so the names in autotune_cases_for_preset and the names parsed there must
 * match.
 */
#include "gui/dialogs/performance/autotune_results.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

#include "foundation/cpu_count.h"
#include "gui/dialogs/performance/performance_model.h"
#include "platform/host_name.h"

namespace pelmo {

namespace {

AutotuneCase make_case(std::string name, std::map<std::string, std::string> variables) {
  return AutotuneCase{std::move(name), std::move(variables)};
}

// A case takes part in judging only when it ran and exited with 0. A case that ran but returned
// nonzero is logged and summarised but never chosen.
bool competes(const AutotuneCaseResult &result) { return result.ok && result.exit_code == 0; }

std::string two_decimals(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed);
  out.precision(2);
  out << value;
  return out.str();
}

} // namespace

std::vector<AutotuneCase> autotune_cases_for_preset(const std::string &preset) {
  const std::string rows = "PELMO_RIP_PARALLEL_ROWS";
  const std::string row_threads = "PELMO_RIP_ROW_THREADS";
  const std::string sheets = "PELMO_RIP_PARALLEL_SHEETS";
  const std::string sheet_threads = "PELMO_RIP_SHEET_THREADS";
  // Order matters: presets take a prefix of this list, so auto always comes first and the last two
  // run only in the full preset.
  std::vector<AutotuneCase> all = {
      make_case("auto", {}),
      make_case("channels_off", {{"PELMO_RIP_PARALLEL_CHANNELS", "0"}}),
      make_case("channels_forced", {{"PELMO_RIP_PARALLEL_CHANNELS", "1"}}),
      make_case("rows_4", {{rows, "1"}, {row_threads, "4"}}),
      make_case("rows_8", {{rows, "1"}, {row_threads, "8"}}),
      make_case("rows_12", {{rows, "1"}, {row_threads, "12"}}),
      make_case("sheets_2", {{sheets, "1"}, {sheet_threads, "2"}}),
      make_case("sheets_4", {{sheets, "1"}, {sheet_threads, "4"}}),
      make_case("rows_16", {{rows, "1"}, {row_threads, "16"}}),
      make_case("sheets_6", {{sheets, "1"}, {sheet_threads, "6"}}),
  };
  // smoke runs only auto, full runs all ten, and any other preset runs the first eight, stopping
  // before rows_16.
  const std::size_t count = preset == "smoke" ? 1 : preset == "full" ? all.size() : 8;
  all.resize(count);
  return all;
}

// Picks the fastest competing case, with ties going to the earliest, then falls back to auto
// unless the winner beats auto by at least 3 percent.
std::optional<std::size_t> judge_autotune_results(const std::vector<AutotuneCaseResult> &results) {
  std::optional<std::size_t> winner;
  std::optional<std::size_t> automatic;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!competes(results[i])) {
      continue;
    }
    if (!automatic && results[i].name == "auto") {
      automatic = i;
    }
    if (!winner || results[i].elapsed_seconds < results[*winner].elapsed_seconds) {
      winner = i;
    }
  }
  // With no competing auto case, or when auto is itself the fastest, the fastest case wins
  // outright.
  if (winner && automatic && results[*winner].name != "auto") {
    const double auto_time = results[*automatic].elapsed_seconds;
    // For example, auto at 10.0 s and rows_8 at 9.8 s give a gain of 2, below 3, so auto is
    // returned; rows_8 at 9.6 s gives 4 and wins.
    const double gain = (auto_time - results[*winner].elapsed_seconds) / auto_time * 100.0;
    if (3.0 > gain) {
      winner = automatic;
    }
  }
  return winner;
}

std::string autotune_summary_text(const std::vector<AutotuneCaseResult> &results) {
  std::string out;
  for (const AutotuneCaseResult &result : results) {
    // One line per result in run order, failed cases included; elapsed reads n/a when the case did
    // not run ok.
    out += result.name + " exit=" + std::to_string(result.exit_code) +
           " elapsed=" + (result.ok ? format_bench_number(result.elapsed_seconds) : "n/a") +
           " error=" + result.error + "\n";
  }
  return out;
}

std::string autotune_case_log_line(const AutotuneCaseResult &result) {
  if (!result.ok) {
    return "case " + result.name + " failed exit=" + std::to_string(result.exit_code) + " " +
           result.error;
  }
  return "case " + result.name + " elapsed=" + format_bench_number(result.elapsed_seconds) +
         "s exit=" + std::to_string(result.exit_code);
}

// Lowercases ASCII letters, then maps the value to enabled, disabled or auto. An absent variable
// or an unrecognised value such as "2" gives auto.
std::string switch_word_from_variables(const std::map<std::string, std::string> &variables,
                                       const std::string &name) {
  const auto found = variables.find(name);
  if (found == variables.end()) {
    return "auto";
  }
  std::string value = found->second;
  for (char &c : value) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (value == "1" || value == "true" || value == "on" || value == "yes" || value == "enabled") {
    return "enabled";
  }
  if (value == "0" || value == "false" || value == "off" || value == "no" || value == "disabled") {
    return "disabled";
  }
  return "auto";
}

// Returns 0 when the variable is absent, not a number, negative or above the int32 maximum.
// Leading whitespace and one plus sign are skipped, and trailing text is ignored: " +8" and "8x"
// give 8, "-1" gives 0.
std::uint32_t read_variable_count(const std::map<std::string, std::string> &variables,
                                  const std::string &name) {
  const auto found = variables.find(name);
  if (found == variables.end()) {
    return 0;
  }
  std::string_view text = found->second;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    text.remove_prefix(1);
  }
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// An empty host name becomes "local", giving for example "local / logical_processors=8".
std::string machine_description() {
  std::string name = platform::host_name();
  if (name.empty()) {
    name = "local";
  }
  return name + " / logical_processors=" + std::to_string(usable_cpu_count());
}

RipPerformanceSettings apply_autotune_result(const RipPerformanceSettings &working,
                                             const AutotuneCaseResult &winner,
                                             const AutotuneRecordInputs &record) {
  RipPerformanceSettings out = working;
  const auto &v = winner.variables;
  // A case with no variables, such as auto, sets the automatic mode; any other case sets manual.
  out.mode = v.empty() ? RipPerformanceMode::auto_ : RipPerformanceMode::manual;
  out.parallel_sheets =
      parse_parallel_switch(switch_word_from_variables(v, "PELMO_RIP_PARALLEL_SHEETS"));
  out.sheet_threads = read_variable_count(v, "PELMO_RIP_SHEET_THREADS");
  out.parallel_channels =
      parse_parallel_switch(switch_word_from_variables(v, "PELMO_RIP_PARALLEL_CHANNELS"));
  // No case sets channel threads, so this is reset to 0 instead of keeping the working value.
  out.channel_threads = 0;
  out.parallel_rows =
      parse_parallel_switch(switch_word_from_variables(v, "PELMO_RIP_PARALLEL_ROWS"));
  out.row_threads = read_variable_count(v, "PELMO_RIP_ROW_THREADS");
  // No case in the list sets this variable, so every listed case yields 0 here.
  out.max_concurrent_jobs = read_variable_count(v, "PELMO_RIP_MAX_CONCURRENT_JOBS");
  const std::tm &t = record.local_time;
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the stamp has the shape
  // "YYYY-MM-DD hh:mm:ss".
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u",
                static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
  out.autotune.generated_at = stamp;
  out.autotune.machine = record.machine;
  // A custom run records its folder path; a generated one records "generated:" followed by the
  // workload name, then the preset and quantity.
  out.autotune.workload =
      (record.workload == "custom" ? record.folder_path : "generated:" + record.workload) +
      "; preset=" + record.preset + "; qty=" + std::to_string(record.qty);
  out.autotune.case_ = winner.name;
  return normalize_rip_performance_settings(out);
}

std::string autotune_result_message(UiLanguage language, const AutotuneCaseResult &winner) {
  // The time is shown with two decimals, so 9.6 s reads "9.60". When auto wins, the message
  // recommends keeping Auto instead of naming a manual profile.
  const std::string t = two_decimals(winner.elapsed_seconds);
  if (winner.name == "auto") {
    return pick_text(language, "Autotune done. Recommendation: keep Auto. Auto measured ",
                     "Автозамер завершен. Рекомендация: оставить Auto. Auto отработал за ") +
           t +
           pick_text(language, " s; manual settings did not clearly beat it.",
                     " с; ручные настройки не дали явного выигрыша.");
  }
  return pick_text(language, "Autotune done. Recommendation: use measured manual profile '",
                   "Автозамер завершен. Рекомендация: использовать ручной профиль '") +
         winner.name + pick_text(language, "'. Best measured time: ", "'. Лучший замер: ") + t +
         pick_text(language, " s. Values were applied below.", " с. Значения применены ниже.");
}

} // namespace pelmo
