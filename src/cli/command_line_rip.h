#pragma once

// The console RIP: one image file into one device file with the saved settings, after the
// output-path checks and the update guard. Exit codes: 0 done (or the usage asked for with
// --help), 1 usage or an empty or unreadable argument, 2 unknown option, output-path error or
// failure, 4 mandatory update required.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "update/pre_rip_guard.h"

namespace pelmo {

inline constexpr int kCliExitDone = 0;
inline constexpr int kCliExitUsage = 1;
inline constexpr int kCliExitFailed = 2;
inline constexpr int kCliExitUnknownOption = 2;
inline constexpr int kCliExitUpdateRequired = 4;

// Where the program's own messages go; the logger writes to standard output by itself.
struct CliStreams {
  std::ostream &out;
  std::ostream &err;
};

CliStreams standard_cli_streams();

std::string cli_usage_text();

// The program entry: `args` holds the arguments after the program name, as the system passed
// them. An argument that is not valid UTF-8 counts as empty.
int cli_main(std::span<const std::string> args, const CliStreams &streams);

int run_cli(const std::string &input_path, const std::string &output_path,
            const CliStreams &streams);

bool resolve_cli_output_path(const std::string &input_path, const std::string &explicit_output,
                             const RipSettings &rip_settings, const JobSettings &job_settings,
                             std::string &out_path, std::string &out_error,
                             bool *out_parent_created = nullptr);

bool validate_explicit_output_path(const std::string &path, std::string *out_error = nullptr,
                                   bool *out_parent_created = nullptr);

int guard_block_exit_code(const PreRipGuardResult &guard);

} // namespace pelmo
