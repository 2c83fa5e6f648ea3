#pragma once

// The benchmark program: nests every supported image of a folder onto roll sheets, rips every
// sheet into a device file and reports the elapsed time as "bench_elapsed_s=<seconds>". The
// input folder is only read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cli/command_line_rip.h"
#include "settings/print_modes.h"

namespace pelmo {

struct NestBenchOptions {
  std::string input_dir;
  std::string output_dir;
  std::int32_t qty = 1;
  PrintHead head = PrintHead::i3200;
  std::string mode_id;
  float sheet_width_in = 0.0F;
  float max_length_in = 0.0F;
  float gap_in = 0.0F;
  bool no_icc = false;
  bool no_choke = false;
};

std::string nest_bench_usage_text();

// Every option is required except the two switches; false with `error` set otherwise.
bool parse_nest_bench_arguments(std::span<const std::string> args, NestBenchOptions &out,
                                std::string &error);

// 0 on success or for --help (usage on standard output), 1 for bad arguments, 2 for an
// unknown option (before anything runs) and for any failure of nesting or ripping.
int nest_bench_main(std::span<const std::string> args, const CliStreams &streams);
int run_nest_bench(const NestBenchOptions &options, const CliStreams &streams);

} // namespace pelmo
