/*
 * Tests the bench process helpers and run_autotune_case, the latter against a fake bench program
 * taken from PELMO_FAKE_BENCH_DIR. The pure helpers are checked with fixed tables: number
 * formatting, elapsed-time parsing, argument and environment building, folder containment and
 * device file removal. The case tests steer the fake through environment variables set by
 * ScopedEnv, then read back the seen.txt it writes in the case folder. run_fake records every
 * streamed line and counts pump calls, so a test can check both the final result and what reached
 * the log during the run.
 */
#include "gui/dialogs/performance/bench_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Holds one fake run: the returned result, each line given to the line seam in arrival order, and
// how many times the pump seam was called.
struct CaseRun {
  AutotuneCaseResult result;
  std::vector<std::string> lines;
  int pumps = 0;
};

// The input folder name contains a blank so the tests can check it stays one argument. The case
// folder is folder.file(case name), and the fake takes its case name from that folder. The
// optional also callback lets a test act on a line while the child is still running.
CaseRun run_fake(const test::TempFolder &folder, const AutotuneCase &autotune_case,
                 std::function<void(const std::string &)> also = {}) {
  CaseRun run;
  BenchRunInputs inputs;
  inputs.input_folder = folder.file("art with blank");
  BenchRunSeams seams;
  seams.program_folder = PELMO_FAKE_BENCH_DIR;
  // The seam lambdas capture run by reference. This holds because they are only called inside
  // run_autotune_case, before run is returned.
  seams.line = [&](const std::string &line) {
    run.lines.push_back(line);
    if (also) {
      also(line);
    }
  };
  seams.pump = [&] { ++run.pumps; };
  run.result = run_autotune_case(autotune_case, folder.file(autotune_case.name), inputs, seams);
  return run;
}

// The fake writes one "arg:" or "env:" line per entry into seen.txt. rfind(prefix, 0) == 0 is a
// starts-with test, and the prefix is stripped from each kept line. A missing file gives an empty
// list.
std::vector<std::string> seen_lines(const test::TempFolder &folder, const std::string &name,
                                    const std::string &prefix) {
  std::ifstream in(fs::path(folder.file(name)) / "seen.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) {
      out.push_back(line.substr(prefix.size()));
    }
  }
  return out;
}

// These expectations follow %g-style output with six significant digits, so 1234567 rounds to
// 1.23457e+06. The float case checks that 23.622F, which widens to about 23.6219997, still prints
// as 23.622.
TEST(BenchNumbers, AreWrittenInGeneralNotationWithSixDigits) {
  EXPECT_EQ(format_bench_number(23.0), "23");
  EXPECT_EQ(format_bench_number(0.5), "0.5");
  EXPECT_EQ(format_bench_number(23.622), "23.622");
  EXPECT_EQ(format_bench_number(1234567.0), "1.23457e+06");
  EXPECT_EQ(format_bench_number(0.00001), "1e-05");
  EXPECT_EQ(format_bench_number(static_cast<double>(23.622F)), "23.622");
}

TEST(BenchElapsed, TheFirstMarkerAndTheLongestNumberAfterItCount) {
  struct Case {
    std::string output;
    std::optional<double> seconds;
  };
  // Only the first marker counts, so 3 then 4 gives 3. A space after '=' gives nothing. Trailing
  // junk after a valid number is dropped: "1.5e" gives 1.5 and "2e1s" gives 20. A single sign is
  // accepted. An out-of-range 1e999 gives nothing.
  const std::vector<Case> cases = {
      {"x\r\nbench_elapsed_s=12.5\r\n", 12.5}, {"bench_elapsed_s= 12.5\n", std::nullopt},
      {"no marker here\n", std::nullopt},      {"bench_elapsed_s=3\nbench_elapsed_s=4\n", 3.0},
      {"bench_elapsed_s=1.5e\n", 1.5},         {"bench_elapsed_s=+12.5\n", 12.5},
      {"bench_elapsed_s=-2\n", -2.0},          {"bench_elapsed_s=0\n", 0.0},
      {"bench_elapsed_s=2e1s", 20.0},          {"bench_elapsed_s=1e999\n", std::nullopt},
      {"bench_elapsed_s=-\n", std::nullopt},   {"bench_elapsed_s=e5\n", std::nullopt},
      {"bench_elapsed_s=++1\n", std::nullopt}, {"bench_elapsed_s=", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(parse_bench_elapsed_seconds(c.output), c.seconds) << c.output;
  }
}

TEST(BenchArguments, FollowTheJobAndKeepEachValueOneArgument) {
  BenchRunInputs inputs;
  inputs.input_folder = "/art/with blank";
  inputs.qty = 3;
  inputs.job.icc.enabled = false;
  inputs.job.white_choke_enabled = true;
  const std::vector<std::string> args =
      build_bench_arguments(inputs, "/opt/pelmo_nest_bench", "/c/out");
  // The order is program, input folder, output folder, then flags. The folder with a blank stays
  // one element. Disabled ICC adds --no-icc, while enabled white choke adds no flag.
  const std::vector<std::string> expected = {"/opt/pelmo_nest_bench",
                                             "/art/with blank",
                                             "/c/out",
                                             "--qty",
                                             "3",
                                             "--head",
                                             "i3200",
                                             "--mode",
                                             default_print_mode_copy(inputs.job).id,
                                             "--sheet-width",
                                             "23",
                                             "--max-length",
                                             "120",
                                             "--gap",
                                             "0.5",
                                             "--no-icc"};
  EXPECT_EQ(args, expected);
  inputs.job.icc.enabled = true;
  inputs.job.white_choke_enabled = false;
  inputs.job.print_mode.id = "custom_mode";
  const std::vector<std::string> second = build_bench_arguments(inputs, "p", "o");
  // Index 8 is the value after --mode, since program, input, output, --qty, 3, --head, i3200 and
  // --mode fill indices 0 to 7.
  EXPECT_EQ(second[8], "custom_mode");
  EXPECT_EQ(second.back(), "--no-choke");
  EXPECT_EQ(std::count(second.begin(), second.end(), "--no-icc"), 0);
}

TEST(BenchEnvironment, DropsWhatTheCasesControlAddsTheCaseAndSorts) {
  const std::vector<std::string> environment = {"PATH=/bin",
                                                "PELMO_RIP_ROW_THREADS=3",
                                                "pelmo_rip_gui_autotune_secret=1",
                                                "Pelmo_Rip_Profile=1",
                                                "HOME=/root",
                                                "=odd",
                                                "NOEQUALS",
                                                "PELMO_RIP_OTHER=kept",
                                                "zeta=1"};
  const std::vector<std::string> out = build_bench_environment(
      environment, {{"PELMO_RIP_PARALLEL_ROWS", "1"}, {"PELMO_RIP_ROW_THREADS", "8"}});
  // Both variables named by the case replace the inherited PELMO_RIP_ROW_THREADS=3. The
  // pelmo_rip_gui_autotune and Pelmo_Rip_Profile entries are dropped despite their spelling. The
  // malformed "=odd" and "NOEQUALS" are kept. The result is in byte order, so '=' sorts before
  // uppercase letters and "zeta" comes last.
  const std::vector<std::string> expected = {"=odd",
                                             "HOME=/root",
                                             "NOEQUALS",
                                             "PATH=/bin",
                                             "PELMO_RIP_OTHER=kept",
                                             "PELMO_RIP_PARALLEL_ROWS=1",
                                             "PELMO_RIP_ROW_THREADS=8",
                                             "zeta=1"};
  EXPECT_EQ(out, expected);
}

// Containment is judged after resolving the path. ".." steps are followed, a tail that does not
// exist yet is allowed, and a different case ("ROOT") or a bare name prefix ("rootx") does not
// match.
TEST(PathInsideFolder, ComparesExactlyWithSlashAsTheOnlySeparator) {
  test::TempFolder folder;
  const std::string root = folder.file("root");
  fs::create_directories(fs::path(root) / "sub");
  EXPECT_TRUE(is_path_inside_folder(root, root));
  EXPECT_TRUE(is_path_inside_folder(root, root + "/sub"));
  EXPECT_TRUE(is_path_inside_folder(root, root + "/sub/../sub/not_yet"));
  EXPECT_TRUE(is_path_inside_folder(root + "/", root + "/sub"));
  EXPECT_FALSE(is_path_inside_folder(root, root + "x"));
  EXPECT_FALSE(is_path_inside_folder(root, folder.file("ROOT") + "/sub"));
  EXPECT_FALSE(is_path_inside_folder(root, root + "/../elsewhere"));
  // A backslash is not a separator here, so root\sub counts as a sibling name beside root rather
  // than a child of it.
  EXPECT_FALSE(is_path_inside_folder(root, root + "\\sub"));
  // The link points at the temp folder above root, so a path through it resolves outside root even
  // though its text starts with root.
  fs::create_directory_symlink(folder.path(), fs::path(root) / "escape");
  EXPECT_FALSE(is_path_inside_folder(root, root + "/escape/other"));
}

TEST(CaseDeviceFiles, OnlyPrtAndPrnFilesBelowTheCaseFolderGo) {
  test::TempFolder folder;
  const std::string case_folder = folder.file("case");
  // Names ending in .prt or .prn in any case are removed at any depth, and so are their
  // .pelmo_tmp_ temporaries. ".prt" alone, .prt.txt and the profile temporary are kept.
  for (const char *name :
       {"out/a.PRT", "out/b.prn", "deep/x/c.Prn", "out/profile.jsonl", "out/a.prt.txt", "out/.prt",
        "keep.txt", "out/nest.prt.pelmo_tmp_4242_17_0", "out/b.PRN.pelmo_tmp_1",
        "out/profile.jsonl.pelmo_tmp_1"}) {
    folder.write_file(std::string("case/") + name, "x");
  }
  folder.write_file("outside.prt", "x");
  // link.prt points outside the case folder; the expected list shows both the link and its target
  // are left in place.
  fs::create_symlink(folder.file("outside.prt"), fs::path(case_folder) / "link.prt");
  remove_case_device_files(case_folder);
  std::vector<std::string> left;
  for (const auto &entry : fs::recursive_directory_iterator(folder.path())) {
    if (!entry.is_directory()) {
      left.push_back(entry.path().lexically_relative(folder.path()).string());
    }
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"case/keep.txt", "case/link.prt", "case/out/.prt",
                                            "case/out/a.prt.txt", "case/out/profile.jsonl",
                                            "case/out/profile.jsonl.pelmo_tmp_1", "outside.prt"}));
}

TEST(BenchCase, ReadsTheTimeKeepsTheExitCodeAndCleansUp) {
  test::TempFolder folder;
  // The directive "3:..." means exit code 3 with the given output. Backslashes are doubled so the
  // fake receives \r and \n escapes, which it unescapes itself.
  test::ScopedEnv output("PELMO_FAKE_BENCH", "3:start\\r\\n\\r\\nbench_elapsed_s=12.5\\r\\ntail");
  // These seed the parent environment with a value the case overrides and a hidden name, so the
  // test can check that neither reaches the child.
  test::ScopedEnv rows("PELMO_RIP_ROW_THREADS", "3");
  test::ScopedEnv hidden("pelmo_rip_gui_autotune_extra", "1");
  const CaseRun run = run_fake(
      folder, {"rows_8", {{"PELMO_RIP_PARALLEL_ROWS", "1"}, {"PELMO_RIP_ROW_THREADS", "8"}}});
  EXPECT_EQ(run.result.error, "");
  EXPECT_EQ(run.result.exit_code, 3);
  // The run is ok with exit code 3 because a time was parsed; the next test shows exit code 0
  // without a time is not ok.
  EXPECT_TRUE(run.result.ok);
  EXPECT_DOUBLE_EQ(run.result.elapsed_seconds, 12.5);
  EXPECT_EQ(run.result.output, "start\r\n\r\nbench_elapsed_s=12.5\r\ntail");
  // CR LF endings are stripped, the empty line is kept, and the final unterminated "tail" is still
  // delivered.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"start", "", "bench_elapsed_s=12.5", "tail"}));

  const std::vector<std::string> env = seen_lines(folder, "rows_8", "env:");
  const auto has = [&](const std::string &entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  EXPECT_TRUE(has("PELMO_RIP_ROW_THREADS=8"));
  EXPECT_FALSE(has("PELMO_RIP_ROW_THREADS=3"));
  EXPECT_FALSE(has("pelmo_rip_gui_autotune_extra=1"));
  EXPECT_TRUE(has("PELMO_RIP_PROFILE=1"));
  EXPECT_TRUE(has("PELMO_RIP_PROFILE_JSONL=" + folder.file("rows_8") + "/profile.jsonl"));
  // The fake records the child's environment in its own order. Comparing lowercase copies shows
  // that order is sorted ignoring case.
  EXPECT_TRUE(std::is_sorted(env.begin(), env.end(), [](std::string a, std::string b) {
    std::transform(a.begin(), a.end(), a.begin(), ::tolower);
    std::transform(b.begin(), b.end(), b.begin(), ::tolower);
    return a < b;
  }));
  const std::vector<std::string> args = seen_lines(folder, "rows_8", "arg:");
  ASSERT_GE(args.size(), 2U);
  // args[0] is the input folder because the fake records from argv[1] and never records the
  // program path.
  EXPECT_EQ(args[0], folder.file("art with blank"));
  EXPECT_EQ(args[1], folder.file("rows_8") + "/out");

  // The fake leaves sheet_1.prt, sub/sheet_2.PRN and sheet_1.prt.txt. After the run only the two
  // device files are gone, and the profile survives.
  const fs::path out = fs::path(folder.file("rows_8")) / "out";
  EXPECT_FALSE(fs::exists(out / "sheet_1.prt"));
  EXPECT_FALSE(fs::exists(out / "sub" / "sheet_2.PRN"));
  EXPECT_TRUE(fs::exists(out / "sheet_1.prt.txt"));
  EXPECT_TRUE(fs::exists(fs::path(folder.file("rows_8")) / "profile.jsonl"));
}

TEST(BenchCase, OutputThatGivesNoTimeOrEndsBySignal) {
  struct Case {
    std::string directive;
    int exit_code;
    std::string error;
  };
  // Every case must give ok false. With "kill" the fake raises SIGKILL, which yields exit code -1
  // and an error naming the signal. A nonzero exit without a time leaves the error empty.
  const std::vector<Case> cases = {
      {"0:done without a marker\\n", 0, ""},
      {"0:bench_elapsed_s=\\n", 0, ""},
      {"kill:bench_elapsed_s=", -1, "killed by SIGKILL"},
      {"2:bench_elapsed_s=oops\\n", 2, ""},
  };
  for (const Case &c : cases) {
    // Each case gets a fresh folder, so no seen.txt or case folder carries over between cases.
    test::TempFolder folder;
    test::ScopedEnv output("PELMO_FAKE_BENCH", c.directive);
    const CaseRun run = run_fake(folder, {"auto", {}});
    EXPECT_FALSE(run.result.ok) << c.directive;
    EXPECT_EQ(run.result.exit_code, c.exit_code) << c.directive;
    EXPECT_EQ(run.result.error, c.error) << c.directive;
  }
}

TEST(BenchCase, ALineReachesTheLogWhileTheChildStillRuns) {
  test::TempFolder folder;
  const std::string go = folder.file("go");
  // The fake prints "first", then polls for the go file up to 200 times 50 ms. The line seam must
  // deliver "first" before the child exits; otherwise the fake prints "go file never came" and
  // exits 9.
  test::ScopedEnv output("PELMO_FAKE_BENCH", "0:first\\nbench_elapsed_s=1\\n");
  test::ScopedEnv release("PELMO_FAKE_BENCH_GO", go);
  bool released = false;
  const CaseRun run = run_fake(folder, {"auto", {}}, [&](const std::string &line) {
    if (line == "first") {
      std::ofstream(go) << "go";
      released = true;
    }
  });
  EXPECT_TRUE(released);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(run.result.ok);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"first", "bench_elapsed_s=1"}));
  EXPECT_GE(run.pumps, 1);
}

TEST(BenchCase, AMissingProgramRunsNothingAndCreatesNoFolder) {
  test::TempFolder folder;
  BenchRunSeams seams;
  // The folder does not exist, and the case folder must still not be created, so the program is
  // looked up before any folder is made.
  seams.program_folder = folder.file("empty");
  const AutotuneCaseResult result =
      run_autotune_case({"auto", {}}, folder.file("auto"), BenchRunInputs{}, seams);
  EXPECT_EQ(result.error, "pelmo_nest_bench not found next to the GUI executable.");
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(fs::exists(folder.file("auto")));
}

TEST(BenchCase, ACaseFolderThatCannotBeMadeIsReported) {
  test::TempFolder folder;
  // A regular file stands where a parent directory is needed, so creating file/auto fails.
  folder.write_file("file", "x");
  BenchRunSeams seams;
  seams.program_folder = PELMO_FAKE_BENCH_DIR;
  const AutotuneCaseResult result =
      run_autotune_case({"auto", {}}, folder.file("file") + "/auto", BenchRunInputs{}, seams);
  EXPECT_EQ(result.error, "cannot create autotune output directory");
  EXPECT_EQ(result.exit_code, -1);
}

} // namespace
} // namespace pelmo
