/*
 * Tests the rip command line by calling cli_main in-process through run_entry, with a fresh
 * settings home and temporary folder for each test. The cases cover usage text, argument checks,
 * removal of leftover temporaries from ended rips, explicit and planned output paths, the pre-rip
 * update guard and engine failure. Each is pinned by exit code, standard output and error text,
 * the log and the files left behind. The exit codes seen are 0 for a finished rip, 1 for usage and
 * bad arguments, 2 for path and engine errors and 4 for a blocked rip.
 */
#include "cli/command_line_rip.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cli/cli_fixture.h"
#include "engine/drop_map_fixture.h"
#include "engine/hoson_writer.h"
#include "engine/random_masks.h"
#include "foundation/build_info.h"
#include "foundation/logger.h"
#include "settings/job_settings_file.h"
#include "support/child_holder.h"
#include "support/log_capture.h"
#include "tools/device_file.h"
#include "tools/sample_art.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::run_entry;

// Captures cli_main's exit code and both of its streams as text.
CliRun run_cli_main(const std::vector<std::string> &args) { return run_entry(cli_main, args); }

class CommandLineRip : public ::testing::Test {
protected:
  // Fills the mask cache in this test's own settings folder before any rip runs.
  CommandLineRip() { test::write_random_mask_cache(home_.settings_dir() + "/bn_cache"); }

  // A small photo with transparency, enough for a real rip in little time.
  std::string small_png() const {
    // Written into the in folder, so a rip's planned output is in/logo.prt.
    return tools::write_sample({tools::SampleKind::PhotoPng, "logo.png", 1.0, 0.5},
                               folder_.file("in"), 60.0);
  }

  test::ScopedSettingsHome home_;
  test::TempFolder folder_;
};

TEST_F(CommandLineRip, WithoutArgumentsPrintsTheUsageAndExitsOne) {
  const CliRun run = run_cli_main({});
  // With no arguments, the full usage goes to standard output, not error, and the code is 1.
  EXPECT_EQ(run.code, 1);
  // Every option the program takes is listed.
  EXPECT_EQ(run.out,
            "PELMO RIP CLI   Hoson i3200\n\nUsage: pelmo_rip <input_image> "
            "[output.prt|output.prn]\n       pelmo_rip --print-app-version-json\n"
            "       pelmo_rip --help\n\n  --print-app-version-json  print the build identity as "
            "JSON and exit (first argument)\n  --help, -h                show this text and exit\n"
            "\nFor nesting: use pelmo_rip_gui\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(CommandLineRip, VersionSwitchPrintsOnlyTheVersionJson) {
  // Arguments after the switch are ignored, and the JSON is printed followed by one newline.
  const CliRun run = run_cli_main({"--print-app-version-json", "more", "args"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, app_version_json() + "\n");
  // Only the whole, exactly spelt argument is the switch.
  EXPECT_NE(run_cli_main({"--PRINT-APP-VERSION-JSON"}).code, 0);
}

TEST_F(CommandLineRip, EmptyOrUndecodableArgumentsExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The input is checked before the output: a bad input is reported even when the output is fine,
  // and two empty arguments report only the input.
  const std::vector<Case> cases = {
      // An empty argument was said to be badly encoded.
      {{""}, "Invalid input path: the argument is empty.\n"},
      {{"", ""}, "Invalid input path: the argument is empty.\n"},
      {{"bad\xff\xfe.png"}, "Invalid input path encoding.\n"},
      {{"in.png", ""}, "Invalid output path: the argument is empty.\n"},
      {{"in.png", "out\xc3(.prt"}, "Invalid output path encoding.\n"},
      {{"\xc0\xaf", "out.prt"}, "Invalid input path encoding.\n"},
  };
  // No case writes anything to standard output.
  for (const Case &c : cases) {
    const CliRun run = run_cli_main(c.args);
    EXPECT_EQ(run.code, 1) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

// A killed rip left its temporary file until a later rip wrote that same target.
TEST_F(CommandLineRip, RemovesTheTemporaryFilesOfEndedRipsInItsOutputFolder) {
  const std::string input = small_png();
  // Temporaries named with this id stand for rips whose process is gone.
  const pid_t ended = test::ended_process_id();
  ASSERT_GE(ended, 0);
  const std::string gone = std::to_string(ended);
  const std::string running = std::to_string(::getpid());
  // Sets the file's modification time three hours back and returns the path, so the call can sit
  // inside the list.
  const auto quiet_for_hours = [](const std::string &path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(3));
    return path;
  };
  // Names follow target.pelmo_tmp_<pid>_<n>_<n>, with .lk on files whose writer locks them; all
  // four must be gone after the rip.
  const std::vector<std::string> removed = {
      folder_.write_file("out/sheet.prt.pelmo_tmp_" + gone + "_17_0.lk", "half a sheet"),
      folder_.write_file("out/other.prn.pelmo_tmp_" + gone + "_18_1.lk", "half a sheet"),
      // Its lock is free, so its writer ended, whoever has that process id here now.
      folder_.write_file("out/reused.prt.pelmo_tmp_" + std::to_string(::getppid()) + "_19_0.lk",
                         "half a sheet"),
      // An older build's, which never locked: its process is gone and it lay quiet for hours.
      quiet_for_hours(folder_.write_file("out/older.prt.pelmo_tmp_" + gone + "_16_0", "half")),
  };
  // Each of these stays: one carries the id of the process running the rip, one lacks the id
  // pattern, one lies outside the output folder, and one old-style file was written just now.
  const std::vector<std::string> kept = {
      folder_.write_file("out/busy.prt.pelmo_tmp_" + running + "_19_0.lk", "being written"),
      folder_.write_file("out/notes.pelmo_tmp_x", "not a rip's"),
      folder_.write_file("in/left.prt.pelmo_tmp_" + gone + "_20_0.lk", "another folder"),
      // An older build's written just now may be a writer's in another PID namespace.
      folder_.write_file("out/recent.prt.pelmo_tmp_" + gone + "_21_0", "being written"),
  };
  test::LogCapture log;
  // The rip writes into out, so only that folder is swept.
  const CliRun run = run_cli_main({input, folder_.file("out/logo.prt")});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const std::string &path : removed) {
    EXPECT_FALSE(fs::exists(path)) << path;
    // Every removal is logged with the full path.
    EXPECT_TRUE(log.contains(
        "HosonWriter: removed the temporary file of a rip that did not finish: " + path));
  }
  for (const std::string &path : kept) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
}

// A rip in another PID namespace (a container, or another computer on a network folder) lost its
// temporary to a rip starting beside it: "atomic replace failed", exit 2, no output.
TEST_F(CommandLineRip, AStartingRipLeavesWritersItCannotSeeToFinishWhole) {
  const std::string input = small_png();
  const pid_t ended = test::ended_process_id();
  ASSERT_GE(ended, 0);
  // As the starting rip sees a writer in another PID namespace: a process id no process has here.
  const auto unseen_name = [&](const std::string &temp) {
    // Replaces the id between .pelmo_tmp_ and the next underscore, so big.prt.pelmo_tmp_123_4_0.lk
    // becomes big.prt.pelmo_tmp_<ended>_4_0.lk.
    const std::size_t at = temp.find(".pelmo_tmp_") + std::string(".pelmo_tmp_").size();
    return temp.substr(0, at) + std::to_string(ended) + temp.substr(temp.find('_', at));
  };
  fs::create_directories(folder_.file("out"));
  const std::string target = folder_.file("out/big.prt");
  HosonWriter writer;
  // A 64 by 32 stream with only its first strip written, so the temporary is half done when the
  // rip runs.
  writer.begin_stream_write(target, 64, 32);
  writer.write_dropmaps_strip(test::pattern_maps(5, 64, 16), 0);
  const std::string temp = writer.temp_path();
  const std::string unseen = unseen_name(temp);
  // The temporary is hidden under an ended id while this test process goes on holding the writer.
  fs::rename(temp, unseen);
  // Another process writing, killed once the rip has started.
  test::ChildHolder other([&] {
    // Allocated and never deleted, so its destructor does not run in the child.
    auto *running = new HosonWriter;
    running->begin_stream_write(folder_.file("out/other.prt"), 8, 4);
    const std::string own = running->temp_path();
    // Reports whether the child's temporary was renamed under the ended id.
    return std::rename(own.c_str(), unseen_name(own).c_str()) == 0;
  });
  ASSERT_TRUE(other.took());

  const CliRun run = run_cli_main({input, folder_.file("out/logo.prt")});
  ASSERT_EQ(run.code, 0) << run.err;
  // The hidden temporary must survive the rip even though its name shows an ended process.
  EXPECT_TRUE(fs::exists(unseen));
  // Moved back so end_stream_write finds the temporary under its own name; the full file size then
  // proves both strips landed.
  fs::rename(unseen, temp);
  writer.write_dropmaps_strip(test::pattern_maps(5, 64, 16, 16), 16);
  writer.end_stream_write();
  EXPECT_EQ(fs::file_size(target), hoson_file_bytes(writer.config, 64, 32));

  const auto count_others = [&] {
    std::size_t others = 0;
    for (const auto &entry : fs::directory_iterator(folder_.file("out"))) {
      others += entry.path().filename().string().starts_with("other.prt.pelmo_tmp_") ? 1 : 0;
    }
    return others;
  };
  // The child's temporary survives while the child lives.
  EXPECT_EQ(count_others(), 1u);
  other.kill(); // its lock goes with it: the next rip takes its temporary away
  // Once the child is killed, a second rip removes that temporary.
  ASSERT_EQ(run_cli_main({input, folder_.file("out/logo2.prt")}).code, 0);
  EXPECT_EQ(count_others(), 0u);
}

TEST_F(CommandLineRip, ExistingExplicitTargetIsRefusedAndLeftUntouched) {
  const std::string input = small_png();
  const std::string file = folder_.write_file("out/existing.prt", "keep me");
  fs::create_directories(folder_.file("out/folder.prt"));
  fs::create_symlink(file, folder_.file("out/link.prt"));
  const std::string exists = "Output path error: Explicit output target already exists.\n";
  // A plain file and a symlink to it are both refused with exit 2.
  for (const std::string &target : {file, folder_.file("out/link.prt")}) {
    test::LogCapture log;
    const CliRun run = run_cli_main({input, target});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, exists);
    // Path problems are reported before anything about the job.
    EXPECT_FALSE(log.contains("PELMO RIP CLI"));
  }
  // The refused runs leave the existing file's bytes as they were.
  EXPECT_EQ(test::read_whole_file(file), "keep me");
}

// "new/" made the folder "new" and then refused it as an output that already exists, leaving
// the empty folder behind.
TEST_F(CommandLineRip, AFolderGivenAsTheOutputIsRefusedAsSuchAndNothingIsMade) {
  const std::string input = small_png();
  fs::create_directories(folder_.file("out/folder.prt"));
  fs::create_directory_symlink(folder_.file("out/folder.prt"), folder_.file("out/linked"));
  // Relative targets such as new/ and .. resolve inside the temporary folder, and the previous
  // folder comes back when cwd goes out of scope.
  const test::ScopedCurrentPath cwd(folder_.path());
  const std::string folder = "Output path error: Explicit output target is a folder; give a file "
                             "name.\n";
  // Trailing slashes, . and .. endings, an existing folder, a symlink to one and the root all name
  // folders.
  const char *targets[] = {"new/",
                           "new/deeper//",
                           "new/.",
                           "new/deeper/..",
                           "out/folder.prt",
                           "out/folder.prt/",
                           "out/linked",
                           ".",
                           "..",
                           "/"};
  // A sorted recursive listing of the whole temporary folder, compared before and after each run
  // to prove no folder was made.
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(folder_.path())) {
      names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  for (const char *target : targets) {
    SCOPED_TRACE(target);
    test::LogCapture log;
    const CliRun run = run_cli_main({input, target});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, folder);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(log.contains("PELMO RIP CLI"));
    EXPECT_EQ(listing(), before);
  }
}

TEST_F(CommandLineRip, AnExplicitOutputThatAppearsDuringTheRunIsKeptThePlannedOneReplaced) {
  const std::string input = small_png();
  struct Case {
    const char *name;
    std::string argument; // empty: the planned path beside the input
    std::string target;
  };
  const Case cases[] = {
      {"explicit", folder_.file("out/explicit.prt"), folder_.file("out/explicit.prt")},
      {"planned", "", folder_.file("in/logo.prt")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Another run writes the target after this run has checked it.
    const ScopedLogSink other_run([&](LogLevel, const std::string &line) {
      if (line.find("Output: ") != std::string::npos && !fs::exists(c.target)) {
        std::ofstream(c.target) << "another run's sheet";
      }
    });
    std::vector<std::string> args = {input};
    if (!c.argument.empty()) {
      args.push_back(c.argument);
    }
    const CliRun run = run_cli_main(args);
    const fs::path folder = fs::path(c.target).parent_path();
    // No temporary may be left in the target's folder in either case.
    for (const auto &entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".pelmo_tmp_"), std::string::npos);
    }
    // The planned output replaces the other run's file: the result is more than 48 bytes, while
    // that text is 19.
    if (c.argument.empty()) {
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_GT(fs::file_size(c.target), 48u);
      continue;
    }
    // An explicit target that appeared mid-run is refused at the end with exit 2 and keeps the
    // other run's bytes.
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "Output path error: Explicit output target already exists.\n");
    EXPECT_EQ(test::read_whole_file(c.target), "another run's sheet");
  }
}

TEST_F(CommandLineRip, ParentThatIsAFileIsAnOutputPathError) {
  const std::string input = small_png();
  folder_.write_file("plain.txt", "x");
  // The parent path names a file, so the target is refused as having no directory parent.
  const CliRun run = run_cli_main({input, folder_.file("plain.txt/out.prt")});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "Output path error: Explicit output parent path is not a directory.\n");
  // A path further below the file cannot be created at all.
  const CliRun deeper = run_cli_main({input, folder_.file("plain.txt/sub/out.prt")});
  EXPECT_EQ(deeper.code, 2);
  // rfind at position 0 tests only the prefix, since more text follows it.
  EXPECT_EQ(
      deeper.err.rfind("Output path error: Cannot create explicit output parent directory: ", 0),
      0u)
      << deeper.err;
}

TEST_F(CommandLineRip, BareFileNameUsesTheCurrentFolderAndCreatesNothing) {
  const test::ScopedCurrentPath cwd(folder_.path());
  std::string error;
  bool created = true;
  // created starts true, so the test sees it set to false.
  EXPECT_TRUE(validate_explicit_output_path("bare.prt", &error, &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(error, "");
  folder_.write_file("taken.prt", "x");
  EXPECT_FALSE(validate_explicit_output_path("taken.prt", &error, &created));
  EXPECT_EQ(error, "Explicit output target already exists.");
  EXPECT_FALSE(validate_explicit_output_path("", &error, &created));
  EXPECT_EQ(error, "Explicit output override path is empty.");
  // Only taken.prt is in the folder afterwards, so the checks created nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

TEST_F(CommandLineRip, PlannedOutputLiesBesideTheInputWithTheHeadsExtension) {
  const std::string logo = folder_.write_file("art/logo.png", "");
  folder_.write_file("art/logo.prt", "an earlier output");
  const RipSettings settings;
  struct Case {
    PrintHead head;
    std::string name;
  };
  // i3200 and xp600 plan .prt, and i1600 plans .prn.
  for (const Case &c : {Case{PrintHead::i3200, "logo.prt"}, Case{PrintHead::xp600, "logo.prt"},
                        Case{PrintHead::i1600, "logo.prn"}}) {
    JobSettings job;
    job.print_head = c.head;
    std::string path;
    std::string error;
    bool created = true;
    // A planned path is not tested against an existing file of the same name.
    ASSERT_TRUE(resolve_cli_output_path(logo, "", settings, job, path, error, &created));
    EXPECT_EQ(fs::path(path), fs::path(folder_.file("art")) / c.name);
    EXPECT_FALSE(created);
  }
}

TEST_F(CommandLineRip, ExplicitOutputInMissingFoldersCreatesThemAndRips) {
  const std::string input = small_png();
  const std::string target = folder_.file("new/deeper/logo.prt");
  test::LogCapture log;
  const CliRun run = run_cli_main({input, target});
  ASSERT_EQ(run.code, 0) << run.err;
  // Once: the program's log lines reach standard output as well.
  EXPECT_EQ(run.out, "Output path info: explicit output parent directory created.\n");
  // The info line goes to standard output and not into the log.
  EXPECT_FALSE(log.contains("Output path info: explicit output parent directory created."));
  const std::vector<std::string> messages = log.messages();
  const auto at = [&](const std::string &text) {
    // Gives the index of a message, or messages.size() when it is absent, so the last check also
    // proves the Done line was logged.
    return std::find(messages.begin(), messages.end(), text) - messages.begin();
  };
  EXPECT_LT(at("PELMO RIP CLI"), at("Input:  " + input));
  EXPECT_LT(at("Input:  " + input), at("Output: " + target));
  EXPECT_LT(at("Output: " + target), at("Done: " + target));
  EXPECT_LT(at("Done: " + target), static_cast<std::ptrdiff_t>(messages.size()));
  // The output must read back as a device file.
  EXPECT_NO_THROW(tools::read_device_file(target));
}

TEST_F(CommandLineRip, UnreachableUpdateServiceWarnsAndTheRipProceeds) {
  const std::string input = small_png();
  test::LogCapture log;
  const CliRun run = run_cli_main({input});
  ASSERT_EQ(run.code, 0) << run.err;
  bool warned = false;
  // The last log line with the prefix decides: it must be a warning with a reason after the
  // prefix.
  for (const auto &entry : log.entries()) {
    if (entry.message.rfind("Update check unavailable: ", 0) == 0) {
      warned = entry.level == LogLevel::Warn &&
               entry.message.size() > std::string("Update check unavailable: ").size();
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(fs::exists(folder_.file("in/logo.prt")));
  // A rip from the command line leaves no settings file behind.
  EXPECT_FALSE(fs::exists(home_.settings_dir() + "/settings.json")) << "never saves settings";
}

TEST_F(CommandLineRip, LatchedMandatoryUpdateBlocksTheRipWithExitFour) {
  const std::string input = small_png();
  // The latch names the running build, so the guard applies it even though the update service
  // cannot be reached.
  test::write_mandatory_latch(home_);
  test::LogCapture log;
  const CliRun run = run_cli_main({input, folder_.file("blocked.prt")});
  EXPECT_EQ(run.code, 4);
  // Error gets two lines: the guard's reason with its code, then why the latch was used.
  EXPECT_EQ(run.err, "Pre-RIP guard blocked RIP: A mandatory update is required before RIP. "
                     "(mandatory_update_required)\n"
                     "Update check unavailable, but a mandatory update was previously "
                     "confirmed.\n");
  bool logged = false;
  for (const auto &entry : log.entries()) {
    // The same code must also be logged at error level.
    logged = logged || (entry.level == LogLevel::Error &&
                        entry.message.find("mandatory_update_required") != std::string::npos);
  }
  EXPECT_TRUE(logged);
  EXPECT_FALSE(fs::exists(folder_.file("blocked.prt")));
}

TEST_F(CommandLineRip, EngineFailureIsFatalWithExitTwo) {
  folder_.write_file("broken.png", "not a png at all");
  test::LogCapture log;
  const CliRun run = run_cli_main({folder_.file("broken.png"), folder_.file("broken.prt")});
  EXPECT_EQ(run.code, 2);
  // Exactly one Fatal line is logged and no output file is written.
  EXPECT_EQ(log.count_containing("Fatal: "), 1u);
  EXPECT_FALSE(fs::exists(folder_.file("broken.prt")));
}

TEST_F(CommandLineRip, SavedJobSettingsChooseHeadAndMode) {
  // Job settings saved with the i1600 head and its default mode are picked up by the next rip
  // without any option.
  JobSettings job = load_job_settings(RipSettings{});
  job.print_head = PrintHead::i1600;
  job.print_mode = default_print_mode_copy(PrintHead::i1600);
  ASSERT_TRUE(save_job_settings(job));
  const std::string input = small_png();
  const CliRun run = run_cli_main({input});
  ASSERT_EQ(run.code, 0) << run.err;
  // i1600 plans a .prn beside the input, and its dpi must match the saved mode.
  const tools::DeviceFileInfo info = tools::read_device_file(folder_.file("in/logo.prn"));
  EXPECT_EQ(info.x_dpi, job.print_mode.x_dpi);
  EXPECT_EQ(info.y_dpi, job.print_mode.y_dpi);
}

} // namespace
} // namespace pelmo
