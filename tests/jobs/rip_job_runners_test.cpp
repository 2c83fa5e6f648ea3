/*
 * Tests the rip job runners: choosing the layout dpi from the sources, running single-file and
 * multi-sheet jobs, and how those runs report log lines, progress, cancellation and failures. The
 * fixture gives each test a temporary folder and a private settings home seeded with a random mask
 * cache. It also provides i3200 job settings. image writes a solid magenta CMYK TIFF and sheet_of
 * puts one such file on a one-item sheet. Output files are checked through the independent device
 * file reader.
 */
#include "jobs/rip_job_runners.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "jobs/rip_fixture.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

#include <sys/stat.h>

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Members are built in declaration order, so the temporary folder and settings home exist before
// SetUp writes into the home.
class RipRunnerTest : public ::testing::Test {
protected:
  test::TempFolder dir;
  test::ScopedSettingsHome home;
  JobSettings job = test::job_for(PrintHead::i3200, "720x1800_6pass");

  void SetUp() override {
    // Writes a random mask cache into bn_cache under the private settings home before each test
    // runs a job.
    test::write_random_mask_cache((fs::path(home.settings_dir()) / "bn_cache").string());
  }

  // Solid magenta at 30 x 20 pixels by default; callers only change the name and the dpi.
  std::string image(const std::string &name, float dpi, std::uint32_t w = 30,
                    std::uint32_t h = 20) {
    const std::string path = dir.file(name);
    test::write_cmyk_tiff(path, w, h, dpi, [](std::uint32_t, std::uint32_t) {
      return test::CmykPixel{0, 255, 0, 0};
    });
    return path;
  }

  // One placement of 0.1 x 0.05 in at x, with the sheet's used length equal to that height.
  SheetLayout sheet_of(const std::string &path, float x = 0.0F) {
    SheetLayout sheet;
    NestingLayout::Placement p;
    p.path = path;
    p.x_in = x;
    p.width_in = 0.1F;
    p.height_in = 0.05F;
    sheet.placements = {p};
    sheet.used_length_in = 0.05F;
    return sheet;
  }
};

// 300 dpi is expected for sources up to 350 dpi, 600 for 360 dpi. A mix of sheets that includes a
// 400 dpi source also gives 600. No sources or an empty sheet give 300, and a missing file throws.
TEST_F(RipRunnerTest, LayoutResolutionFollowsTheSources) {
  const std::string at300 = image("a300.tif", 300.0F);
  const std::string at350 = image("a350.tif", 350.0F);
  const std::string at360 = image("a360.tif", 360.0F);
  const std::string at400 = image("a400.tif", 400.0F);
  EXPECT_EQ(select_source_layout_dpi({at300}), 300u);
  EXPECT_EQ(select_source_layout_dpi({at350}), 300u);
  EXPECT_EQ(select_source_layout_dpi({at360}), 600u);
  EXPECT_EQ(select_source_layout_dpi({}), 300u);
  EXPECT_EQ(select_sheets_layout_dpi({sheet_of(at300), sheet_of(at400)}), 600u);
  EXPECT_EQ(select_sheets_layout_dpi({SheetLayout{}}), 300u);
  EXPECT_ANY_THROW(select_source_layout_dpi({dir.file("missing.tif")}));
}

TEST_F(RipRunnerTest, SingleFileJobForwardsLogAndProgressWhileItRuns) {
  const std::string art = image("art.tif", 360.0F);
  const std::string out = dir.file("art.prt");
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<ProgressInfo> reports;
  RipJobCallbacks callbacks;
  // With forwarding on, the engine's own lines such as "StreamRip: complete." reach on_log as well
  // as the runner's.
  callbacks.forward_engine_log = true;
  // The sink takes a lock because lines may arrive from other threads while the job runs.
  callbacks.on_log = [&](const std::string &line) {
    const std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
  };
  callbacks.on_progress = [&](const ProgressInfo &p) { reports.push_back(p); };
  EXPECT_EQ(run_single_file_rip_job(art, out, RipSettings{}, IccSettings{}, 0.0F, 0.0F, callbacks,
                                    &job, 0.0F),
            out);
  const auto has = [&](const std::string &text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("StreamRip: complete."));
  EXPECT_TRUE(has("source-driven layout dpi selected: 600")); // logged again by the pipeline
  EXPECT_EQ(reports.back().text, "Done");
  // A 360 dpi image laid out at 600 dpi keeps its size: 30 px = 1/12 in = 50 px at 600 dpi,
  // with a choke pad of 3 px either side 56 px, 67 dots at 720 dpi.
  EXPECT_EQ(test::read_device_file(out).width, 67u);

  // The sink is gone once the job returned, also after a failure.
  lines.clear();
  Logger::instance().log(LogLevel::Info, "after the job");
  // A cancel check that always answers yes makes the second run throw RipCancelledError, and no
  // output file may remain afterwards.
  callbacks.is_cancelled = [] { return true; };
  EXPECT_THAT(
      [&] {
        run_single_file_rip_job(art, dir.file("cancelled.prt"), RipSettings{}, IccSettings{}, 0.0F,
                                0.0F, callbacks, &job, 0.0F);
      },
      ThrowsMessage<RipCancelledError>("RIP cancelled"));
  EXPECT_FALSE(fs::exists(dir.file("cancelled.prt")));
  // Cleared after the failed run, so any line appearing now shows the sink survived the exception
  // path.
  lines.clear();
  Logger::instance().log(LogLevel::Info, "after the failed job");
  EXPECT_TRUE(lines.empty());
}

TEST_F(RipRunnerTest, SingleFileJobWithoutJobSettingsTakesTheApplicationDefaults) {
  const std::string art = image("art.tif", 300.0F);
  RipSettings settings;
  settings.print_mode_id = "720x1200_4pass";
  const std::string out = dir.file("defaults.prt");
  // Null job settings make the runner take defaults; the print mode comes from the rip settings'
  // 720x1200_4pass and 0.2 is the requested width.
  run_single_file_rip_job(art, out, settings, IccSettings{}, 0.2F, 0.0F, {}, nullptr, 0.0F);
  const test::DeviceFile f = test::read_device_file(out);
  // Header word 2 must be 1200, matching the mode named in the rip settings rather than the
  // fixture's 720x1800 job.
  EXPECT_EQ(f.header[2], 1200u);
  // Requested width 0.2 in: height follows the aspect ratio (0.1333 in), plus the choke pad.
  EXPECT_EQ(f.height, (40u + 4u) * 4u);
}

// A FIFO given as input hung the rip waiting for a writer.
TEST_F(RipRunnerTest, OnlyRegularFilesAreTakenAsInput) {
  const std::string fifo = dir.file("fifo.tif");
  // mkfifo is POSIX, so this test needs a system that provides it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder.tif");
  fs::create_directories(folder);
  const std::string out = dir.file("out.prt");
  // A FIFO and a directory must each be refused by both runners with the same message, naming the
  // input.
  for (const std::string &input : {fifo, folder}) {
    SCOPED_TRACE(input);
    EXPECT_THAT(
        [&] {
          run_single_file_rip_job(input, out, RipSettings{}, IccSettings{}, 0.0F, 0.0F, {}, &job,
                                  0.0F);
        },
        ThrowsMessage<std::runtime_error>("RIP job: the input is not a regular file: " + input));
    EXPECT_THAT(
        [&] {
          // The sheet job gets a valid sheet first, so the check must cover every sheet's input
          // and not just the first.
          run_sheet_rip_job({sheet_of(image("art.tif", 300.0F)), sheet_of(input)},
                            dir.file("nest"), RipSettings{}, IccSettings{}, {}, &job, 0.0F);
        },
        ThrowsMessage<std::runtime_error>("RIP job: the input is not a regular file: " + input));
  }
  // After a refusal, neither the single output nor any file whose name starts with nest may
  // remain.
  EXPECT_FALSE(fs::exists(out));
  for (const auto &entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("nest")) << entry.path();
  }
}

// Sheet 3's NaN x makes only that sheet fail. With parallel sheets on two threads the other three
// must still be written, and the job then rethrows the failure.
TEST_F(RipRunnerTest, ParallelSheetsStillWriteEveryOtherSheetWhenOneFails) {
  const std::string art = image("art.tif", 300.0F);
  std::vector<SheetLayout> sheets(4, sheet_of(art));
  sheets[2].placements[0].x_in = std::numeric_limits<float>::quiet_NaN();
  // Each ScopedEnv sets its variable for this test only, enabling parallel sheets with two worker
  // threads.
  test::ScopedEnv parallel("PELMO_RIP_PARALLEL_SHEETS", "1");
  test::ScopedEnv threads("PELMO_RIP_SHEET_THREADS", "2");
  const std::string base = dir.file("nest");
  std::atomic<int> progress_calls{0};
  std::atomic<int> inside{0};
  RipJobCallbacks callbacks;
  callbacks.on_progress = [&](const ProgressInfo &) {
    // A nonzero result from fetch_add means another thread is inside the callback, so the runner
    // must serialise progress calls.
    EXPECT_EQ(inside.fetch_add(1), 0); // never entered twice at once
    progress_calls.fetch_add(1);
    inside.fetch_sub(1);
  };
  EXPECT_THAT(
      [&] { run_sheet_rip_job(sheets, base, RipSettings{}, IccSettings{}, callbacks, &job, 0.0F); },
      ThrowsMessage<std::runtime_error>("StreamRip: invalid item x coordinate"));
  // Files are named from the base plus _S<n>.prt, counting from one in sheet order.
  for (const char *name : {"_S1.prt", "_S2.prt", "_S4.prt"}) {
    EXPECT_TRUE(fs::exists(base + name)) << name;
  }
  EXPECT_FALSE(fs::exists(base + "_S3.prt"));
  EXPECT_GT(progress_calls.load(), 0);

  // An empty sheet list returns no outputs without throwing.
  EXPECT_TRUE(run_sheet_rip_job({}, base, RipSettings{}, IccSettings{}, {}, &job, 0.0F).empty());
}

// An i1600 job with a .PRT base: a single sheet drops the _S suffix, and the extension becomes
// .prn in lowercase.
TEST_F(RipRunnerTest, OneSheetIsNamedWithoutSuffixAndReportsItsOwnPercent) {
  const std::string art = image("art.tif", 300.0F);
  JobSettings i1600 = test::job_for(PrintHead::i1600, "i1600_720x1200_observed");
  std::vector<std::string> log;
  std::vector<ProgressInfo> reports;
  RipJobCallbacks callbacks;
  callbacks.on_log = [&](const std::string &line) { log.push_back(line); };
  callbacks.on_progress = [&](const ProgressInfo &p) { reports.push_back(p); };
  const auto outputs = run_sheet_rip_job({sheet_of(art)}, dir.file("one.PRT"), RipSettings{},
                                         IccSettings{}, callbacks, &i1600, 0.0F);
  EXPECT_EQ(outputs, std::vector<std::string>{dir.file("one.prn")});
  // With forward_engine_log left unset, the only log line is the output path.
  EXPECT_EQ(log, std::vector<std::string>{"Output: " + dir.file("one.prn")});
  EXPECT_EQ(reports.front().text, "Streaming strip 1/1");
  // A single sheet's progress ends at 100 percent on its own, not as a share of a larger total.
  EXPECT_EQ(reports.back().percent, 100.0F);
  EXPECT_TRUE(fs::exists(outputs[0]));
}

} // namespace
} // namespace pelmo
