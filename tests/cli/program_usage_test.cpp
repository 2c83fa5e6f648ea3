#include <gtest/gtest.h>

#include <filesystem>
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
  for (const UsageCase &c : cases) {
    SCOPED_TRACE(c.command.back());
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

} // namespace
} // namespace pelmo
