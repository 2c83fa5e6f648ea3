#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/scoped_env.h"
#include "update/file_ops.h"
#include "update/update_journal.h"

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
      // The third path was dropped and the rip went on.
      {{rip, "art.png", "out.prt", "extra"},
       2,
       "",
       "pelmo_rip: unexpected argument extra\nPELMO RIP CLI   Hoson i3200"},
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

// pelmo_rip made ./PELMO_RIP in the working folder, logged seven errors and ripped; the desktop
// program locked ./PELMO_RIP/PELMO_RIP_Main.lock.
TEST(ProgramUsage, WithoutASettingsFolderTheProgramsSaySoOnceAndEnd) {
  test::TempFolder temp;
  const std::string per_user = temp.file("PELMO_RIP-" + std::to_string(::getuid()));
  std::filesystem::create_directory(per_user);
  std::filesystem::permissions(per_user, std::filesystem::perms::all); // open to every user
  test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv no_home("HOME", std::nullopt);
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  test::ScopedEnv tmp("TMPDIR", temp.path().string());
  const std::string said = "no settings folder: XDG_CONFIG_HOME and HOME name no folder, and the "
                           "temporary folder's '" +
                           per_user + "' is not a private folder of this user\n";
  const UsageCase cases[] = {
      {{PELMO_RIP_PROGRAM, "art.png"}, 2, "", "pelmo_rip: " + said},
      {{PELMO_NEST_BENCH_PROGRAM, "in", "out", "--qty", "1", "--head", "i3200", "--mode",
        "720x1800_6pass", "--sheet-width", "8", "--max-length", "12", "--gap", "0.25"},
       2,
       "",
       "pelmo_nest_bench: " + said},
      {gui("--show-update-status"), 1, "", "pelmo_rip_gui: " + said},
  };
  expect_usage_answers(cases);
  EXPECT_TRUE(std::filesystem::is_empty(per_user));
  // The version needs no settings folder.
  expect_usage_answers(std::vector<UsageCase>{
      {{PELMO_RIP_PROGRAM, "--print-app-version-json"}, 0, "{\"version\":", ""}});
}

// pelmo_nest_bench, started beside an update a kill interrupted, ran with the new PDF worker of
// the half-installed release and refused every PDF. The console programs put the earlier release
// back first, as the desktop program does.
TEST(ProgramUsage, TheConsoleProgramsUndoAnInterruptedUpdateBeforeTheirWork) {
  const struct {
    const char *program;
    std::vector<std::string> args; // which fail at once, after the recovery
  } cases[] = {
      {PELMO_RIP_PROGRAM, {"art.png", "taken.prt"}},
      {PELMO_NEST_BENCH_PROGRAM,
       {"missing", "out", "--qty", "1", "--head", "i3200", "--mode", "720x1800_6pass",
        "--sheet-width", "8", "--max-length", "12", "--gap", "0.25"}},
  };
  for (const auto &c : cases) {
    const std::string name = std::filesystem::path(c.program).filename().string();
    SCOPED_TRACE(name);
    test::ScopedSettingsHome home;
    test::TempFolder install;
    std::filesystem::copy_file(c.program, install.file(name));
    // What a kill during the copy pass leaves: one file replaced, one new, the journal, backups.
    UpdateJournal journal;
    journal.state = UpdateJournalState::replacing;
    journal.owner_pid = 0x7FFFFFF0;
    journal.files = {{"pelmo_pdf_worker", true, 0755}, {"lang/de.json", false, 0644}};
    const std::string folder = install.path().string();
    ASSERT_TRUE(save_update_journal(folder, journal, real_file_ops()));
    install.write_file("pelmo_pdf_worker", "new worker");
    install.write_file("lang/de.json", "new de");
    install.write_file(std::string(kUpdateBackupFolderName) + "/pelmo_pdf_worker", "old worker");
    test::TempFolder work;
    work.write_file("taken.prt", "an earlier device file");

    const test::CliRun run = test::run_program(install.file(name), c.args, work.path().string());
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.out.find("An interrupted update in '" + folder +
                           "' was rolled back: the earlier release is in place again."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(test::read_whole_file(install.file("pelmo_pdf_worker")), "old worker");
    EXPECT_FALSE(std::filesystem::exists(install.file("lang/de.json")));
    EXPECT_FALSE(std::filesystem::exists(update_journal_path(folder)));
  }
}

// A settings folder that could not be made or written was used anyway: pelmo_rip ripped after 8
// copies of "cannot create settings directory" and made the masks again at every run, the desktop
// program kept nothing the user saved.
TEST(ProgramUsage, ASettingsFolderThatCannotBeMadeIsNoneAndTheProgramsEnd) {
  test::TempFolder temp;
  const std::string file = temp.write_file("file", "x");
  std::filesystem::create_directory(temp.file("config"));
  temp.write_file("config/PELMO_RIP", "not a folder");
  struct Folder {
    std::optional<std::string> config, home;
    std::string said;
  };
  const Folder folders[] = {
      {std::nullopt, file, "cannot create '" + file + "/.config/PELMO_RIP': Not a directory\n"},
      {temp.file("config"), file, "'" + temp.file("config/PELMO_RIP") + "' is not a folder\n"},
  };
  for (const Folder &folder : folders) {
    test::ScopedEnv config("XDG_CONFIG_HOME", folder.config);
    test::ScopedEnv home("HOME", folder.home);
    const std::string said = "no settings folder: " + folder.said;
    const UsageCase cases[] = {
        {{PELMO_RIP_PROGRAM, "art.png"}, 2, "", "pelmo_rip: " + said},
        {{PELMO_NEST_BENCH_PROGRAM, "in", "out", "--qty", "1", "--head", "i3200", "--mode",
          "720x1800_6pass", "--sheet-width", "8", "--max-length", "12", "--gap", "0.25"},
         2,
         "",
         "pelmo_nest_bench: " + said},
        {gui("--show-update-status"), 1, "", "pelmo_rip_gui: " + said},
    };
    expect_usage_answers(cases);
  }
}

// The temporary settings folder's ERROR showed at every settings file pelmo_rip read: 8 times.
TEST(ProgramUsage, TheTemporarySettingsFolderIsNamedOnce) {
  test::TempFolder temp;
  test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv no_home("HOME", std::nullopt);
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  test::ScopedEnv tmp("TMPDIR", temp.path().string());
  test::TempFolder work;
  const test::CliRun run =
      test::run_program(PELMO_RIP_PROGRAM, {"missing.png"}, work.path().string());
  EXPECT_EQ(run.code, 2) << run.out << run.err;
  const std::string all = run.out + run.err;
  std::size_t count = 0;
  for (std::size_t at = all.find("using fallback settings directory"); at != std::string::npos;
       at = all.find("using fallback settings directory", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << all;
}

// Without its path the switch started the whole program; a path in missing folders made them.
TEST(ProgramUsage, TheDesktopProgramsVersionFileNeedsAPathInAFolderThatIsThere) {
  test::ScopedSettingsHome home;
  std::vector<std::string> missing_folders = gui("--write-app-version-json");
  missing_folders.push_back("no/such/version.json");
  std::vector<std::string> empty_path = gui("--write-app-version-json");
  empty_path.push_back("");
  const UsageCase cases[] = {
      {gui("--write-app-version-json"), 2, "",
       "pelmo_rip_gui: a path must follow --write-app-version-json\nUsage: pelmo_rip_gui"},
      {empty_path, 2, "", "pelmo_rip_gui: a path must follow --write-app-version-json\n"},
      {missing_folders, 1, "",
       "pelmo_rip_gui: cannot write no/such/version.json: the folder 'no/such' does not exist\n"},
  };
  expect_usage_answers(cases);
  // No recovery, lock or display: nothing reached the settings folder.
  EXPECT_FALSE(std::filesystem::exists(home.settings_dir()));
}

} // namespace
} // namespace pelmo
