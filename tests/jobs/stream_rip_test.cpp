/*
 * Tests the streaming sheet RIP by ripping generated CMYK TIFF and PNG artwork into device files
 * for three print heads. Each test reads the files back and checks headers, per-channel dot levels
 * in chosen regions, progress reports and log lines. Most tests rip the same sheet several times
 * and compare whole output bytes, varying strip height, thread counts (set through environment
 * variables with ScopedEnv), strip order and the full-buffer path. StreamRipSeams hooks inject
 * failing strips, fake free disk space and waits between strips; the context's cancel check
 * injects cancellation. StreamRipTest gives each test a temporary folder with a random mask cache,
 * and RipJobTest also fills the settings home's cache for the job runners.
 */
#include "jobs/stream_rip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/hoson_writer.h"
#include "image/fixtures.h"
#include "jobs/rip_fixture.h"
#include "jobs/rip_job_runners.h"
#include "jobs/sheet_rip_setup.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Device-file channel slot of each ink, used to pick the channel that mean_level and dots read.
struct Slots {
  std::uint32_t c, m, y, k, w;
};

// Slot of each channel in the heads' default maps.
Slots slots_of(PrintHead head) {
  // Cyan, magenta, yellow and black sit in the same slots on every head; only white moves, to slot
  // 6 on the XP600 and slot 4 otherwise.
  return head == PrintHead::xp600 ? Slots{1, 2, 3, 0, 6} : Slots{1, 2, 3, 0, 4};
}

// Fixture shared by the StreamRip tests: a temporary folder that is removed with the test, and a
// mask folder inside it.
class StreamRipTest : public ::testing::Test {
protected:
  TempFolder dir;
  std::string masks;

  // The mask folder must exist and hold masks before any rip runs, so SetUp creates it and writes
  // a random mask cache into it.
  void SetUp() override {
    masks = dir.file("masks");
    fs::create_directories(masks);
    test::write_random_mask_cache(masks);
  }

  // Takes the job's normal options and overrides only the mask folder, so every rip in these tests
  // reads the fixture's masks. It depends on SetUp having filled `masks`.
  StreamRipOptions options_for(const JobSettings &job) const {
    StreamRipOptions options = make_stream_rip_options(job);
    options.mask_cache_dir = masks;
    return options;
  }
};

// Cyan left half, black at half strength right half, 0.2 x 0.1 in at 300 dpi.
void write_two_halves(const std::string &path) {
  // 60 x 30 pixels at 300 dpi is 0.2 x 0.1 in. Columns 0 to 29 are full cyan and columns 30 to 59
  // carry black 128 only.
  test::write_cmyk_tiff(path, 60, 30, 300.0F, [](std::uint32_t x, std::uint32_t) {
    return x < 30 ? test::CmykPixel{255, 0, 0, 0} : test::CmykPixel{0, 0, 0, 128};
  });
}

// Expected header words for one head and mode: resolution, head word, slot count, row alignment in
// bytes and the device file extension.
struct HeadCase {
  PrintHead head;
  const char *mode;
  std::uint32_t x_dpi, y_dpi, head_word, slots, alignment;
  const char *extension;
};

TEST_F(StreamRipTest, RipsAnImageFileIntoADeviceFileOfEveryHead) {
  const std::string art = dir.file("halves.tif");
  write_two_halves(art);
  // C: 255 -> 255 (level 3 everywhere); K: 128 -> 128 x 170 / 255 = 85.3 (about level 1).
  const RipSettings settings = test::linear_curves(255.0F, 255.0F, 255.0F, 170.0F, 255.0F);
  // One case per head, each in a mode with its own resolution, slot count and alignment, so the
  // header layout is checked for all three.
  const HeadCase cases[] = {
      {PrintHead::i3200, "720x1800_6pass", 720, 1800, 6, 6, 4, ".prt"},
      {PrintHead::i1600, "i1600_720x1200_observed", 720, 1200, 4, 6, 4, ".prn"},
      {PrintHead::xp600, "xp600_720x720", 720, 720, 0, 7, 8, ".prt"},
  };
  for (const HeadCase &c : cases) {
    SCOPED_TRACE(c.mode);
    JobSettings job = test::job_for(c.head, c.mode);
    job.white_choke_enabled = false;
    const std::string out = dir.file(std::string("halves") + c.extension);
    std::vector<ProgressInfo> reports;
    RipJobCallbacks callbacks;
    callbacks.on_progress = [&](const ProgressInfo &p) { reports.push_back(p); };
    // The context reports progress into `reports` and has no cancel check.
    StreamRipContext context{options_for(job), callbacks.on_progress, {}};
    // Both offsets are zero, so the image starts at the device file's origin.
    ASSERT_TRUE(StreamRip::rip_single(context, art, out, settings, 0.0F, 0.0F));

    const test::DeviceFile f = test::read_device_file(out);
    // The device grid scales the 300 dpi source by the mode's resolution. For example 60 px
    // becomes 144 columns at 720 dpi, and 30 rows become 180 at 1800 dpi, 120 at 1200 and 72 at
    // 720.
    const std::uint32_t w = 60 * c.x_dpi / 300;
    const std::uint32_t h = 30 * c.y_dpi / 300;
    // Four pixels to a byte, rounded up, then rounded up again to the alignment. For w = 144 that
    // is 36 bytes, which stays 36 with alignment 4 and becomes 40 with alignment 8.
    const std::uint32_t stride = ((w + 3) / 4 + c.alignment - 1) / c.alignment * c.alignment;
    // Twelve header words: the resolution, stride, height, width, slot count and head word sit at
    // fixed positions, and the other words are constants.
    EXPECT_EQ(f.header, (std::array<std::uint32_t, 12>{0x5555, c.x_dpi, c.y_dpi, stride, h, w, 0,
                                                       c.slots, 2, c.head_word, 0, 0}));
    const Slots s = slots_of(c.head);
    // The two halves meet at the middle column. `pad` is 7 columns at 720 dpi, which keeps the
    // sampled regions off the blended edge.
    const std::uint32_t mid = w / 2;
    const std::uint32_t pad = c.x_dpi / 100; // keep off the resampled edge between the halves
    // Full cyan maps to level 3 on every device pixel of the left half.
    EXPECT_NEAR(f.mean_level(s.c, 0, mid - pad, 0, h), 3.0, 0.01);
    EXPECT_EQ(f.mean_level(s.c, mid + pad, w, 0, h), 0.0);
    // A black level of 85.3 at 85 per level averages about 1.004, which is why the mean is
    // compared with 85.33 / 85.
    EXPECT_NEAR(f.mean_level(s.k, mid + pad, w, 0, h), 85.33 / 85.0, 0.05);
    EXPECT_EQ(f.mean_level(s.k, 0, mid - pad, 0, h), 0.0);
    EXPECT_EQ(f.dots(s.m), 0u);
    EXPECT_EQ(f.dots(s.y), 0u);

    // The last report is 100 % "Done", and the one before it names the finalizing step for this
    // head's file extension.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().percent, 100.0F);
    EXPECT_EQ(reports.back().text, "Done");
    EXPECT_EQ(reports[reports.size() - 2].text, std::string("Finalizing ") + c.extension);
  }
}

// Builds one placement in inches. Both ids come from the file stem, so ".../cyan.tif" gives
// "cyan".
NestingLayout::Placement placed(const std::string &path, float x, float y, float w, float h) {
  NestingLayout::Placement p;
  p.id = p.source_id = fs::path(path).stem().string();
  p.path = path;
  p.x_in = x;
  p.y_in = y;
  p.width_in = w;
  p.height_in = h;
  return p;
}

// The runners take the engine's default mask folders; the settings folder's one is given
// random masks so that nothing is generated.
class RipJobTest : public StreamRipTest {
protected:
  // Redirects the settings home for the test's lifetime, so the runners' default mask folder lies
  // inside it.
  test::ScopedSettingsHome home;
  void SetUp() override {
    StreamRipTest::SetUp();
    // The runners take masks from the settings folder's bn_cache rather than from `masks`, so that
    // folder is filled as well.
    test::write_random_mask_cache((fs::path(home.settings_dir()) / "bn_cache").string());
  }
};

TEST_F(RipJobTest, NestOfSeveralImagesRipsOneDeviceFilePerSheet) {
  // Makes a pixel generator that ignores its coordinates and returns `p` everywhere.
  const auto flat = [](test::CmykPixel p) {
    return [p](std::uint32_t, std::uint32_t) { return p; };
  };
  const std::string cyan = dir.file("cyan.tif");
  const std::string magenta = dir.file("magenta.tif");
  const std::string yellow = dir.file("yellow.tif");
  test::write_cmyk_tiff(cyan, 60, 30, 300.0F, flat({255, 0, 0, 0}));
  test::write_cmyk_tiff(magenta, 60, 30, 300.0F, flat({0, 255, 0, 0}));
  // 30 x 45 pixels at 300 dpi is the 0.1 x 0.15 in placed on the second sheet.
  test::write_cmyk_tiff(yellow, 30, 45, 300.0F, flat({0, 0, 255, 0}));
  // Sheet 1 holds cyan at the origin and magenta 0.3 in across and 0.05 in down. Sheet 2 holds
  // only yellow.
  std::vector<SheetLayout> sheets(2);
  sheets[0].placements = {placed(cyan, 0.0F, 0.0F, 0.2F, 0.1F),
                          placed(magenta, 0.3F, 0.05F, 0.2F, 0.1F)};
  sheets[0].used_length_in = 0.15F;
  sheets[1].placements = {placed(yellow, 0.0F, 0.0F, 0.1F, 0.15F)};
  sheets[1].used_length_in = 0.15F;
  JobSettings job = test::job_for(PrintHead::i3200, "720x1200_4pass");
  job.white_choke_enabled = false;
  // Curves of 255, 170 and 85 for C, M and Y give full coverage levels 3, 2 and 1, which are the
  // levels checked below.
  const RipSettings settings = test::linear_curves(255.0F, 170.0F, 85.0F, 255.0F, 255.0F);

  std::string first_run;
  // The job runs once serially and once with two sheet threads, and the second run's bytes must
  // match the first.
  for (const char *threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    // Parallel sheets are switched off for the one-thread run and on for the two-thread run.
    ScopedEnv parallel("PELMO_RIP_PARALLEL_SHEETS", std::string(threads) == "1" ? "0" : "1");
    ScopedEnv count("PELMO_RIP_SHEET_THREADS", threads);
    // Each run writes into its own folder, run1 or run2, so the output paths and log lines of the
    // two runs differ.
    const std::string base = dir.file(std::string("run") + threads + "/nest.prt");
    fs::create_directories(fs::path(base).parent_path());
    std::vector<std::string> log;
    std::vector<ProgressInfo> reports;
    RipJobCallbacks callbacks;
    callbacks.on_log = [&](const std::string &line) { log.push_back(line); };
    callbacks.on_progress = [&](const ProgressInfo &p) { reports.push_back(p); };
    // The sheets come out 720 px wide, which is the 1 in roll at 720 dpi assumed by the checks
    // below.
    const std::vector<std::string> outputs =
        run_sheet_rip_job(sheets, base, settings, IccSettings{}, callbacks, &job, 1.0F);

    const std::string folder = fs::path(base).parent_path().string();
    // Each output path is the base path with _S and the sheet's 1-based number added before the
    // extension.
    ASSERT_EQ(outputs,
              (std::vector<std::string>{folder + "/nest_S1.prt", folder + "/nest_S2.prt"}));
    EXPECT_EQ(log.front(), "Output: " + outputs[0]);
    EXPECT_EQ(log[1], "Output: " + outputs[1]);
    // The parallelism line is logged once, and only when two sheet threads are used.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Sheet RIP parallelism: threads=2"),
              std::string(threads) == "2" ? 1 : 0);
    for (const ProgressInfo &p : reports) {
      // Every progress text names its sheet, so per-sheet reports come through with a "Sheet n/2"
      // prefix.
      EXPECT_THAT(p.text, ::testing::MatchesRegex("Sheet [12]/2: .*"));
    }
    EXPECT_EQ(reports.back().percent, 100.0F);
    // Progress is job-wide: 100 % is reached once, at the end, not once per sheet.
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const ProgressInfo &p) { return p.percent == 100.0F; }),
              1);

    // Roll 1 in wide, content 0.5 in centred: everything moves 0.25 in to the right.
    const test::DeviceFile s1 = test::read_device_file(outputs[0]);
    EXPECT_EQ(s1.width, 720u);
    // 0.15 in of used length at 1200 dpi gives 180 rows.
    EXPECT_EQ(s1.height, 180u);
    const Slots slot = slots_of(PrintHead::i3200);
    // Inches to device pixels by truncation. For example x(0.26) = 187 and y(0.09) = 108.
    const auto x = [](float in) { return static_cast<std::uint32_t>(in * 720.0F); };
    const auto y = [](float in) { return static_cast<std::uint32_t>(in * 1200.0F); };
    // Cyan spans 0 to 0.2 in and shifts to 0.25 to 0.45 in. The sampled box sits 0.01 in inside
    // that span on every side.
    EXPECT_NEAR(s1.mean_level(slot.c, x(0.26F), x(0.44F), y(0.01F), y(0.09F)), 3.0, 0.01);
    // Magenta at 0.3 to 0.5 in across and 0.05 to 0.15 in down shifts to 0.55 to 0.75 in across,
    // where it shows level 2.
    EXPECT_NEAR(s1.mean_level(slot.m, x(0.56F), x(0.74F), y(0.06F), y(0.14F)), 2.0, 0.05);
    EXPECT_EQ(s1.mean_level(slot.m, x(0.26F), x(0.44F), 0, s1.height), 0.0);
    // Cyan ends 0.1 in down, so rows from 0.11 in to the bottom carry none.
    EXPECT_EQ(s1.mean_level(slot.c, 0, s1.width, y(0.11F), s1.height), 0.0);
    EXPECT_EQ(s1.dots(slot.y), 0u);
    const test::DeviceFile s2 = test::read_device_file(outputs[1]);
    EXPECT_EQ(s2.width, 720u);
    EXPECT_EQ(s2.height, 180u);
    // The 0.1 in yellow image is centred on the roll at 0.45 to 0.55 in, and full yellow at curve
    // 85 gives level 1.
    EXPECT_NEAR(s2.mean_level(slot.y, x(0.46F), x(0.54F), y(0.01F), y(0.14F)), 1.0, 0.05);
    EXPECT_EQ(s2.dots(slot.c) + s2.dots(slot.m) + s2.dots(slot.k), 0u);

    // Both sheets' bytes are joined, so a difference in either sheet fails the comparison.
    const std::string both = test::file_bytes(outputs[0]) + test::file_bytes(outputs[1]);
    if (first_run.empty()) {
      first_run = both;
    } else {
      EXPECT_TRUE(both == first_run) << "parallel sheets wrote other bytes";
    }
  }
}

// One way of running the same rip: strip height, the channel and row thread variables, whether the
// full-buffer path is forced, and the strip order.
struct RunConfig {
  std::uint32_t strip_height;
  const char *parallel_channels; // PELMO_RIP_PARALLEL_CHANNELS
  const char *row_threads;       // PELMO_RIP_ROW_THREADS
  bool full_buffer;
  std::optional<bool> top_down = std::nullopt; // unset: the order the sources choose
};

// The adaptive choke reaches several choke radii into its neighbourhood; strips must see all of
// it, so that no strip split, thread count or path changes a byte.
TEST_F(StreamRipTest, OutputIsIdenticalWhateverStripsThreadsAndPath) {
  // The first run is the reference that all later runs must match byte for byte. A strip height of
  // 100000 exceeds the sheet, so it becomes one strip.
  const RunConfig runs[] = {
      {100000, "0", "1", false}, // the reference: one strip, everything serial
      {1, "1", "3", false},         {7, "0", "1", false},        {16, "1", "2", false},
      {33, "0", "4", false},        {100000, "1", "3", true},    {7, "1", "2", false, false},
      {16, "0", "1", false, false}, {33, "1", "3", false, true},
  };
  // 1800 / 300 is an integral Y scale of 6, while 720 / 300 is a fractional 2.4.
  const std::pair<PrintHead, const char *> modes[] = {
      {PrintHead::i3200, "720x1800_6pass"}, // integral Y scale
      {PrintHead::xp600, "xp600_720x720"},  // fractional Y scale
  };
  const RipSettings settings;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    // Artwork without a white channel, partly covered by artwork with one: protected and
    // unprotected white meet.
    const std::uint32_t w = 60 + seed * 7;
    const std::uint32_t h = 56 + seed * 5;
    const std::string png = dir.file("art" + std::to_string(seed) + ".png");
    const std::string tif = dir.file("art" + std::to_string(seed) + ".tif");
    test::write_random_png_artwork(png, w, h, 300.0F, seed);
    test::write_random_artwork(tif, w / 2, h / 2, 300.0F, seed + 100);
    SheetLayout sheet;
    // The TIFF is half the PNG's size and sits half the width across and a third of the height
    // down. Its right edge meets the PNG's, and it ends above the PNG's bottom.
    sheet.placements = {placed(png, 0.0F, 0.0F, w / 300.0F, h / 300.0F),
                        placed(tif, w / 600.0F, h / 900.0F, w / 600.0F, h / 600.0F)};
    sheet.used_length_in = h / 300.0F;
    for (const auto &[head, mode] : modes) {
      JobSettings job = test::job_for(head, mode);
      job.white_choke_enabled = true;
      // An adaptive choke of 2.5 px at 300 dpi reaches into the neighbouring rows that strips have
      // to share.
      job.white_choke_amount_px_at_300dpi = 2.5F;
      job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
      std::string reference;
      for (const RunConfig &run : runs) {
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << ", " << mode << ", strip " << run.strip_height
                     << ", channels " << run.parallel_channels << ", rows " << run.row_threads
                     << (run.full_buffer ? ", full buffer" : "")
                     << (run.top_down ? (*run.top_down ? ", top down" : ", bottom up") : ""));
        ScopedEnv channels("PELMO_RIP_PARALLEL_CHANNELS", run.parallel_channels);
        // Row parallelism is on in every run; only the number of row threads changes.
        ScopedEnv rows("PELMO_RIP_PARALLEL_ROWS", "1");
        ScopedEnv row_threads("PELMO_RIP_ROW_THREADS", run.row_threads);
        StreamRipOptions options = options_for(job);
        options.strip_height_px = run.strip_height;
        options.parallel_channels_min_pixels = 0;
        StreamRipSeams seams;
        seams.force_full_buffer = run.full_buffer;
        seams.top_down = run.top_down;
        const std::string out = dir.file("same.prt");
        ASSERT_TRUE(StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, out, options,
                                         settings, &seams));
        const std::string bytes = test::file_bytes(out);
        // The first run's bytes become the reference. It must contain white dots, otherwise the
        // comparison would not cover the choke.
        if (reference.empty()) {
          reference = bytes;
          const test::DeviceFile f = test::read_device_file(out);
          ASSERT_GT(f.dots(slots_of(head).w), 0u); // the artwork has white to choke
        } else {
          EXPECT_TRUE(bytes == reference);
        }
      }
    }
  }
}

// Black art over transparency, `w` x `h` at 300 dpi, anti-aliased: strokes `px` wide at several
// angles, rings, a junction and a crossing, a hairline along a soft-edged body and a stroke that
// leaves a block, one under another.
void write_thin_art(const std::string &path, std::uint32_t w, std::uint32_t h, double px) {
  // A stroke from point a to point b in source pixels, drawn `px` wide.
  struct Line {
    double ax, ay, bx, by;
  };
  std::vector<Line> lines;
  std::vector<std::pair<double, double>> rings; // centres, radius 18
  // One group of shapes per 300 rows that has at least 60 rows of room, so the 600-row art holds
  // groups at rows 0 and 300.
  for (double top = 0; top + 60 <= h; top += 300) {
    for (int k = 0; k < 4; ++k) {
      // Four strokes at 30, 60, 90 and 120 degrees, each 40 px long and crossing at (30, top +
      // 30).
      const double a = (30.0 + 30.0 * k) * M_PI / 180;
      lines.push_back({30 - 20 * std::cos(a), top + 30 + 20 * std::sin(a), 30 + 20 * std::cos(a),
                       top + 30 - 20 * std::sin(a)});
    }
    rings.emplace_back(90, top + 30);
    // A vertical stroke and two diagonals that meet it at (20, top + 90) make a junction.
    lines.push_back({20, top + 68, 20, top + 112});
    lines.push_back({20, top + 90, 44, top + 68});
    lines.push_back({20, top + 90, 44, top + 112});
    // Two diagonals that cross at (80, top + 90).
    lines.push_back({60, top + 70, 100, top + 110});
    lines.push_back({60, top + 110, 100, top + 70});
    // The body's fade ends at top + 160. Centring the hairline px / 2 lower puts its upper edge
    // exactly there.
    lines.push_back({5, top + 160 + px / 2, 110, top + 160 + px / 2}); // along the body above
    lines.push_back({60, top + 220, 60, top + 290});                   // leaves the block
    lines.push_back({60, top + 220, 100, top + 270});
  }
  // Coverage in [0, 1] at a source point: 1 inside any stroke or ring, otherwise the largest of
  // the body and block coverage over all groups.
  const auto coverage = [&](double x, double y) {
    for (const Line &l : lines) {
      const double len = std::hypot(l.bx - l.ax, l.by - l.ay);
      // `along` is the point's projection onto the stroke and `across` is its signed distance from
      // the stroke's line. The point is inside when it projects within the stroke and lies within
      // half the width.
      const double along = ((x - l.ax) * (l.bx - l.ax) + (y - l.ay) * (l.by - l.ay)) / len;
      const double across = (-(x - l.ax) * (l.by - l.ay) + (y - l.ay) * (l.bx - l.ax)) / len;
      if (along >= 0 && along <= len && std::abs(across) < px / 2) {
        return 1.0;
      }
    }
    for (const auto &[cx, cy] : rings) {
      if (std::abs(std::hypot(x - cx, y - cy) - 18) < px / 2) {
        return 1.0;
      }
    }
    double c = 0.0;
    // This loop reaches one group further than the shape loop, up to h + 60. At h = 600 it still
    // stops after tops 0 and 300.
    for (double top = 0; top + 300 <= h + 60; top += 300) {
      // A body whose lower edge fades over 3 pixels, 3 pixels above the hairline, and a block.
      const double out = std::max({5 - x, x - 110, top + 130 - y, y - (top + 157)});
      // Coverage falls linearly over 3 px outside the body. For example, 1.5 px outside gives 0.5
      // and 3 px or more gives 0.
      c = std::max(c, std::clamp(1.0 - std::max(out, 0.0) / 3.0, 0.0, 1.0));
      // The block is 80 x 30 px. The strokes from (60, top + 220) start on its lower edge.
      if (x >= 20 && x < 100 && y >= top + 190 && y < top + 220) {
        c = 1.0;
      }
    }
    return c;
  };
  // RGB stays zero, so the art is black, and only the alpha byte of each pixel is written below.
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      double sum = 0.0;
      // Sixteen samples on a 4 x 4 grid at quarter-pixel centres (0.125, 0.375, 0.625 and 0.875)
      // anti-alias the edges.
      for (int k = 0; k < 16; ++k) {
        sum += coverage(x + (k % 4 + 0.5) / 4, y + (k / 4 + 0.5) / 4);
      }
      // For example, 8 of 16 samples covered gives 127.5, which rounds to an alpha of 128.
      rgba[(std::size_t{y} * w + x) * 4 + 3] =
          static_cast<std::uint8_t>(std::lround(255 * sum / 16));
    }
  }
  // 11811 pixels per metre is 300 dpi.
  test::write_png(path, w, h, rgba,
                  {.color = test::PngColor::Rgba, .ppm_x = 11811, .ppm_y = 11811});
}

// The same thin art gives the same device file whatever the strip height, so wherever the strips
// fall, at the i3200 default and on the XP600 at 720 x 720 with minimum widths 3 and 8. Strips are
// sized from the halo the jobs layer composes, the smallest it allows and a few rows more.
TEST_F(StreamRipTest, ThinArtGivesTheSameDotsWhateverTheStripHeight) {
  // The i3200 and the XP600 with minimum width 3 on 3 px strokes, and the XP600 with minimum width
  // 8 on 6 px strokes.
  const struct {
    PrintHead head;
    const char *mode;
    std::int32_t min_width;
    double px;
  } cases[] = {
      {PrintHead::i3200, "720x1800_6pass", 3, 3.0},
      {PrintHead::xp600, "xp600_720x720", 3, 3.0},
      {PrintHead::xp600, "xp600_720x720", 8, 6.0},
  };
  const RipSettings settings;
  for (const auto &c : cases) {
    const std::uint32_t w = 120;
    const std::uint32_t h = 600;
    const std::string png = dir.file("thin.png");
    write_thin_art(png, w, h, c.px);
    SheetLayout sheet;
    sheet.placements = {placed(png, 0.0F, 0.0F, w / 300.0F, h / 300.0F)};
    sheet.used_length_in = h / 300.0F;
    JobSettings job = test::job_for(c.head, c.mode);
    job.white_choke_enabled = true;
    job.white_choke_amount_px_at_300dpi = 1.5F;
    job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
    job.white_choke_adaptive_min_width_dots = c.min_width;
    const StreamRipOptions base = options_for(job);
    // The halo is derived the same way the jobs layer does it, so the strip heights below sit just
    // at and a little above the smallest the rip allows.
    const RipChokeSetup choke = derive_rip_choke_setup(base);
    const PrintMode &mode = job.print_mode;
    const std::uint32_t halo =
        strip_halo_rows(base.source_dpi, mode.x_dpi, mode.y_dpi,
                        job.color_resampling_mode == ResamplingMode::hard &&
                            job.white_resampling_mode == ResamplingMode::hard,
                        choke);
    std::string reference;
    // One whole-sheet strip, then four halos, four halos plus a few rows, and two fixed heights,
    // so the strip edges cross the shapes at different rows.
    for (const std::uint32_t strip :
         {100000u, 4 * halo, 4 * halo + 37, 4 * halo + 101, 253u, 570u}) {
      SCOPED_TRACE(::testing::Message() << c.mode << ", min " << c.min_width << ", strips of "
                                        << strip << ", halo " << halo);
      StreamRipOptions options = base;
      options.strip_height_px = strip;
      const std::string out = dir.file("thin.prt");
      ASSERT_TRUE(StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, out, options,
                                       settings, nullptr));
      const std::string bytes = test::file_bytes(out);
      if (reference.empty()) {
        reference = bytes;
        ASSERT_GT(test::read_device_file(out).dots(slots_of(c.head).w), 0u);
      } else {
        EXPECT_TRUE(bytes == reference);
      }
    }
  }
}

// Each row of the sheet is composed once: the rows a strip's halo shares with the strip beside it
// are composed by one of them and carried over, in either strip order and at any strip height, so
// the compositor writes as many pixels as for the whole sheet in one strip.
TEST_F(StreamRipTest, StripsComposeEachRowOfTheSheetOnce) {
  const std::uint32_t w = 64;
  const std::uint32_t h = 190;
  const std::string png = dir.file("rows.png");
  test::write_random_png_artwork(png, w, h, 300.0F, 5);
  SheetLayout sheet;
  sheet.placements = {placed(png, 0.0F, 0.0F, w / 300.0F, h / 300.0F)};
  sheet.used_length_in = h / 300.0F;
  const std::string jsonl = dir.file("rows.jsonl");
  // Profiling writes one JSON line per rip to `jsonl`, and comp_pixels_written counts the pixels
  // the compositor wrote.
  ScopedEnv on("PELMO_RIP_PROFILE", "1");
  ScopedEnv file("PELMO_RIP_PROFILE_JSONL", jsonl);
  const auto pixels_written = [&](const JobSettings &job, std::uint32_t strip,
                                  std::optional<bool> top_down) {
    // Records are appended to the file, so removing it first leaves this rip's record on the first
    // line.
    fs::remove(jsonl);
    StreamRipOptions options = options_for(job);
    options.strip_height_px = strip;
    StreamRipSeams seams;
    seams.top_down = top_down;
    EXPECT_TRUE(StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, dir.file("rows.prt"),
                                     options, RipSettings{}, &seams));
    std::ifstream in(jsonl);
    std::string line;
    std::getline(in, line);
    const std::string key = "\"comp_pixels_written\":";
    const std::size_t at = line.find(key);
    // stoull reads the digits up to the following comma. A missing key yields 0, which the
    // ASSERT_GT on the whole-sheet count catches.
    return at == std::string::npos ? 0ULL : std::stoull(line.substr(at + key.size()));
  };
  for (const auto &[head, mode] : {std::pair{PrintHead::i3200, "720x1800_6pass"},
                                   std::pair{PrintHead::xp600, "xp600_720x720"}}) {
    JobSettings job = test::job_for(head, mode);
    job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
    job.white_choke_adaptive_min_width_dots = 8;
    // A single 100000-row strip composes each row once, and that count is the one every split must
    // reach.
    const std::uint64_t whole = pixels_written(job, 100000, std::nullopt);
    ASSERT_GT(whole, 0u);
    for (const std::uint32_t strip : {1u, 9u, 40u}) {
      for (const bool top_down : {false, true}) {
        EXPECT_EQ(pixels_written(job, strip, top_down), whole)
            << mode << ", strips of " << strip << (top_down ? ", top down" : ", bottom up");
      }
    }
  }
}

// A sheet of one cyan image, 0.2 x `height_in` inches.
SheetLayout cyan_sheet(const std::string &path, float height_in) {
  // 300 rows per inch, so 0.2 in gives 60 rows and 0.1 in gives 30.
  test::write_cmyk_tiff(path, 60, static_cast<std::uint32_t>(height_in * 300.0F), 300.0F,
                        [](std::uint32_t, std::uint32_t) {
                          return test::CmykPixel{255, 0, 0, 0};
                        });
  SheetLayout sheet;
  sheet.placements = {placed(path, 0.0F, 0.0F, 0.2F, height_in)};
  sheet.used_length_in = height_in;
  return sheet;
}

// The 600 dpi source is coarser than a 720 dpi device grid but finer than a 360 dpi one. Only the
// 360 dpi Y scale must take the full-buffer path.
TEST_F(StreamRipTest, FullBufferPathOnlyWhenTheDeviceRowsAreCoarserThanTheSource) {
  const std::string art = dir.file("fine.tif");
  // 120 x 60 px at 600 dpi is 0.2 x 0.1 in, cyan in its left half.
  test::write_cmyk_tiff(art, 120, 60, 600.0F, [](std::uint32_t x, std::uint32_t) {
    return x < 60 ? test::CmykPixel{255, 0, 0, 0} : test::CmykPixel{0, 0, 0, 0};
  });
  SheetLayout sheet;
  sheet.placements = {placed(art, 0.0F, 0.0F, 0.2F, 0.1F)};
  sheet.used_length_in = 0.1F;
  struct Case {
    const char *mode;
    bool full_buffer;
    // 0.1 in is 36 device rows at 360 dpi and 72 at 720 dpi.
    std::uint32_t dev_h;
  };
  for (const Case c : {Case{"xp600_360x360", true, 36}, Case{"xp600_360x720", false, 72}}) {
    SCOPED_TRACE(c.mode);
    JobSettings job = test::job_for(PrintHead::xp600, c.mode);
    job.white_choke_enabled = false;
    StreamRipOptions options = options_for(job);
    options.source_dpi = 600;
    // 60 source rows in strips of 16 make 4 strips, hence "strip 1/4".
    options.strip_height_px = 16;
    std::vector<std::string> texts;
    const StreamRipContext context{
        options, [&](const ProgressInfo &p) { texts.push_back(p.text); }, {}};
    test::LogCapture log;
    const std::string out = dir.file(std::string(c.mode) + ".prt");
    ASSERT_TRUE(StreamRip::rip_sheet(context, sheet, out, options, RipSettings{}));
    EXPECT_EQ(log.contains("StreamRip: Y scale 600->360) is using compatibility full-buffer path"),
              c.full_buffer);
    EXPECT_EQ(texts.front(), c.full_buffer ? "Compositing strip 1/4" : "Streaming strip 1/4");
    EXPECT_EQ(texts[texts.size() - 2], c.full_buffer ? "Writing .prt" : "Finalizing .prt");
    const test::DeviceFile f = test::read_device_file(out);
    // 0.2 in at 360 dpi is 72 columns. Cyan covers the first 36, and columns 30 to 41 around the
    // edge are not sampled.
    EXPECT_EQ(f.width, 72u);
    EXPECT_EQ(f.height, c.dev_h);
    EXPECT_GT(f.mean_level(1, 0, 30, 0, f.height), 2.0);
    EXPECT_EQ(f.mean_level(1, 42, 72, 0, f.height), 0.0);
  }
}

TEST_F(StreamRipTest, CancelledOrFailedRipLeavesNoFileAndTheOldTargetUntouched) {
  // 60 rows in strips of 8 make 8 strips, numbered 0 to 7 from the top.
  const SheetLayout sheet = cyan_sheet(dir.file("tall.tif"), 0.2F); // 60 rows, strips of 8
  JobSettings job = test::job_for(PrintHead::i3200, "720x1800_6pass");
  struct Case {
    const char *name;
    int cancel_after; // cancel checks answered false before true; -1 never
    int fail_strip;   // strip index (0 top) whose task throws; -1 none
    bool full_buffer;
    bool cancelled;
    bool overlapped = false;       // stages of neighbouring strips run at once
    const char *row_threads = "1"; // 4: two strips are prepared at once
  };
  const Case cases[] = {
      {"cancelled before the first strip", 0, -1, false, true},
      {"cancelled mid-sheet", 3, -1, false, true},
      {"failing strip mid-sheet", -1, 4, false, false},
      {"failing top strip", -1, 0, false, false},
      {"cancelled while composing the full buffer", 2, -1, true, true},
      {"cancelled before the channels of the full buffer", 9, -1, true, true},
      {"overlapped, cancelled mid-sheet", 3, -1, false, true, true},
      {"overlapped, failing strip mid-sheet", -1, 4, false, false, true},
      {"overlapped, failing top strip", -1, 0, false, false, true},
      {"two prepared at once, cancelled mid-sheet", 3, -1, false, true, true, "4"},
      {"two prepared at once, failing strip mid-sheet", -1, 4, false, false, true, "4"},
      {"two prepared at once, failing next to last strip", -1, 1, false, false, true, "4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Overlapped cases switch on parallel channels so that the stages of neighbouring strips run
    // together.
    ScopedEnv channels("PELMO_RIP_PARALLEL_CHANNELS", c.overlapped ? "1" : "0");
    ScopedEnv rows("PELMO_RIP_PARALLEL_ROWS", "1");
    ScopedEnv row_threads("PELMO_RIP_ROW_THREADS", c.row_threads);
    const std::string folder = dir.file(c.name);
    fs::create_directories(folder);
    const std::string out = folder + "/sheet.prt";
    // A file already at the target must survive a cancelled or failed rip unchanged.
    std::ofstream(out) << "earlier file";
    StreamRipOptions options = options_for(job);
    options.strip_height_px = 8;
    std::vector<float> percents;
    int checks = 0;
    StreamRipContext context{options, [&](const ProgressInfo &p) { percents.push_back(p.percent); },
                             [&] { return c.cancel_after >= 0 && checks++ >= c.cancel_after; }};
    StreamRipSeams seams;
    seams.force_full_buffer = c.full_buffer;
    // Throws from the given strip's task to simulate a failing strip.
    seams.before_strip = [&](std::uint32_t index) {
      if (static_cast<int>(index) == c.fail_strip) {
        throw std::runtime_error("strip failed");
      }
    };
    if (c.cancelled) {
      EXPECT_THAT(
          [&] { StreamRip::rip_sheet(context, sheet, out, options, RipSettings{}, &seams); },
          ThrowsMessage<RipCancelledError>("RIP cancelled"));
    } else {
      EXPECT_THAT(
          [&] { StreamRip::rip_sheet(context, sheet, out, options, RipSettings{}, &seams); },
          ThrowsMessage<std::runtime_error>("strip failed"));
    }
    // Nothing replaced the target and no temporary file is left in the folder.
    EXPECT_EQ(test::file_bytes(out), "earlier file");
    EXPECT_EQ(test::temporary_files_in(folder), 0u);
    // No report may reach 100 %, since the rip did not finish.
    for (const float p : percents) {
      EXPECT_LT(p, 100.0F);
    }
  }
}

// The choke context is a strip's longest stage and much of it runs on one thread: with four row
// threads a strip, the next strip's context is built beside it rather than after it.
TEST_F(StreamRipTest, TwoStripsBuildTheirChokeContextsAtOnceWhenAStripHasFourRowThreads) {
  const SheetLayout sheet = cyan_sheet(dir.file("tall.tif"), 0.2F); // 60 rows, strips of 8
  JobSettings job = test::job_for(PrintHead::i3200, "720x1800_6pass");
  job.white_choke_enabled = true;
  job.white_choke_amount_px_at_300dpi = 1.5F;
  job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  StreamRipOptions options = options_for(job);
  options.strip_height_px = 8;
  // Rips with the given number of row threads and returns the device file's bytes.
  const auto rip = [&](const char *row_threads, const StreamRipSeams &seams) {
    ScopedEnv rows("PELMO_RIP_PARALLEL_ROWS", "1");
    ScopedEnv threads("PELMO_RIP_ROW_THREADS", row_threads);
    const std::string out = dir.file(std::string("rows") + row_threads + ".prt");
    EXPECT_TRUE(StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, out, options,
                                     RipSettings{}, &seams));
    return test::file_bytes(out);
  };
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::uint32_t> building; // strips whose context began, in order
  bool beside = false;
  StreamRipSeams seams;
  // Runs as each strip's choke context begins and records the strip's index under the mutex.
  seams.before_choke = [&](std::uint32_t index) {
    std::unique_lock lock(m);
    building.push_back(index);
    changed.notify_all();
    // Only the first strip waits. If contexts were built one after another, no second strip could
    // start, and the wait would time out after 30 s with `beside` false.
    if (building.size() == 1) {
      // The first strip's context waits for the second's to begin; built one after another it
      // never would.
      beside =
          changed.wait_for(lock, std::chrono::seconds(30), [&] { return building.size() > 1; });
    }
  };
  const std::string together = rip("4", seams);
  EXPECT_TRUE(beside);
  // Start order depends on thread timing, so the indices are sorted before checking that each of
  // the 8 strips built its context exactly once.
  std::sort(building.begin(), building.end());
  EXPECT_EQ(building, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The two-strip overlap must give the same bytes as a serial rip without hooks.
  EXPECT_TRUE(together == rip("1", {})) << "the dots do not depend on it";
}

TEST_F(StreamRipTest, ASheetItsDiskCannotHoldIsRefusedBeforeAnythingIsComposed) {
  JobSettings job = test::job_for(PrintHead::i3200, "720x1800_6pass");
  struct Case {
    const char *name;
    float height_in;
    std::uint64_t free;
  };
  // The long sheet needs about 2.3 GB: more than 2 GiB less the reserve.
  const Case cases[] = {
      {"a small sheet on a full disk", 0.2F, std::uint64_t{1} << 20},
      {"a 6000 in sheet with 2 GiB free", 6000.0F, std::uint64_t{2} << 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.file(c.name);
    fs::create_directories(folder);
    const std::string out = folder + "/sheet.prt";
    std::ofstream(out) << "earlier file";
    SheetLayout sheet = cyan_sheet(dir.file("tall.tif"), 0.2F);
    sheet.placements[0].height_in = c.height_in;
    sheet.used_length_in = c.height_in;
    StreamRipOptions options = options_for(job);
    int composed = 0;
    int reports = 0;
    StreamRipContext context{options, [&](const ProgressInfo &) { ++reports; }, {}};
    StreamRipSeams seams;
    // Reports `c.free` bytes free out of 1 TiB, whatever folder is asked about.
    seams.free_space = [&](const std::string &) {
      return FolderSpace{c.free, std::uint64_t{1} << 40};
    };
    seams.before_strip = [&](std::uint32_t) { ++composed; };
    // The message gives the bytes needed, the bytes free and 1073741824 bytes (1 GiB) kept free.
    // With 2 GiB free, 1 GiB is usable, which is too little for about 2.3 GB.
    EXPECT_THAT(
        [&] { StreamRip::rip_sheet(context, sheet, out, options, RipSettings{}, &seams); },
        ThrowsMessage<DeviceFileSpaceError>(HasSubstr(" bytes needed, " + std::to_string(c.free) +
                                                      " bytes free, 1073741824 kept free)")));
    // The space check comes before any strip or progress report.
    EXPECT_EQ(composed, 0);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(test::file_bytes(out), "earlier file");
    EXPECT_EQ(test::temporary_files_in(folder), 0u);
  }
}

TEST_F(RipJobTest, EmptySheetIsAFailureOfTheJobNotASilentSuccess) {
  JobSettings job = test::job_for(PrintHead::i3200, "720x1800_6pass");
  StreamRipOptions options = options_for(job);
  test::LogCapture log;
  const std::string out = dir.file("empty.prt");
  // A sheet without placements makes rip_sheet return false, log the reason and write no file.
  EXPECT_FALSE(StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, SheetLayout{}, out, options,
                                    RipSettings{}));
  EXPECT_TRUE(log.contains("StreamRip: empty sheet width, nothing to rip"));
  EXPECT_FALSE(fs::exists(out));

  // Two sheets, the second without placements: the first is written, the job fails.
  std::vector<SheetLayout> sheets{cyan_sheet(dir.file("cyan.tif"), 0.1F), SheetLayout{}};
  const std::string base = dir.file("job");
  // The job throws on sheet 2 after sheet 1's file has been written.
  EXPECT_THAT(
      [&] { run_sheet_rip_job(sheets, base, RipSettings{}, IccSettings{}, {}, &job, 0.0F); },
      ThrowsMessage<std::runtime_error>(HasSubstr("sheet 2 has nothing to rip")));
  EXPECT_TRUE(fs::exists(base + "_S1.prt"));
  EXPECT_FALSE(fs::exists(base + "_S2.prt"));
}

TEST_F(StreamRipTest, HeaderStatesTheResolutionTheGridWasRippedAt) {
  const SheetLayout sheet = cyan_sheet(dir.file("cyan.tif"), 0.1F);
  JobSettings job = test::job_for(PrintHead::i3200, "720x1800_6pass");
  job.white_choke_enabled = false;
  // With the mode id cleared, the legacy resolution and pass options below are what the rip goes
  // by.
  job.print_mode.id.clear();
  struct Case {
    std::uint32_t x, y, passes;
    bool agrees;
  };
  for (const Case c : {Case{720, 1200, 4, true}, Case{720, 1440, 8, false}}) {
    SCOPED_TRACE(c.y);
    StreamRipOptions options = options_for(job);
    options.legacy_x_dpi = c.x;
    options.legacy_y_dpi = c.y;
    options.legacy_passes = c.passes;
    const std::string out = dir.file("legacy" + std::to_string(c.y) + ".prt");
    if (c.agrees) {
      ASSERT_TRUE(StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, out, options,
                                       RipSettings{}));
      const test::DeviceFile f = test::read_device_file(out);
      EXPECT_EQ(f.header[1], c.x);
      EXPECT_EQ(f.header[2], c.y);
      // 0.1 in at 1200 dpi is 120 rows.
      EXPECT_EQ(f.height, 120u);
    } else {
      // No mode of the head is 720 x 1440: the header would claim the default 720 x 1800.
      EXPECT_THAT(
          [&] {
            StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, out, options,
                                 RipSettings{});
          },
          ThrowsMessage<std::runtime_error>(HasSubstr("720x1440")));
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

TEST_F(StreamRipTest, ProfilingWritesOneLogLineAndOneJsonLinePerFinishedRip) {
  const SheetLayout sheet = cyan_sheet(dir.file("cyan.tif"), 0.1F);
  JobSettings job = test::job_for(PrintHead::i3200, "720x1800_6pass");
  const std::string jsonl = dir.file("profile.jsonl");
  ScopedEnv file("PELMO_RIP_PROFILE_JSONL", jsonl);
  const StreamRipOptions options = options_for(job);
  // The quote in the file name checks that the path is escaped in the JSON record.
  const std::string out = dir.file("a\"b.prt");
  const auto rip = [&](bool full_buffer) {
    StreamRipSeams seams;
    seams.force_full_buffer = full_buffer;
    return StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, out, options,
                                RipSettings{}, &seams);
  };
  {
    // "2" does not switch profiling on, while "Yes" below does.
    ScopedEnv off("PELMO_RIP_PROFILE", "2");
    test::LogCapture log;
    ASSERT_TRUE(rip(false));
    EXPECT_FALSE(log.contains("StreamRip profile:"));
    EXPECT_FALSE(fs::exists(jsonl));
  }
  ScopedEnv on("PELMO_RIP_PROFILE", "Yes");
  test::LogCapture log;
  ASSERT_TRUE(rip(false));
  // One streaming rip and one forced full-buffer rip, each adding one log line and one JSON line.
  ASSERT_TRUE(rip(true));
  EXPECT_EQ(log.count_containing("StreamRip profile: path=streaming parallel_channels="), 1u);
  EXPECT_EQ(log.count_containing("StreamRip profile: path=full_buffer"), 1u);
  EXPECT_TRUE(log.contains(" output=\"" + out + "\" src_px="));

  std::ifstream in(jsonl);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
  // The last 7 characters, a"b.prt, are replaced by the JSON-escaped a\"b.prt.
  const std::string escaped = out.substr(0, out.size() - 7) + "a\\\"b.prt";
  EXPECT_THAT(lines[0], HasSubstr("{\"schema_version\":1,\"kind\":\"stream_rip_profile\","
                                  "\"output_path\":\"" +
                                  escaped + "\",\"path\":\"streaming\""));
  EXPECT_THAT(lines[0], HasSubstr(",\"full_buffer_copy_ms\":0,"));
  // 30 rows and a choke pad of 2 rows either side, 6 device rows each.
  EXPECT_THAT(lines[0], HasSubstr(",\"writer_rows\":204,"));
  EXPECT_THAT(lines[1], HasSubstr("\"path\":\"full_buffer\""));
  EXPECT_THAT(lines[1], HasSubstr(",\"finalize_ms\":0,"));
  // The full-buffer path reports one strip.
  EXPECT_THAT(lines[1], HasSubstr(",\"strip_count\":1,"));
  EXPECT_EQ(lines[1].back(), '}');
  // The process's peak memory closes both records and the log line.
  EXPECT_THAT(lines[0], ContainsRegex(",\"peak_rss_mib\":[1-9][0-9]*}$"));
  EXPECT_TRUE(log.contains(" peak_rss_mib="));
}

TEST_F(StreamRipTest, SetupLinesDescribeTheRip) {
  const SheetLayout sheet = cyan_sheet(dir.file("cyan.tif"), 0.1F);
  const JobSettings job = test::job_for(PrintHead::i3200, "720x1800_6pass");
  const StreamRipOptions options = options_for(job);
  // Setting this override is mentioned once in the log, yet the choke line still reports the
  // production strategy with debug_env_override=false.
  ScopedEnv debug("PELMO_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE", "1");
  test::LogCapture log;
  ASSERT_TRUE(StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, dir.file("s.prt"),
                                   options, RipSettings{}));
  EXPECT_TRUE(log.contains(
      "White choke: enabled=true, strategy=production, rip_algorithm=adaptive, "
      "requested_strategy=production, debug_env_override=false, amount_px@300=1.5, "
      "runtime_radius_px=1.5, min_width_dots=3, light_protection=true, lightness_threshold=85, "
      "insertion_stage=rip_pre_threshold_device_domain"));
  EXPECT_EQ(log.count_containing("PELMO_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE"), 1u);
  EXPECT_TRUE(log.contains("Resampling: color=smooth, color_linear_light=true, white=smooth"));
  // The 60 x 30 source grows by a 2 px choke pad on each side to 64 x 34.
  EXPECT_TRUE(log.contains("StreamRip: 64x34 px @ 300 dpi   " + dir.file("s.prt")));
  // 64 / 300 is 0.213333 in. 64 x 720 / 300 is 153.6, which becomes 154 columns, and 34 x 6 is 204
  // rows.
  EXPECT_TRUE(log.contains("StreamRip: physical 0.213333x0.113333 in -> dev 154x204 @ 720x1800 "
                           "dpi, 6pass"));
  // All 34 rows fit in one 1024-row strip.
  EXPECT_TRUE(log.contains("StreamRip: 1 strips x 1024 px"));
  EXPECT_TRUE(log.contains("StreamRip: streaming mode enabled (strip compose -> rip -> write)"));
  EXPECT_TRUE(log.contains("StreamRip: complete."));
}

} // namespace
} // namespace pelmo
