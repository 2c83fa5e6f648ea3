#pragma once

// One autotune case as a run of the benchmark program beside the desktop program: its
// arguments and environment, the time it reports, and the device files it leaves.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/job_settings.h"

namespace pelmo {

struct AutotuneCase {
  std::string name; // also the case folder's name
  std::map<std::string, std::string> variables;
};

struct AutotuneCaseResult {
  std::string name;
  std::map<std::string, std::string> variables;
  std::int32_t exit_code = -1;
  double elapsed_seconds = 0.0;
  bool ok = false; // a time was read from the output, whatever the exit code
  bool stopped = false; // ended early because the program is closing
  std::string output;
  std::string error;
};

inline constexpr std::string_view kBenchProgramName = "pelmo_nest_bench";

// General notation, six significant digits, classic locale: 23, 0.5, 1.23457e+06.
std::string format_bench_number(double value);

// The first "bench_elapsed_s=" and the decimal number right after it.
std::optional<double> parse_bench_elapsed_seconds(std::string_view output);

struct BenchRunInputs {
  std::string input_folder;
  std::uint32_t qty = 1;
  JobSettings job;
};

std::vector<std::string> build_bench_arguments(const BenchRunInputs &inputs,
                                               const std::string &program,
                                               const std::string &output_folder);

// `environment` less the variables the cases control and any PELMO_RIP_GUI_AUTOTUNE_* (names
// compared ignoring case), plus `variables`, sorted ignoring letter case.
std::vector<std::string>
build_bench_environment(const std::vector<std::string> &environment,
                        const std::map<std::string, std::string> &variables);

// The folder of the running program; empty when it cannot be read.
std::string executable_folder();

// True when `path` is `root` or lies below it, both made absolute and normalised. Letter case
// counts and "/" is the only separator.
bool is_path_inside_folder(const std::string &root, const std::string &path);

// Deletes the .prt and .prn files (any letter case) below the case folder, and the writer's
// temporaries of such files ("<name>.prt.pelmo_tmp_<...>") that a killed child left.
void remove_case_device_files(const std::string &case_folder);

struct BenchRunSeams {
  std::string program_folder;                        // empty: executable_folder()
  std::function<void(const std::string &line)> line; // each output line, as it comes
  std::function<void()> pump;                        // between waits
  std::function<bool()> should_stop;                 // after each pump: true ends the child
};

AutotuneCaseResult run_autotune_case(const AutotuneCase &autotune_case,
                                     const std::string &case_folder, const BenchRunInputs &inputs,
                                     const BenchRunSeams &seams);

} // namespace pelmo
