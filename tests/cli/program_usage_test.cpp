#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace pelmo {
namespace {

// The programs started as an operator would, the desktop program without a display.
struct UsageCase {
  std::vector<std::string> command;
  int code;
  std::string out_starts; // empty: nothing on standard output
  std::string err_starts; // empty: nothing on standard error
};

const std::vector<std::string> kGuiWithoutDisplay = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                     PELMO_RIP_GUI_PROGRAM};

std::vector<std::string> gui(const std::string &arg) {
  std::vector<std::string> command = kGuiWithoutDisplay;
  command.push_back(arg);
  return command;
}

void expect_usage_answers(std::span<const UsageCase> cases) {
  for (const UsageCase &c : cases) {
    std::string trace;
    for (const std::string &word : c.command) {
      trace += std::filesystem::path(word).filename().string() + " ";
    }
    SCOPED_TRACE(trace);
    test::TempFolder folder;
    // The desktop program runs through env, which takes the whole command as its arguments.
    const bool through_env = c.command.front() == kGuiWithoutDisplay.front();
    const std::vector<std::string> args(c.command.begin() + (through_env ? 0 : 1), c.command.end());
    const test::CliRun run =
        test::run_program(through_env ? "env" : c.command.front(), args, folder.path().string());
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out.rfind(c.out_starts, 0), 0U) << run.out;
    EXPECT_EQ(run.err.rfind(c.err_starts, 0), 0U) << run.err;
    EXPECT_EQ(run.out.empty(), c.out_starts.empty()) << run.out;
    EXPECT_EQ(run.err.empty(), c.err_starts.empty()) << run.err;
    // Nothing is written: no folder named after an option, no sample folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
}

TEST(ProgramUsage, HelpPrintsTheUsageAndUnknownOptionsAreRefused) {
  const std::string samples = PELMO_MAKE_SAMPLES_PROGRAM;
  const UsageCase cases[] = {
      {{samples, "--help"}, 0, "Usage: pelmo_make_samples <folder>", ""},
      {{samples, "out", "-h"}, 0, "Usage: pelmo_make_samples <folder>", ""},
      {{samples, "--bogus"}, 2, "", "pelmo_make_samples: unknown option --bogus\nUsage: "},
      {{samples, "out", "--no-bench", "--fast"}, 2, "", "pelmo_make_samples: unknown option"},
      {{samples, "--no-bench", "out"}, 2, "", "pelmo_make_samples: the folder comes first"},
      {{samples}, 2, "", "pelmo_make_samples: no folder given\nUsage: "},
      {gui("--help"), 0, "Usage: pelmo_rip_gui", ""},
      {gui("--bogus"), 2, "", "pelmo_rip_gui: unknown option --bogus\nUsage: pelmo_rip_gui"},
  };
  expect_usage_answers(cases);
}

// pelmo_rip checked for updates and then ripped a file named after the option;
// pelmo_device_info said it could not open "--help".
TEST(ProgramUsage, ConsoleProgramsAnswerHelpAndRefuseUnknownOptionsBeforeAnythingRuns) {
  const std::string rip = PELMO_RIP_PROGRAM;
  const std::string bench = PELMO_NEST_BENCH_PROGRAM;
  const std::string info = PELMO_DEVICE_INFO_PROGRAM;
  // An option's value may start with '-'.
  const std::vector<std::string> bench_with_bogus = {
      bench,           "in", "out",          "--qty", "1",     "--head", "i3200",  "--mode", "x",
      "--sheet-width", "23", "--max-length", "40",    "--gap", "-1",     "--bogus"};
  const UsageCase cases[] = {
      {{rip, "--help"}, 0, "PELMO RIP CLI   Hoson i3200\n\nUsage: pelmo_rip <input_image>", ""},
      {{rip, "art.png", "-h"}, 0, "PELMO RIP CLI", ""},
      {{rip, "--foo"}, 2, "", "pelmo_rip: unknown option --foo\nPELMO RIP CLI   Hoson i3200"},
      {{rip, "art.png", "--foo"}, 2, "", "pelmo_rip: unknown option --foo\nPELMO RIP CLI"},
      {{rip, "art.png", "out.prt", "-x"}, 2, "", "pelmo_rip: unknown option -x\n"},
      {{rip, "art.png", "--print-app-version-json"},
       2,
       "",
       "pelmo_rip: --print-app-version-json must be the first argument\n"},
      {{bench, "--help"}, 0, "Usage: pelmo_nest_bench <input_dir>", ""},
      {{bench, "in", "out", "-h"}, 0, "Usage: pelmo_nest_bench <input_dir>", ""},
      {{bench, "--bogus"}, 2, "", "pelmo_nest_bench: unknown option --bogus\nUsage: "},
      {bench_with_bogus, 2, "", "pelmo_nest_bench: unknown option --bogus\nUsage: "},
      {{info, "--help"}, 0, "Usage: pelmo_device_info <device file>", ""},
      {{info, "a.prt", "-h"}, 0, "Usage: pelmo_device_info <device file>", ""},
      {{info, "--bogus"}, 2, "", "pelmo_device_info: unknown option --bogus\nUsage: "},
      {{info}, 1, "", "Usage: pelmo_device_info <device file>"},
  };
  // Nothing runs: no settings folder is made, no update journal is looked for.
  test::ScopedSettingsHome home;
  expect_usage_answers(cases);
  EXPECT_FALSE(std::filesystem::exists(home.settings_dir()));
}

} // namespace
} // namespace pelmo
