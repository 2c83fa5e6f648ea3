/*
 * Tests run_autotune against a fake benchmark program whose exit code and output for each case
 * come from PELMO_FAKE_BENCH environment variables. It also tests the helpers that judge results,
 * manage run folders and map a case onto settings. AutotuneRig builds a headless dialog over an
 * art folder or a generated workload, with seams pointing at the fake program, a private temp root
 * and a fixed clock. A run reads the form, makes a marked run folder and runs the preset's cases
 * in order, logging their output. It then judges the times, applies the winner or keeps Auto, and
 * cleans up. The tests cover the 3 % rule, failures, close requests, re-entry and the removal of
 * folders a killed program left behind.
 */
#include "gui/dialogs/performance/autotune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "autotune_fixture.h"
#include "gui/dialogs/performance/autotune_results.h"
#include "platform/file_system.h"
#include "platform/process_runner.h"
#include "support/cpu_affinity.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// A dialog over a custom art folder (or a generated workload), the fake benchmark and a
// private temporary root.
class AutotuneRig {
public:
  // dialog is built from input_for, which uses folder and input. This works only because those
  // members are declared, and so constructed, before dialog.
  explicit AutotuneRig(const std::string &workload = "custom", const std::string &preset = "smoke")
      : dialog(input_for(workload, preset)) {
    fs::create_directories(temp_root());
    seams.program_folder = PELMO_FAKE_BENCH_DIR;
    seams.temp_folder = temp_root();
    // A fixed clock makes the run folder's name prefix predictable.
    seams.now_ms = [] { return std::int64_t{1700000000123}; };
  }
  std::string temp_root() const { return folder.file("tmp"); }
  std::string art() const { return folder.file("art"); }
  // Lists every entry in the temp root. The tests expect either one run folder or none.
  std::vector<fs::path> run_folders() const {
    std::vector<fs::path> out;
    for (const auto &entry : fs::directory_iterator(temp_root())) {
      out.push_back(entry.path());
    }
    return out;
  }
  void run() { run_autotune(dialog, seams); }

  test::TempFolder folder;
  RipPerformanceDialogInput input;
  test::HeadlessAutotuneDialog dialog;
  AutotuneSeams seams;

private:
  // Fills the member input with English, the workload, the art folder, the preset and a quantity
  // of 1, and creates the art folder.
  const RipPerformanceDialogInput &input_for(const std::string &workload,
                                             const std::string &preset) {
    input.language = UiLanguage::English;
    input.performance.autotune_inputs = {workload, folder.file("art"), preset, 1};
    fs::create_directories(folder.file("art"));
    return input;
  }
};

using Cases = std::map<std::string, std::string>;

// Sets the fake program's environment for as long as the object lives. Each directive is
// "<exit>:<output>", either for one named case or, through PELMO_FAKE_BENCH, for every other case.
struct Timings {
  std::map<std::string, std::string> directives; // case name → "<exit>:<output>"
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  // With the default "1:", any case without its own directive exits with 1 and prints nothing. The
  // summary then shows such a case as exit=1 elapsed=n/a.
  explicit Timings(std::map<std::string, std::string> by_case, std::string others = "1:") {
    env.push_back(std::make_unique<test::ScopedEnv>("PELMO_FAKE_BENCH", others));
    for (const auto &[name, directive] : by_case) {
      env.push_back(std::make_unique<test::ScopedEnv>("PELMO_FAKE_BENCH_" + name, directive));
    }
  }
};

// Builds a directive that exits with 0 and prints bench_elapsed_s=<value>. The trailing
// backslash-n is two literal characters, and the fake program turns it into a line break, as the
// logged lines show.
std::string seconds(const std::string &value) { return "0:bench_elapsed_s=" + value + "\\n"; }

// The smoke preset has one case, auto. Keeping Auto resets the manual job and thread counts that
// the form held to 0.
TEST(Autotune, SmokeKeepsAutoAndRecordsTheRun) {
  AutotuneRig rig;
  rig.dialog.state().working.max_concurrent_jobs = 2;
  rig.dialog.form["maxConcurrentJobs"] = 2;
  rig.dialog.form["channelThreads"] = 3;
  Timings timings(Cases{{"auto", seconds("4.25")}});
  rig.run();
  const RipPerformanceDialogState &state = rig.dialog.state();
  EXPECT_EQ(state.status_text,
            "Autotune done. Recommendation: keep Auto. Auto measured 4.25 s; manual settings did "
            "not clearly beat it.");
  EXPECT_EQ(state.working.mode, RipPerformanceMode::auto_);
  EXPECT_EQ(state.working.parallel_rows, ParallelSwitch::auto_);
  EXPECT_EQ(state.working.max_concurrent_jobs, 0U);
  EXPECT_EQ(state.working.channel_threads, 0U);
  EXPECT_EQ(state.working.autotune.case_, "auto");
  EXPECT_EQ(state.working.autotune.workload, rig.art() + "; preset=smoke; qty=1");
  EXPECT_NE(state.working.autotune.machine.find(" / logical_processors="), std::string::npos);
  // generated_at is 19 characters, the "YYYY-MM-DD HH:MM:SS" form checked by the Russian messages
  // test.
  EXPECT_EQ(state.working.autotune.generated_at.size(), 19U);
  EXPECT_FALSE(state.autotune_running);
  // Busy is switched on and off once each, the log is cleared once, and one model is pushed at the
  // end.
  EXPECT_EQ(rig.dialog.busy_changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.dialog.clears, 1);
  ASSERT_EQ(rig.dialog.pushed.size(), 1U);
  EXPECT_EQ(rig.dialog.pushed.back()["statusText"], state.status_text);
  EXPECT_EQ(rig.dialog.pushed.back()["metadataText"], autotune_metadata_text(state));
  // The log holds the start line, a case header with index and count, the program's output, the
  // case summary and the final status. process_log keeps the same lines, each ending in a newline.
  const std::vector<std::string> expected_log = {
      "Autotune is running. Progress is shown in the log.",
      "=== Running case auto (1/1) ===", "bench_elapsed_s=4.25", "case auto elapsed=4.25s exit=0",
      state.status_text};
  EXPECT_EQ(rig.dialog.log, expected_log);
  EXPECT_EQ(state.process_log, "Autotune is running. Progress is shown in the log.\n"
                               "=== Running case auto (1/1) ===\nbench_elapsed_s=4.25\n"
                               "case auto elapsed=4.25s exit=0\n" +
                                   state.status_text + "\n");

  // A custom run keeps its private run folder with the case folder and the summary.
  const std::vector<fs::path> runs = rig.run_folders();
  ASSERT_EQ(runs.size(), 1U);
  const std::string name = runs.front().filename().string();
  // The run folder's name is a fixed prefix with the clock value followed by six more characters.
  // The folder is created with owner-only permissions.
  EXPECT_EQ(name.rfind("pelmo_rip_gui_autotune_run_1700000000123_", 0), 0U) << name;
  EXPECT_EQ(name.size(), std::string("pelmo_rip_gui_autotune_run_1700000000123_").size() + 6);
  EXPECT_EQ(fs::status(runs.front()).permissions() & fs::perms::all, fs::perms::owner_all);
  // One summary line per case: name, exit code, elapsed time and error text.
  EXPECT_EQ(test::read_whole_file(runs.front() / "summary.txt"),
            "auto exit=0 elapsed=4.25 error=\n");
  EXPECT_TRUE(fs::exists(runs.front() / "auto" / "profile.jsonl"));
  // No sheet_1.prt is left in the case's out folder.
  EXPECT_FALSE(fs::exists(runs.front() / "auto" / "out" / "sheet_1.prt"));
}

TEST(Autotune, AManualCaseMustBeatAutoByThreePercent) {
  struct Case {
    std::string rows_8;
    std::string winner;
    std::string status;
  };
  // Against Auto's 100 s, 98 s is only 2 % faster, so Auto is kept. 97 s reaches the 3 % margin
  // exactly and wins, so reaching the margin counts as beating it.
  const std::vector<Case> cases = {
      {"98", "auto",
       "Autotune done. Recommendation: keep Auto. Auto measured 100.00 s; manual settings did "
       "not clearly beat it."},
      {"97", "rows_8",
       "Autotune done. Recommendation: use measured manual profile 'rows_8'. Best measured time: "
       "97.00 s. Values were applied below."},
  };
  for (const Case &c : cases) {
    AutotuneRig rig("custom", "quick");
    Timings timings(Cases{{"auto", seconds("100")}, {"rows_8", seconds(c.rows_8)}});
    rig.run();
    const RipPerformanceDialogState &state = rig.dialog.state();
    EXPECT_EQ(state.working.autotune.case_, c.winner);
    EXPECT_EQ(state.status_text, c.status);
    // rows_8 maps to manual mode with row parallelism enabled and 8 row threads, while sheet
    // parallelism stays on auto.
    if (c.winner == "rows_8") {
      EXPECT_EQ(state.working.mode, RipPerformanceMode::manual);
      EXPECT_EQ(state.working.parallel_rows, ParallelSwitch::enabled);
      EXPECT_EQ(state.working.row_threads, 8U);
      EXPECT_EQ(state.working.parallel_sheets, ParallelSwitch::auto_);
    }
    const std::vector<fs::path> runs = rig.run_folders();
    ASSERT_EQ(runs.size(), 1U);
    const std::string summary = test::read_whole_file(runs.front() / "summary.txt");
    // The quick preset runs 8 cases, and each adds one summary line.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 8);
    // channels_off has no directive of its own, so it takes the default "1:" and records no time.
    EXPECT_NE(summary.find("channels_off exit=1 elapsed=n/a error=\n"), std::string::npos);
  }
}

TEST(Autotune, JudgingTiesFailedAutoAndNonZeroExits) {
  // Builds one case result. ok defaults to true.
  const auto result = [](std::string name, double time, int exit_code, bool ok = true) {
    AutotuneCaseResult r;
    r.name = std::move(name);
    r.elapsed_seconds = time;
    r.exit_code = exit_code;
    r.ok = ok;
    return r;
  };
  // auto fails: the fastest manual case stands without the 3 % test.
  EXPECT_EQ(judge_autotune_results({result("auto", 0, 1, false), result("sheets_2", 60, 0),
                                    result("sheets_4", 59.9, 0)}),
            2U);
  // A tie goes to the earlier case.
  EXPECT_EQ(judge_autotune_results(
                {result("auto", 100, 0), result("rows_4", 50, 0), result("rows_8", 50, 0)}),
            1U);
  // A time with a non-zero exit never wins.
  EXPECT_EQ(judge_autotune_results({result("auto", 100, 0), result("rows_4", 1, 3)}), 0U);
  // A lone auto case with a non-zero exit leaves no winner at all.
  EXPECT_EQ(judge_autotune_results({result("auto", 1, 2)}), std::nullopt);
}

// Auto prints no time and so fails. sheets_4 at 70 s then beats sheets_2 at 71 s with no 3 %
// margin needed, and maps to manual mode with sheet parallelism enabled and 4 sheet threads.
TEST(Autotune, AFailingAutoLetsTheFastestCaseWin) {
  AutotuneRig rig("custom", "quick");
  Timings timings(
      Cases{{"auto", "0:no time\\n"}, {"sheets_4", seconds("70")}, {"sheets_2", seconds("71")}});
  rig.run();
  const RipPerformanceSettings &w = rig.dialog.state().working;
  EXPECT_EQ(w.autotune.case_, "sheets_4");
  EXPECT_EQ(w.mode, RipPerformanceMode::manual);
  EXPECT_EQ(w.parallel_sheets, ParallelSwitch::enabled);
  EXPECT_EQ(w.sheet_threads, 4U);
}

// With the program folder pointing at a missing path, every case fails with exit -1 and a
// not-found error. The settings stay as they were, but the summary, one model push and the busy
// pair still happen.
TEST(Autotune, AMissingProgramFailsEveryCaseAndLeavesTheSettings) {
  AutotuneRig rig("custom", "quick");
  rig.seams.program_folder = rig.folder.file("nowhere");
  const RipPerformanceSettings before = rig.dialog.state().working;
  rig.run();
  const RipPerformanceDialogState &state = rig.dialog.state();
  EXPECT_EQ(state.status_text, "Autotune failed: all benchmark cases failed.");
  // The fixture prefixes error statuses with "E:".
  EXPECT_EQ(rig.dialog.statuses.back(), "E:Autotune failed: all benchmark cases failed.");
  EXPECT_EQ(state.working.autotune, before.autotune);
  EXPECT_EQ(state.working.mode, before.mode);
  EXPECT_NE(std::find(rig.dialog.log.begin(), rig.dialog.log.end(),
                      "case auto failed exit=-1 pelmo_nest_bench not found next to the GUI "
                      "executable."),
            rig.dialog.log.end());
  const std::vector<fs::path> runs = rig.run_folders();
  ASSERT_EQ(runs.size(), 1U);
  const std::string summary = test::read_whole_file(runs.front() / "summary.txt");
  EXPECT_EQ(summary.rfind("auto exit=-1 elapsed=n/a error=pelmo_nest_bench not found next "
                          "to the GUI executable.\nchannels_off exit=-1",
                          0),
            0U);
  EXPECT_EQ(rig.dialog.pushed.size(), 1U);
  EXPECT_EQ(rig.dialog.busy_changes, (std::vector<bool>{true, false}));
}

// An empty path, an existing file and a missing path are each refused before busy is set, the log
// is cleared or a run folder is made.
TEST(Autotune, RefusesAMissingCustomFolderOrAFile) {
  for (const std::string &path : {std::string(), std::string("file"), std::string("missing")}) {
    AutotuneRig rig;
    rig.folder.write_file("file", "x");
    // The form's folderPath replaces the folder from the input, so the run takes its folder from
    // the form.
    rig.dialog.form["folderPath"] = path.empty() ? "" : rig.folder.file(path);
    rig.run();
    EXPECT_EQ(rig.dialog.statuses,
              (std::vector<std::string>{"E:Select an existing benchmark folder first."}));
    EXPECT_TRUE(rig.run_folders().empty());
    EXPECT_TRUE(rig.dialog.busy_changes.empty());
    EXPECT_EQ(rig.dialog.clears, 0);
  }
}

// The read error is shown verbatim as the status, and no run folder is made.
TEST(Autotune, AFormThatCannotBeReadEndsBeforeAnything) {
  AutotuneRig rig;
  rig.dialog.read_error = "error:getModelJson() call failed";
  rig.run();
  EXPECT_EQ(rig.dialog.statuses, (std::vector<std::string>{"E:error:getModelJson() call failed"}));
  EXPECT_TRUE(rig.run_folders().empty());
}

// The first pump calls run_autotune again. That nested call is ignored, as the single clear,
// single busy pair and single run folder show. Changing folder_path during the run changes the
// argument later cases receive.
TEST(Autotune, ASecondClickDuringARunIsIgnoredAndTheFolderMayChange) {
  AutotuneRig rig("custom", "quick");
  // No named cases: every case exits with 0 and reports 10 s.
  Timings timings(Cases{}, seconds("10"));
  fs::create_directories(rig.folder.file("other art"));
  int nested = 0;
  rig.dialog.on_pump = [&] {
    // Only the first pump acts, so the nested run is attempted once.
    if (nested++ == 0) {
      run_autotune(rig.dialog, rig.seams);
      rig.dialog.state().folder_path = rig.folder.file("other art");
    }
  };
  rig.run();
  EXPECT_EQ(rig.dialog.clears, 1);
  EXPECT_EQ(rig.dialog.busy_changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.run_folders().size(), 1U);
  // The fake program writes what it received into seen.txt. Its first line gives the folder
  // argument passed to sheets_4, a later case in the quick preset.
  std::ifstream seen(rig.run_folders().front() / "sheets_4" / "seen.txt");
  std::string first;
  std::getline(seen, first);
  EXPECT_EQ(first, "arg:" + rig.folder.file("other art"));
}

// The program prints a line with a byte that is not valid UTF-8, followed by two blank lines. The
// log keeps that line as uppercase hex escape text and drops the blank lines.
TEST(Autotune, ABadUtf8LineIsKeptEscapedAndBlankLinesAreSkipped) {
  AutotuneRig rig;
  Timings timings(Cases{{"auto", "0:caf\\xe9\\n\\n\\nbench_elapsed_s=2\\n"}});
  rig.run();
  const auto &log = rig.dialog.log;
  EXPECT_NE(std::find(log.begin(), log.end(), "caf\\xE9"), log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), ""), 0);
  EXPECT_NE(rig.dialog.state().process_log.find("caf\\xE9\nbench_elapsed_s=2\n"),
            std::string::npos);
  // nlohmann::json's dump throws on invalid UTF-8 by default, so this shows the escaping keeps the
  // pushed model serializable.
  EXPECT_NO_THROW(rig.dialog.pushed.back().dump());
}

// A synthetic workload writes 13 source images into folder_path before the first case. The listing
// is taken when the case header is logged. Afterwards folder_path is cleared and the run folder is
// removed.
TEST(Autotune, AGeneratedRunWritesItsImagesAndRemovesItsFolder) {
  AutotuneRig rig("synthetic_small", "smoke");
  Timings timings(Cases{{"auto", seconds("3")}});
  std::vector<std::string> source_listing;
  rig.dialog.on_log = [&](const std::string &line) {
    if (line == "=== Running case auto (1/1) ===") {
      for (const auto &entry : fs::directory_iterator(rig.dialog.state().folder_path)) {
        source_listing.push_back(entry.path().filename().string());
      }
    }
  };
  rig.run();
  EXPECT_EQ(source_listing.size(), 13U);
  EXPECT_EQ(rig.dialog.state().working.autotune.workload,
            "generated:synthetic_small; preset=smoke; qty=1");
  EXPECT_EQ(rig.dialog.state().folder_path, "");
  EXPECT_TRUE(rig.run_folders().empty());
  EXPECT_EQ(rig.dialog.log[1], "Generating repeatable synthetic PNG workload...");
  EXPECT_EQ(rig.dialog.log[2], "source 1/13: small_alpha_edges_01.png 840x1180 @300dpi");
  EXPECT_EQ(rig.dialog.log[15], "Synthetic workload is ready.");
}

TEST(Autotune, ARunFolderThatCannotBeMadeIsReported) {
  AutotuneRig rig;
  // A file in the place of the temp root makes creating the run folder fail. This happens after
  // busy was set, so the busy pair still appears.
  rig.seams.temp_folder = rig.folder.write_file("not_a_folder", "x");
  rig.run();
  EXPECT_EQ(rig.dialog.statuses.back(), "E:Cannot create autotune temp folder.");
  EXPECT_EQ(rig.dialog.log.back(), "Cannot create autotune temp folder.");
  EXPECT_EQ(rig.dialog.busy_changes, (std::vector<bool>{true, false}));
  EXPECT_FALSE(rig.dialog.state().autotune_running);
}

// The program is asked to close while the first case of a Quick run is going on: that child is
// ended, no other case starts, nothing is applied, and the run cleans up as at its end.
TEST(Autotune, ACloseDuringTheFirstCaseStopsItStartsNoOtherAndAppliesNothing) {
  // Both a custom folder and a generated workload, each with the quick preset.
  for (const std::string workload : {"custom", "synthetic_small"}) {
    AutotuneRig rig(workload, "quick");
    // The first case writes a line and then waits for a file that never comes.
    Timings timings(Cases{}, "0:first\\nbench_elapsed_s=1\\n");
    // The wait is pointed at a path in the temp folder that nothing ever writes.
    test::ScopedEnv never("PELMO_FAKE_BENCH_GO", rig.folder.file("never"));
    // The close request arrives with the first output line. The child is then killed, as the
    // SIGKILL log line shows, and only one case header appears.
    rig.dialog.on_log = [&](const std::string &line) {
      if (line == "first") {
        rig.dialog.closing = true;
      }
    };
    const RipPerformanceSettings before = rig.dialog.state().working;
    rig.run();
    const RipPerformanceDialogState &state = rig.dialog.state();
    const auto &log = rig.dialog.log;
    EXPECT_NE(std::find(log.begin(), log.end(), "case auto failed exit=-1 killed by SIGKILL"),
              log.end())
        << workload;
    EXPECT_EQ(log.back(), "Autotune stopped: the program is closing.");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &line) { return line.rfind("===", 0) == 0; }),
              1);
    // Nothing is applied and no model is pushed.
    EXPECT_EQ(state.working.autotune, before.autotune);
    EXPECT_EQ(state.working.mode, before.mode);
    EXPECT_FALSE(state.autotune_running);
    EXPECT_EQ(rig.dialog.busy_changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(rig.dialog.pushed.empty());
    const std::vector<fs::path> runs = rig.run_folders();
    if (workload == "custom") {
      // The custom run's folder stays, with the one case that ran and no device file or mark.
      ASSERT_EQ(runs.size(), 1U);
      std::vector<std::string> names;
      for (const auto &entry : fs::directory_iterator(runs.front())) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, (std::vector<std::string>{"auto"}));
      EXPECT_FALSE(fs::exists(runs.front() / "auto" / "out" / "sheet_1.prt"));
    } else {
      EXPECT_TRUE(runs.empty());
      // A generated run also clears folder_path.
      EXPECT_EQ(state.folder_path, "");
    }
  }
}

// A close while the images are still being made: no further image, no case, no folder left.
TEST(Autotune, ACloseWhileTheImagesAreMadeStartsNoCase) {
  AutotuneRig rig("synthetic_small", "quick");
  Timings timings(Cases{}, seconds("1"));
  rig.dialog.on_log = [&](const std::string &line) {
    // The close arrives while the second image is being logged, so that line is the last one and
    // no case starts.
    if (line.rfind("source 2/", 0) == 0) {
      rig.dialog.closing = true;
    }
  };
  rig.run();
  const auto &log = rig.dialog.log;
  EXPECT_EQ(log.back().rfind("source 2/", 0), 0U) << log.back();
  EXPECT_TRUE(rig.run_folders().empty());
  // The autotune record keeps its default value.
  EXPECT_EQ(rig.dialog.state().working.autotune, RipPerformanceSettings{}.autotune);
  EXPECT_FALSE(rig.dialog.state().autotune_running);
}

// What a killed program left: marked run folders whose owner has ended. A generated run goes
// whole; a custom run keeps its folder but loses its device files, temporaries and mark.
TEST(AutotuneRunFolder, WhatAKilledProgramLeftGoesAtTheNextStart) {
  test::TempFolder folder;
  const std::string root = folder.file("root");
  fs::create_directories(root);
  // Builds a run folder holding a device file, a half-written temporary and a source image.
  const auto run = [&](const std::string &name) {
    const std::string path = root + "/" + name;
    folder.write_file("root/" + name + "/auto/out/nest.prt", "device");
    folder.write_file("root/" + name + "/auto/out/nest.prt.pelmo_tmp_1_2_0", "half");
    folder.write_file("root/" + name + "/source/a.png", "png");
    return path;
  };
  const unsigned long long pid = platform::current_process_id();
  // The id of this program with another start time: a later program that got a killed one's id.
  const std::string reused_id =
      std::to_string(pid) + " " + std::to_string(platform::process_start_ticks(pid) + 1) + " ";
  const std::string dead_generated = run("pelmo_rip_gui_autotune_run_1_aaaaaa");
  folder.write_file("root/pelmo_rip_gui_autotune_run_1_aaaaaa/.pelmo_autotune_owner",
                    reused_id + "generated\n");
  const std::string dead_custom = run("pelmo_rip_gui_autotune_run_2_bbbbbb");
  folder.write_file("root/pelmo_rip_gui_autotune_run_2_bbbbbb/.pelmo_autotune_owner",
                    reused_id + "custom\n");
  const std::string live = run("pelmo_rip_gui_autotune_run_3_cccccc");
  // A folder marked by this running process stays.
  ASSERT_TRUE(mark_autotune_run_folder(live, true));
  // A folder without an owner file stays.
  const std::string unmarked = run("pelmo_rip_gui_autotune_run_4_dddddd");
  // A name without the run-folder prefix stays even though it carries a dead owner's mark.
  const std::string other = run("someone_else");
  folder.write_file("root/someone_else/.pelmo_autotune_owner", reused_id + "generated\n");

  remove_abandoned_autotune_runs(root);
  EXPECT_FALSE(fs::exists(dead_generated));
  // A dead custom run keeps its source but loses its device file, its temporary and its owner
  // mark.
  EXPECT_TRUE(fs::exists(dead_custom + "/source/a.png"));
  EXPECT_FALSE(fs::exists(dead_custom + "/auto/out/nest.prt"));
  EXPECT_FALSE(fs::exists(dead_custom + "/auto/out/nest.prt.pelmo_tmp_1_2_0"));
  EXPECT_FALSE(fs::exists(dead_custom + "/.pelmo_autotune_owner"));
  for (const std::string &kept : {live, unmarked, other}) {
    EXPECT_TRUE(fs::exists(kept + "/auto/out/nest.prt")) << kept;
  }
}

TEST(AutotuneRunFolder, IsRemovedOnlyInsideTheRoot) {
  test::TempFolder folder;
  const std::string root = folder.file("root");
  fs::create_directories(root);
  // Two folders made with the same time value still get different names.
  const std::string run = make_autotune_run_folder(root, 5, nullptr);
  ASSERT_FALSE(run.empty());
  const std::string second = make_autotune_run_folder(root, 5, nullptr);
  EXPECT_NE(run, second);
  folder.write_file("root/../outside/keep.txt", "x");
  // Targets outside the root, given either by absolute path or through "..", are left alone.
  remove_autotune_run_folder(root, folder.file("outside"));
  remove_autotune_run_folder(root, root + "/../outside");
  EXPECT_TRUE(fs::exists(folder.file("outside/keep.txt")));
  remove_autotune_run_folder(root, run);
  EXPECT_FALSE(fs::exists(run));
  EXPECT_TRUE(fs::exists(second));
}

TEST(AutotuneResults, MachineCountsTheCpusTheProcessMayUse) {
  std::string machine;
  // Narrows the process's CPU affinity to one CPU while machine_description runs, and skips the
  // test when that is not possible.
  if (!test::run_on_cpus(1, [&] { machine = machine_description(); })) {
    GTEST_SKIP() << "the affinity mask cannot be narrowed here";
  }
  EXPECT_TRUE(machine.ends_with(" / logical_processors=1")) << machine;
}

TEST(AutotuneResults, CasesVariablesAndCounts) {
  // smoke has 1 case and quick has 8. "Full" with a capital also gives 8 rather than full's 10, so
  // the match is case-sensitive.
  EXPECT_EQ(autotune_cases_for_preset("smoke").size(), 1U);
  EXPECT_EQ(autotune_cases_for_preset("quick").size(), 8U);
  EXPECT_EQ(autotune_cases_for_preset("Full").size(), 8U);
  const std::vector<AutotuneCase> full = autotune_cases_for_preset("full");
  ASSERT_EQ(full.size(), 10U);
  EXPECT_EQ(full[8].name, "rows_16");
  EXPECT_EQ(full[9].variables.at("PELMO_RIP_SHEET_THREADS"), "6");
  const std::map<std::string, std::string> v = {{"A", "Yes"},   {"B", " 1"}, {"C", "OFF"},
                                                {"D", "  12x"}, {"E", "-3"}, {"F", "2147483648"},
                                                {"G", "+7"},    {"H", "x"}};
  // "Yes" gives enabled and "OFF" gives disabled. " 1" with a leading space and a missing name
  // both give auto.
  EXPECT_EQ(switch_word_from_variables(v, "A"), "enabled");
  EXPECT_EQ(switch_word_from_variables(v, "B"), "auto");
  EXPECT_EQ(switch_word_from_variables(v, "C"), "disabled");
  EXPECT_EQ(switch_word_from_variables(v, "Z"), "auto");
  // Leading spaces are skipped and trailing characters ignored, so "  12x" reads as 12. "+7" reads
  // as 7. A negative value, one above the 32-bit signed maximum, a non-number and a missing name
  // all read as 0.
  EXPECT_EQ(read_variable_count(v, "D"), 12U);
  EXPECT_EQ(read_variable_count(v, "E"), 0U);
  EXPECT_EQ(read_variable_count(v, "F"), 0U);
  EXPECT_EQ(read_variable_count(v, "G"), 7U);
  EXPECT_EQ(read_variable_count(v, "H"), 0U);
  EXPECT_EQ(read_variable_count(v, "Z"), 0U);
}

TEST(AutotuneResults, MessagesInRussian) {
  AutotuneCaseResult winner;
  winner.name = "rows_12";
  // 12.345 is shown with two decimals as 12.35.
  winner.elapsed_seconds = 12.345;
  EXPECT_EQ(autotune_result_message(UiLanguage::Russian, winner),
            "Автозамер завершен. Рекомендация: использовать ручной профиль 'rows_12'. Лучший "
            "замер: 12.35 с. Значения применены ниже.");
  AutotuneRecordInputs record;
  record.workload = "synthetic_mix";
  record.preset = "full";
  record.qty = 2;
  record.machine = "box / logical_processors=4";
  // tm_year counts from 1900 and tm_mon from 0, so these fields format as the generated_at string
  // checked below.
  record.local_time.tm_year = 126;
  record.local_time.tm_mon = 0;
  record.local_time.tm_mday = 2;
  record.local_time.tm_hour = 3;
  record.local_time.tm_min = 4;
  record.local_time.tm_sec = 5;
  // PARALLEL_ROWS "1" with ROW_THREADS "12" gives 12 row threads and manual mode.
  winner.variables = {{"PELMO_RIP_PARALLEL_ROWS", "1"}, {"PELMO_RIP_ROW_THREADS", "12"}};
  const RipPerformanceSettings applied = apply_autotune_result({}, winner, record);
  EXPECT_EQ(applied.autotune.generated_at, "2026-01-02 03:04:05");
  // A synthetic workload is recorded with a "generated:" prefix, followed by the preset and
  // quantity.
  EXPECT_EQ(applied.autotune.workload, "generated:synthetic_mix; preset=full; qty=2");
  EXPECT_EQ(applied.row_threads, 12U);
  EXPECT_EQ(applied.mode, RipPerformanceMode::manual);
}

} // namespace
} // namespace pelmo
