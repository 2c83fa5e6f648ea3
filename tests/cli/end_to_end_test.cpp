// The programs themselves, run as processes on generated artwork; their device files are read
// back with the tools' reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "engine/random_masks.h"
#include "image/image_loader.h"
#include "support/pdf_writer.h"
#include "support/scoped_env.h"
#include "tools/device_file.h"
#include "tools/sample_art.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using test::CliRun;

constexpr double kArtDpi = 50.0;

// The programs find their masks in the settings folder; the demo and the engine's tests cover
// generating them.
class ProgramsEndToEnd : public ::testing::Test {
protected:
  ProgramsEndToEnd() { test::write_random_mask_cache(home_.settings_dir() + "/bn_cache"); }

  test::ScopedSettingsHome home_;
  test::TempFolder folder_;
};

// Dots with a drop in dots [from, to) of a row.
int dots_between(const std::vector<std::uint8_t> &levels, std::size_t from, std::size_t to) {
  return static_cast<int>(std::count_if(levels.begin() + static_cast<std::ptrdiff_t>(from),
                                        levels.begin() + static_cast<std::ptrdiff_t>(to),
                                        [](std::uint8_t v) { return v != 0; }));
}

// The CMYK TIFF's rounded square spans 8 % to 92 % of each side with its white under it and
// nothing around it: rows well past the choke pad show white and colour in the middle and no
// dot of any slot near the sides, and a row in the bare band below the square shows nothing.
void expect_underbase_under_the_square(const std::string &output,
                                       const tools::DeviceFileInfo &info) {
  const std::size_t w = info.width;
  const std::size_t side = w * 4 / 100;
  for (std::uint32_t slot = 0; slot < info.slots; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const auto middle = tools::device_row_levels(output, info.height / 2, slot);
    EXPECT_EQ(dots_between(middle, 0, side), 0);
    EXPECT_EQ(dots_between(middle, w - side, w), 0);
    const auto band = tools::device_row_levels(output, info.height * 4 / 100, slot);
    EXPECT_EQ(dots_between(band, 0, w), 0);
    // White slots: the underbase covers the square's middle; colour slots carry some ink there.
    const int inside = dots_between(middle, w * 3 / 10, w * 7 / 10);
    if (slot >= 4) {
      EXPECT_GT(inside, static_cast<int>(w * 4 / 10 * 9 / 10));
    } else {
      EXPECT_GT(inside, 0);
    }
  }
}

TEST_F(ProgramsEndToEnd, RipsEveryArtworkFormatIntoAValidDeviceFile) {
  const bool with_pdf = is_supported_image_file("x.pdf");
  for (const tools::SampleArt &sample : tools::sample_set(with_pdf)) {
    SCOPED_TRACE(sample.file_name);
    const std::string input = tools::write_sample(sample, folder_.file("art"), kArtDpi);
    const std::string output = folder_.file("out/" + sample.file_name + ".prt");
    const CliRun run = test::run_program(PELMO_RIP_PROGRAM, {input, output}, folder_.file(""));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Done: " + output), std::string::npos);

    const tools::DeviceFileInfo info = tools::read_device_file(output);
    EXPECT_EQ(info.x_dpi, 720u);
    EXPECT_EQ(info.y_dpi, 1800u);
    EXPECT_EQ(info.slots, 6u);
    EXPECT_EQ(info.stride % 4, 0u);
    // The device raster keeps the artwork's size in inches (a WebP carries no resolution).
    if (sample.kind != tools::SampleKind::LogoWebp) {
      EXPECT_NEAR(info.width / 720.0, sample.width_in, 0.05);
      EXPECT_NEAR(info.height / 1800.0, sample.height_in, 0.05);
    }
    // Slots K, C, M, Y carry colour, the two white slots the same underbase.
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
      EXPECT_GT(info.slot_stats[slot].dot_share(), 0.0) << "slot " << slot;
    }
    EXPECT_GT(info.slot_stats[4].dot_share(), 0.2);
    EXPECT_EQ(info.slot_stats[4].level_counts, info.slot_stats[5].level_counts);
    for (const auto &stats : info.slot_stats) {
      const std::uint64_t total = stats.level_counts[0] + stats.level_counts[1] +
                                  stats.level_counts[2] + stats.level_counts[3];
      EXPECT_EQ(total, std::uint64_t{info.width} * info.height);
    }
    // Artwork with a transparent or empty surround leaves the corner of the sheet bare.
    const bool bare_corner = sample.kind == tools::SampleKind::PhotoPng ||
                             sample.kind == tools::SampleKind::CmykWhiteTiff ||
                             sample.kind == tools::SampleKind::LogoWebp ||
                             sample.kind == tools::SampleKind::SpotWhitePdf;
    if (bare_corner) {
      for (std::uint32_t slot = 0; slot < info.slots; ++slot) {
        const auto first_row = tools::device_row_levels(output, 0, slot);
        EXPECT_EQ(dots_between(first_row, 0, info.width / 20), 0) << "slot " << slot;
      }
    } else {
      // Opaque artwork gets white under nearly all of it.
      EXPECT_GT(info.slot_stats[4].dot_share(), 0.9);
    }
    if (sample.kind == tools::SampleKind::CmykWhiteTiff) {
      expect_underbase_under_the_square(output, info);
    }
  }
}

// A sandbox whose call filter predates statx refuses it with the errno the filter names, and
// still answers stat: the program reads its artwork as before and prints the same drops.
TEST_F(ProgramsEndToEnd, RipsTheSameDeviceFileWhereASandboxRefusesStatx) {
  std::vector<tools::SampleArt> samples = {
      {tools::SampleKind::PhotoPng, "photo.png", 1.0, 0.8},
      {tools::SampleKind::CmykWhiteTiff, "cmyk.tif", 0.8, 0.8}};
  if (is_supported_image_file("x.pdf")) {
    samples.push_back({tools::SampleKind::SpotWhitePdf, "spot.pdf", 1.0, 0.8});
  }
  for (const tools::SampleArt &sample : samples) {
    const std::string input = tools::write_sample(sample, folder_.file("art"), kArtDpi);
    const std::string plain = folder_.file("out/" + sample.file_name + ".prt");
    const CliRun unfiltered =
        test::run_program(PELMO_RIP_PROGRAM, {input, plain}, folder_.file(""));
    ASSERT_EQ(unfiltered.code, 0) << unfiltered.out << unfiltered.err;
    const std::string expected = test::read_whole_file(plain);
    ASSERT_FALSE(expected.empty());
    for (const std::string refusal : {"EPERM", "EINVAL", "ENOSYS"}) {
      SCOPED_TRACE(sample.file_name + " under statx refused with " + refusal);
      const std::string output = folder_.file("out/" + refusal + "_" + sample.file_name + ".prt");
      const CliRun run = test::run_program(
          PELMO_REFUSE_STATX, {refusal, PELMO_RIP_PROGRAM, input, output}, folder_.file(""));
      ASSERT_EQ(run.code, 0) << run.out << run.err;
      EXPECT_NE(run.out.find("Done: " + output), std::string::npos) << run.out;
      EXPECT_TRUE(test::read_whole_file(output) == expected);
    }
  }
}

TEST_F(ProgramsEndToEnd, RipProgramExitCodes) {
  const std::string input =
      tools::write_sample({tools::SampleKind::BadgeBmp, "b.bmp", 0.5, 0.5}, folder_.file(""), 40);
  const CliRun usage = test::run_program(PELMO_RIP_PROGRAM, {}, folder_.file(""));
  EXPECT_EQ(usage.code, 1);
  EXPECT_NE(usage.out.find("Usage: pelmo_rip <input_image>"), std::string::npos);
  for (const char *ask : {"--help", "-h"}) {
    const CliRun help = test::run_program(PELMO_RIP_PROGRAM, {ask}, folder_.file(""));
    EXPECT_EQ(help.code, 0) << ask;
    EXPECT_EQ(help.out, usage.out) << ask;
  }
  EXPECT_FALSE(fs::exists(folder_.file("--help.prt")));

  const CliRun undecodable =
      test::run_program(PELMO_RIP_PROGRAM, {input, "\xff.prt"}, folder_.file(""));
  EXPECT_EQ(undecodable.code, 1);
  EXPECT_EQ(undecodable.err, "Invalid output path encoding.\n");

  folder_.write_file("taken.prt", "old");
  const CliRun taken = test::run_program(PELMO_RIP_PROGRAM, {input, "taken.prt"}, folder_.file(""));
  EXPECT_EQ(taken.code, 2);
  EXPECT_EQ(test::read_whole_file(folder_.file("taken.prt")), "old");

  // Refused input: a PDF whose inline image claims more pixels than a page may hold, which the
  // system renderer would work through for minutes.
  test::PdfWriter pdf;
  pdf.add_page("/MediaBox [0 0 72 72]",
               "q 72 0 0 72 0 0 cm BI /W 1000000 /H 1000000 /BPC 8 /CS /G ID \x01\x02 EI Q");
  ASSERT_TRUE(pdf.save(folder_.file("huge.pdf")));
  const CliRun huge =
      test::run_program(PELMO_RIP_PROGRAM, {"huge.pdf", "huge.prt"}, folder_.file(""));
  EXPECT_EQ(huge.code, 2);
  EXPECT_NE((huge.out + huge.err).find("refused '"), std::string::npos) << huge.out << huge.err;
  EXPECT_NE((huge.out + huge.err).find("claims 1000000 x 1000000 pixels"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.file("huge.prt")));
  // A render that outlasts the renderer's deadline (a tiny one for the test): a tiling pattern
  // whose cells stand 1/100 pt apart.
  test::PdfWriter slow;
  const int tile = slow.add_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                                   "/BBox [0 0 1 1] /XStep 0.01 /YStep 0.01 /Resources << >>",
                                   "0 0 1 1 re f");
  slow.add_page("/MediaBox [0 0 72 72] /Resources << /Pattern << /P1 " +
                    test::PdfWriter::ref(tile) + " >> >>",
                "/Pattern cs /P1 scn 0 0 72 72 re f");
  ASSERT_TRUE(slow.save(folder_.file("slow.pdf")));
  {
    const test::ScopedEnv limits("PELMO_RIP_PDF_WORKER_LIMITS", "4096:200");
    const CliRun late =
        test::run_program(PELMO_RIP_PROGRAM, {"slow.pdf", "slow.prt"}, folder_.file(""));
    EXPECT_EQ(late.code, 2);
    EXPECT_NE(
        (late.out + late.err).find("refused 'slow.pdf': the renderer took longer than 200 ms"),
        std::string::npos)
        << late.out << late.err;
    EXPECT_FALSE(fs::exists(folder_.file("slow.prt")));
  }

  test::write_mandatory_latch(home_);
  const CliRun blocked = test::run_program(PELMO_RIP_PROGRAM, {input, "new.prt"}, folder_.file(""));
  EXPECT_EQ(blocked.code, 4);
  EXPECT_NE(blocked.err.find("Pre-RIP guard blocked RIP: A mandatory update is required before "
                             "RIP. (mandatory_update_required)\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.file("new.prt")));
}

// A PNG of a header and no pixels: what it claims (a size, and a resolution when given),
// without the data.
std::string png_claiming(std::uint32_t width, std::uint32_t height,
                         std::uint32_t pixels_per_metre = 0) {
  const auto crc32 = [](const std::string &bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char c : bytes) {
      crc ^= static_cast<std::uint8_t>(c);
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
      }
    }
    return ~crc;
  };
  const auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string &type, const std::string &data) {
    return u32(static_cast<std::uint32_t>(data.size())) + type + data + u32(crc32(type + data));
  };
  const std::string header = u32(width) + u32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  const std::string resolution =
      pixels_per_metre == 0
          ? std::string()
          : chunk("pHYs", u32(pixels_per_metre) + u32(pixels_per_metre) + std::string(1, '\x01'));
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + resolution +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Artwork that cannot be ripped: each says what is wrong, once, in the program's own words.
TEST_F(ProgramsEndToEnd, UnusableArtworkIsRefusedWithOneClearMessage) {
  const std::string png =
      tools::write_sample({tools::SampleKind::PhotoPng, "p.png", 0.5, 0.5}, folder_.file(""), 40);
  const std::string whole = test::read_whole_file(png);
  struct Case {
    std::string name;
    std::string bytes;
    std::string said;     // once
    std::string not_said; // never
  };
  std::vector<Case> cases = {
      // It was an "unrecognised image format".
      {"empty.png", "", "the file is empty: ", "unrecognised"},
      // Libpng's "Read Error", twice.
      {"cut.png", whole.substr(0, whole.size() / 2),
       "PNG: the file ends before its image data (truncated)", "Read Error"},
      // Refused as needing 8 TB of disk.
      {"huge.png", png_claiming(200000, 200000),
       "the image is too large to print: 2083.33 x 2083.33 in (200000 x 200000 pixels; at most "
       "500 in across the roll and 10000 in along it)",
       "disk space"},
      // At 300 dpi: refused as "too large to print: 0.01 x 0.01 in".
      {"tiny.png", png_claiming(2, 2, 11811),
       "the image is too small to print: 0.0067 x 0.0067 in (2 x 2 pixels; at least 0.01 in "
       "across the roll and 0.01 in along it)",
       "too large"},
  };
  if (is_supported_image_file("x.pdf")) {
    // poppler's own lines ("poppler/error: Couldn't read xref table") on standard error.
    cases.push_back({"bad.pdf",
                     "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n4 0 obj\n"
                     "<< /Length 999 >>\nstream\n0 0 m 10 10 l S\ngarbage",
                     "the system PDF renderer could not open the document (", "poppler/"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    folder_.write_file(c.name, c.bytes);
    const CliRun run =
        test::run_program(PELMO_RIP_PROGRAM, {c.name, c.name + ".prt"}, folder_.file(""));
    const std::string all = run.out + run.err;
    EXPECT_EQ(run.code, 2) << all;
    EXPECT_EQ(count_of(all, c.said), 1u) << all;
    EXPECT_EQ(count_of(all, c.not_said), 0u) << all;
    EXPECT_FALSE(fs::exists(folder_.file(c.name + ".prt")));
  }
}

// Names, sizes and modification times of everything below a folder.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(const fs::path &dir) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                    entry.last_write_time()};
  }
  return files;
}

TEST_F(ProgramsEndToEnd, NestBenchRipsAFolderAndReportsItsTime) {
  for (const tools::SampleArt &sample : tools::sample_set(is_supported_image_file("x.pdf"))) {
    tools::write_sample(sample, folder_.file("art"), kArtDpi);
  }
  folder_.write_file("art/notes.txt", "not artwork");
  const auto before = snapshot(folder_.file("art"));

  const CliRun run =
      test::run_program(PELMO_NEST_BENCH_PROGRAM,
                        {folder_.file("art"), folder_.file("case/out"), "--qty", "3", "--head",
                         "i3200", "--mode", "720x1800_6pass", "--sheet-width", "8", "--max-length",
                         "12", "--gap", "0.25", "--no-icc", "--no-choke"},
                        folder_.file(""));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::size_t marker = run.out.find("bench_elapsed_s=");
  ASSERT_NE(marker, std::string::npos) << run.out;
  const double seconds = std::stod(run.out.substr(marker + 16));
  EXPECT_GT(seconds, 0.0);
  EXPECT_TRUE(std::isfinite(seconds));

  std::vector<std::string> sheets;
  for (const auto &entry : fs::directory_iterator(folder_.file("case/out"))) {
    sheets.push_back(entry.path().string());
  }
  ASSERT_GE(sheets.size(), 2u) << "15 copies do not fit one 8 x 12 inch sheet";
  for (const std::string &sheet : sheets) {
    EXPECT_EQ(fs::path(sheet).extension(), ".prt");
    const tools::DeviceFileInfo info = tools::read_device_file(sheet);
    EXPECT_NEAR(info.width / 720.0, 8.0, 0.05);
    EXPECT_LE(info.height / 1800.0, 12.0 + 0.01);
    EXPECT_GT(info.slot_stats[4].dot_share(), 0.0);
  }
  EXPECT_EQ(snapshot(folder_.file("art")), before) << "the input folder is only read";
}

TEST_F(ProgramsEndToEnd, NestBenchRefusesBadArgumentsAndAnOutputInsideItsInput) {
  tools::write_sample({tools::SampleKind::BadgeBmp, "b.bmp", 0.5, 0.5}, folder_.file("art"), 40);
  const auto before = snapshot(folder_.file("art"));
  const std::vector<std::string> good = {
      "--qty",         "1", "--head",       "i3200", "--mode", "720x1800_6pass",
      "--sheet-width", "8", "--max-length", "12",    "--gap",  "0.25"};
  const auto with = [&](std::vector<std::string> tail, const std::string &out = "out") {
    std::vector<std::string> args = {folder_.file("art"), folder_.file(out)};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const auto replaced = [&](const std::string &key, const std::string &value) {
    std::vector<std::string> tail = good;
    *(std::find(tail.begin(), tail.end(), key) + 1) = value;
    return tail;
  };
  const std::vector<std::vector<std::string>> bad = {
      {folder_.file("art")},
      with({"--qty", "1"}),
      with(replaced("--qty", "0")),
      with(replaced("--head", "i9999")),
      with(replaced("--mode", "no_such_mode")),
      with(replaced("--sheet-width", "wide")),
      with(replaced("--gap", "-1")),
  };
  // An unknown option exits 2 (ProgramUsage).
  for (const auto &args : bad) {
    const CliRun run = test::run_program(PELMO_NEST_BENCH_PROGRAM, args, folder_.file(""));
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("Usage: pelmo_nest_bench"), std::string::npos);
    EXPECT_EQ(run.out.find("bench_elapsed_s="), std::string::npos);
  }
  const CliRun inside =
      test::run_program(PELMO_NEST_BENCH_PROGRAM, with(good, "art/out"), folder_.file(""));
  EXPECT_EQ(inside.code, 2);
  std::filesystem::create_directories(folder_.file("empty"));
  std::vector<std::string> empty_input = with(good);
  empty_input[0] = folder_.file("empty");
  EXPECT_EQ(test::run_program(PELMO_NEST_BENCH_PROGRAM, empty_input, folder_.file("")).code, 2);
  EXPECT_EQ(snapshot(folder_.file("art")), before);
}

} // namespace
} // namespace pelmo
