/*
 * Tests sheet rip setup. This covers placing a sheet's content on the roll as a canvas and the
 * pixel and row arithmetic from source to device. It also covers strip and halo sizing, the print
 * mode of a rip, and the ink coverage and light mask planes for the white choke. The rest check
 * the full-buffer memory estimate and how StreamRipOptions are built from a job. Most tests build
 * options with make_stream_rip_options and then override fields, so each case starts from the same
 * job defaults, and failures are matched on their exact messages.
 */
#include "jobs/sheet_rip_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/device_choke.h"
#include "support/log_capture.h"

namespace pelmo {
namespace {

using ::testing::ThrowsMessage;

// A placement of the given position and size in inches on a dummy path; only its geometry matters
// to the canvas.
NestingLayout::Placement item(float x, float y, float w, float h) {
  NestingLayout::Placement p;
  p.path = "a.png";
  p.x_in = x;
  p.y_in = y;
  p.width_in = w;
  p.height_in = h;
  return p;
}

// Choke off, so the canvas gets no pad and placements move only by the placement mode; a roll of 0
// means no configured sheet width.
StreamRipOptions no_choke(float roll) {
  JobSettings job;
  job.white_choke_enabled = false;
  StreamRipOptions options = make_stream_rip_options(job);
  options.configured_sheet_width_in = roll;
  return options;
}

TEST(SheetCanvas, PlacesTheContentOnTheRollByMode) {
  SheetLayout sheet;
  sheet.placements = {item(1.0F, 2.0F, 4.0F, 3.0F), item(5.0F, 2.5F, 6.0F, 1.0F)}; // 10 wide
  sheet.used_length_in = 5.0F;
  struct Case {
    SheetPlacementMode mode;
    float roll;
    float dx;
  };
  // Margins left 0.25, right 0.5: printable 22.25 of 23.
  const Case cases[] = {
      {SheetPlacementMode::AlignCenter, 23.0F, 5.625F}, // x0 = 0.5 + (22.25 - 10) / 2
      {SheetPlacementMode::AlignLeft, 23.0F, 11.75F},   // x0 = 23 - 0.25 - 10
      {SheetPlacementMode::AlignRight, 23.0F, -0.5F},   // x0 = 0.5
      {SheetPlacementMode::AlignCenter, 9.0F, -0.75F},  // wider than printable: x0 = left
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    StreamRipOptions options = no_choke(c.roll);
    options.job.sheet_placement_mode = c.mode;
    options.job.sheet_margin_left_in = 0.25F;
    options.job.sheet_margin_right_in = 0.5F;
    options.job.sheet_margin_top_in = 0.125F;
    options.job.sheet_margin_bottom_in = 0.25F;
    const SheetCanvas canvas = build_sheet_canvas(sheet, options);
    // Every placement shifts by the same dx, so their layout relative to each other is kept.
    EXPECT_FLOAT_EQ(canvas.placements[0].x_in, 1.0F + c.dx);
    EXPECT_FLOAT_EQ(canvas.placements[1].x_in, 5.0F + c.dx);
    EXPECT_FLOAT_EQ(canvas.placements[0].y_in, 0.125F); // top margin
    // The canvas is at least the roll; it grows only when content reaches past it, up to the right
    // edge 11 + dx.
    EXPECT_FLOAT_EQ(canvas.width_in, std::max(c.roll, 11.0F + c.dx));
    // Moved up by 1.875: max(bottom 3.125 + 0.25 margin, used length 5 - 1.875).
    EXPECT_FLOAT_EQ(canvas.height_in, 3.375F);
    EXPECT_FALSE(canvas.empty);
  }
  // Without a roll the content stays where it is.
  const SheetCanvas free = build_sheet_canvas(sheet, no_choke(0.0F));
  EXPECT_FLOAT_EQ(free.placements[0].x_in, 1.0F);
  // 11 is the second item's right edge, 5 + 6, and the height is the sheet's used length.
  EXPECT_FLOAT_EQ(free.width_in, 11.0F);
  EXPECT_FLOAT_EQ(free.height_in, 5.0F);
}

TEST(SheetCanvas, ChokePadMovesEveryPlacementAndGrowsEverySide) {
  SheetLayout sheet;
  sheet.placements = {item(0.0F, 0.0F, 1.0F, 2.0F)};
  sheet.used_length_in = 2.0F;
  JobSettings job;
  job.white_choke_enabled = true;
  job.white_choke_amount_px_at_300dpi = 1.5F;
  job.white_choke_algorithm = WhiteChokeAlgorithm::production; // the pad does not depend on it
  const StreamRipOptions options = make_stream_rip_options(job);
  test::LogCapture log;
  const SheetCanvas canvas = build_sheet_canvas(sheet, options);
  const float pad = 2.0F / 300.0F; // radius 1.5 px: 2 steps
  EXPECT_FLOAT_EQ(canvas.pad_in, pad);
  EXPECT_FLOAT_EQ(canvas.placements[0].x_in, pad);
  EXPECT_FLOAT_EQ(canvas.placements[0].y_in, pad);
  // The pad is added on both sides, so each dimension grows by twice the pad.
  EXPECT_FLOAT_EQ(canvas.width_in, 1.0F + 2.0F * pad);
  EXPECT_FLOAT_EQ(canvas.height_in, 2.0F + 2.0F * pad);
  // The logged value is 2 / 300 printed with six significant digits.
  EXPECT_TRUE(log.contains("StreamRip: white choke canvas pad applied: 0.00666667 in"));
}

TEST(SheetCanvas, RefusesSizesThatAreNotFiniteOrNegative) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SheetLayout sheet;
  sheet.placements = {item(0.0F, 0.0F, 1.0F, 1.0F)};
  sheet.used_length_in = 1.0F;
  // A negative roll width is refused even though the placements themselves are valid.
  EXPECT_THAT(
      [&] { build_sheet_canvas(sheet, no_choke(-1.0F)); },
      ThrowsMessage<std::runtime_error>("StreamRip: invalid configured sheet width dimension"));
  SheetLayout bad = sheet;
  bad.placements[0].x_in = nan;
  EXPECT_THAT([&] { build_sheet_canvas(bad, no_choke(0.0F)); },
              ThrowsMessage<std::runtime_error>("StreamRip: invalid item x coordinate"));
  bad = sheet;
  bad.used_length_in = std::numeric_limits<float>::infinity();
  EXPECT_THAT([&] { build_sheet_canvas(bad, no_choke(0.0F)); },
              ThrowsMessage<std::runtime_error>("StreamRip: invalid sheet height dimension"));
  SheetLayout zero_wide = sheet;
  zero_wide.placements.push_back(item(2.0F, 0.0F, 0.0F, 1.0F));
  // A zero-width item is accepted; only non-finite or negative sizes throw.
  EXPECT_NO_THROW(build_sheet_canvas(zero_wide, no_choke(0.0F)));
  // A sheet without placements gives an empty canvas rather than an error.
  EXPECT_TRUE(build_sheet_canvas(SheetLayout{}, no_choke(0.0F)).empty);
  // 5e9 in at 300 dpi is 1.5e12 pixels, past the 32-bit limit, so the conversion throws with the
  // dimension's name in the message.
  EXPECT_THAT([] { sheet_source_pixels(5e9, 300, "sheet width"); },
              ThrowsMessage<std::runtime_error>(
                  "StreamRip: sheet width source pixels exceed uint32 limit"));
}

TEST(SheetRipSetup, PixelSizesAndRowMapping) {
  EXPECT_EQ(sheet_source_pixels(1.0 / 3.0, 300, "w"), 100u); // 99.99999 rounds up to 100 only once
  EXPECT_EQ(sheet_source_pixels(0.0, 300, "w"), 0u);
  // 300 dpi source to 720 x 1800: 100 x 50 px give 240 x 300 dots.
  EXPECT_EQ(sheet_device_pixels(100, 720, 300, "width"), 240u);
  EXPECT_EQ(sheet_device_pixels(50, 1800, 300, "height"), 300u);
  // Even zero source pixels map to one device dot.
  EXPECT_EQ(sheet_device_pixels(0, 720, 300, "width"), 1u);
  // Strips of any height tile the device rows exactly.
  for (const std::uint32_t strip : {1u, 7u, 64u}) {
    std::uint32_t rows = 0;
    for (std::uint32_t y = 0; y < 301; y += strip) {
      const std::uint32_t end = std::min(y + strip, 301u);
      rows += map_source_rows_to_device(end, 301, 300, 720) -
              map_source_rows_to_device(y, 301, 300, 720);
    }
    EXPECT_EQ(rows, sheet_device_pixels(301, 720, 300, "height"));
  }
  // A zero source height cannot be mapped and throws.
  EXPECT_THAT([] { map_source_rows_to_device(0, 0, 300, 720); },
              ThrowsMessage<std::runtime_error>("StreamRip: invalid source/device Y mapping"));
}

TEST(SheetRipSetup, StripHalo) {
  RipChokeSetup off;
  EXPECT_EQ(strip_halo_rows(300, 720, 1800, false, off), 0u); // integral scale
  EXPECT_EQ(strip_halo_rows(300, 720, 720, false, off), 3u);  // ceil(300 / 720) + 2
  // With the fourth argument true, the same non-integral scale needs a halo of only 1 row.
  EXPECT_EQ(strip_halo_rows(300, 720, 720, true, off), 1u);
  RipChokeSetup choke;
  choke.device_active = true;
  choke.amount_px_at_300dpi = 2.5F;
  choke.min_width_dots = 3;
  // a = ceil(15 + 1) = 16 device rows; three passes of (a + 3 + 4): ceil(69 / 6) + 1.
  EXPECT_EQ(strip_halo_rows(300, 720, 1800, false, choke), 13u);
  // The adaptive choke reads farther, for the middles of thin parts and the tips of wide white:
  // its halo covers every row a build reads, at each head's grid.
  choke.adaptive = true;
  choke.amount_px_at_300dpi = 1.5F;
  for (const auto &[y_dpi, min_width] :
       {std::pair{1800u, 3u}, {720u, 3u}, {720u, 8u}, {720u, 16u}}) {
    choke.min_width_dots = min_width;
    DeviceChokeSettings s;
    s.x_dpi = 720;
    s.y_dpi = y_dpi;
    s.amount_px_at_300dpi = 1.5F;
    s.rip_algorithm = RipAlgorithm::adaptive;
    s.min_width_dots = min_width;
    const std::uint64_t halo = strip_halo_rows(300, 720, y_dpi, false, choke);
    // Converted to device rows, the halo must cover the choke's own reach plus one source row's
    // worth of device rows.
    EXPECT_GE(halo * y_dpi / 300, device_choke_reach_rows(s) + y_dpi / 300)
        << y_dpi << " " << min_width;
    RipChokeSetup production = choke;
    production.adaptive = false;
    // It must also exceed the production choke's halo under otherwise identical settings.
    EXPECT_GT(halo, strip_halo_rows(300, 720, y_dpi, false, production));
  }
}

TEST(SheetRipSetup, StripRowsAndTheirHaloShrinkWithTheSheetWidthDownToTwoHalos) {
  struct Case {
    std::uint32_t requested, dev_w, y_dpi, halo, rows;
  };
  // Budget cases are derived from kStripDeviceDotBudget so they follow its value. At 1800 dpi,
  // each source row is 6 device rows. The strip plus two 10-row halos, times 6 x 23 x 720 dots,
  // must then fit the budget, and at 720 dpi the 2.4 device rows per source row count as 3.
  const std::uint64_t budget = kStripDeviceDotBudget;
  const Case cases[] = {
      {1024, 720, 1800, 10, 1024}, // narrow sheet: as requested
      // The strip and a halo above and below it hold the budget.
      {1024, 23 * 720, 1800, 10, static_cast<std::uint32_t>(budget / (6 * 23 * 720) - 20)},
      {1024, 23 * 720, 720, 10, static_cast<std::uint32_t>(budget / (3 * 23 * 720) - 20)}, // 2.4
      {1024, 23 * 720, 1800, 60, 120}, // two halos at least
      {1024, 200000, 1800, 30, 60},
      {1024, 200000, 1800, 2, 32},  // and 32 rows
      {16, 23 * 720, 1800, 10, 16}, // never above the request
  };
  for (const Case &c : cases) {
    EXPECT_EQ(streaming_strip_rows(c.requested, c.dev_w, 300, c.y_dpi, c.halo), c.rows)
        << c.dev_w << " dots at " << c.y_dpi;
  }
}

TEST(SheetRipSetup, PrintModeOfTheRip) {
  JobSettings job;
  // An explicit mode with an empty id and label: the rip names it legacy_explicit_xy and labels it
  // from x, y and passes.
  job.print_mode = PrintMode{"", "", 720, 1440, 8, 2};
  StreamRipOptions options = make_stream_rip_options(job);
  PrintMode mode = resolve_rip_print_mode(options);
  EXPECT_EQ(mode.id, "legacy_explicit_xy");
  EXPECT_EQ(mode.label, "720x1440 8PASS");
  EXPECT_EQ(mode.y_dpi, 1440u);

  // A mode from the head's catalogue keeps its own id, passes and dot bits.
  job.print_mode = *find_print_mode(PrintHead::i3200, "720x1200_4pass");
  mode = resolve_rip_print_mode(make_stream_rip_options(job));
  EXPECT_EQ(mode.id, "720x1200_4pass");
  EXPECT_EQ(mode.passes, 4u);
  EXPECT_EQ(mode.dot_bits, 2u);
}

TEST(SheetRipSetup, ChokeInputsOfAComposedRegion) {
  const std::vector<std::vector<std::uint8_t>> planes{
      {0, 10, 0, 255}, {0, 0, 200, 0}, {0, 30, 0, 0}, {0, 0, 0, 200}, {9, 9, 9, 9}};
  std::vector<std::uint8_t> out;
  // Coverage is the per-pixel maximum of the four colour planes; for example pixel 1 has C 10 and
  // Y 30, giving 30.
  build_ink_coverage(planes, 4, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 30, 200, 255}));
  // Pixels whose lightness is at least 85 get 255: the blank pixel and the lightly tinted one, but
  // not the ones carrying 200 magenta or 200 black.
  build_light_mask(planes, 4, 85.0F, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{255, 255, 0, 0}));
  // A NaN threshold marks no pixel as light.
  build_light_mask(planes, 4, std::numeric_limits<float>::quiet_NaN(), out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>(4, 0)));
  // A short colour plane: all zero, still one byte per pixel.
  const std::vector<std::vector<std::uint8_t>> short_planes{
      {1, 2}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
  build_ink_coverage(short_planes, 4, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>(4, 0)));
}

// The mask decides most pixels by a luminance cut; it must give the per-pixel lightness
// formula's bytes for any threshold, including those at the ends and between the formula's two
// pieces.
TEST(SheetRipSetup, LightMaskMatchesTheLightnessFormula) {
  const auto reference = [](std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t kb,
                            float threshold) -> std::uint8_t {
    // Clamping the threshold to 0 to 100 makes -5 mark every pixel light and 150 none, both of
    // which the sweep below checks.
    const float t = std::clamp(threshold, 0.0F, 100.0F);
    constexpr float k255 = 0.003921569F;
    const float k = 1.0F - static_cast<float>(kb) * k255;
    // Relative luminance with the Rec. 709 weights, taken from the complements of C, M and Y and
    // scaled by 1 - K; k255 is 1 / 255.
    float lum = (1.0F - static_cast<float>(m) * k255) * k * 0.7152F;
    lum += (1.0F - static_cast<float>(c) * k255) * k * 0.2126F;
    lum += (1.0F - static_cast<float>(y) * k255) * k * 0.0722F;
    // CIE L* from luminance: cube root above 0.008856 and the linear piece below it, where
    // 0.13793103 is 16 / 116.
    const float f = lum > 0.008856F ? std::cbrt(lum) : lum * 7.787F + 0.13793103F;
    const float l = std::clamp(f * 116.0F - 16.0F, 0.0F, 100.0F);
    return l >= t ? 255 : 0;
  };
  std::vector<std::vector<std::uint8_t>> planes(4);
  // Every K level against C, M and Y in steps of 15, which is 18 values each: 256 x 18^3 =
  // 1,492,992 pixels.
  for (int k = 0; k < 256; ++k) {
    for (int c = 0; c < 256; c += 15) {
      for (int m = 0; m < 256; m += 15) {
        for (int y = 0; y < 256; y += 15) {
          const int v[4] = {c, m, y, k};
          for (int p = 0; p < 4; ++p) {
            planes[p].push_back(static_cast<std::uint8_t>(v[p]));
          }
        }
      }
    }
  }
  const std::size_t n = planes[0].size() - 3; // not a whole number of blocks
  std::vector<std::uint8_t> out;
  // Thread counts that split the pixels differently must not change a byte.
  std::vector<std::uint8_t> ink_one;
  std::vector<std::uint8_t> ink_three;
  build_ink_coverage(planes, n, ink_one, 1);
  build_ink_coverage(planes, n, ink_three, 3);
  EXPECT_EQ(ink_three, ink_one);
  std::size_t threads = 1;
  for (const float threshold :
       {-5.0F, 0.0F, 1e-3F, 0.5F, 8.0F, 8.001F, 30.0F, 84.9F, 85.0F, 99.99F, 100.0F, 150.0F}) {
    // Threads cycle 2, 3, 1, 2 across thresholds, so each thread count meets several thresholds.
    threads = threads % 3 + 1;
    build_light_mask(planes, n, threshold, out, threads);
    ASSERT_EQ(out.size(), n);
    std::size_t wrong = 0;
    std::size_t lit = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t want =
          reference(planes[0][i], planes[1][i], planes[2][i], planes[3][i], threshold);
      wrong += out[i] != want ? 1 : 0;
      lit += want != 0 ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0U) << "threshold " << threshold << ", " << lit << " of " << n << " light";
  }
}

TEST(SheetRipSetup, FullBufferMemoryCap) {
  // 6000 x 60000 at 600 dpi to 360 x 360, choke off, serial, smooth.
  FullBufferEstimateInput in{6000, 60000, 3600, 36000, false, false, false, false, false};
  // The estimate in bytes; 3672014400 / 2^20 is 3501.91 MiB, above the 2048 MiB cap, so the check
  // throws naming both figures.
  EXPECT_EQ(full_buffer_memory_estimate(in), 3672014400ULL);
  EXPECT_THAT([&] { check_full_buffer_memory(in); },
              ThrowsMessage<std::runtime_error>("StreamRip full-buffer memory cap exceeded: "
                                                "estimate 3501.91 MiB > cap 2048 MiB"));
  in = {600, 600, 360, 360, true, true, true, false, true};
  // 600^2 x 8 + 360^2 x 5 + 4 x (600 x 360 x 4 + 360^2 x 5 + 360 x 5)
  EXPECT_EQ(full_buffer_memory_estimate(in),
            2880000ULL + 648000ULL + 4ULL * (864000 + 648000 + 1800));
  EXPECT_NO_THROW(check_full_buffer_memory(in));
  in = {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, false, false, false, false, false};
  EXPECT_THAT(
      [&] { full_buffer_memory_estimate(in); },
      ThrowsMessage<std::runtime_error>("StreamRip: full-buffer source buffer size overflow"));
}

TEST(StreamRipOptions, BuiltFromTheJob) {
  JobSettings job;
  job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  job.white_choke_adaptive_min_width_dots = 40;
  // A NaN threshold and a min width of 40 go in. The options hold the clamped 85 and 16 while
  // o.job keeps the raw values.
  job.white_choke_adaptive_lightness_threshold = std::numeric_limits<float>::quiet_NaN();
  job.print_mode = *find_print_mode(PrintHead::i3200, "360x1200_2pass");
  const StreamRipOptions o = make_stream_rip_options(job);
  // Source dpi 300, strip height 1024 and no roll width are the defaults the options take.
  EXPECT_EQ(o.source_dpi, 300u);
  EXPECT_EQ(o.strip_height_px, 1024u);
  EXPECT_EQ(o.configured_sheet_width_in, 0.0F);
  EXPECT_TRUE(o.adaptive_choke);
  EXPECT_EQ(o.adaptive_min_width_dots, 16u);
  EXPECT_EQ(o.lightness_threshold, 85.0F);
  // The legacy x, y and passes fields copy the selected 360x1200_2pass mode.
  EXPECT_EQ((std::array{o.legacy_x_dpi, o.legacy_y_dpi, o.legacy_passes}),
            (std::array{360u, 1200u, 2u}));
  // The job itself is copied unclamped (its NaN threshold compares unequal to itself).
  EXPECT_EQ(o.job.print_mode, job.print_mode);
  EXPECT_EQ(o.job.white_choke_adaptive_min_width_dots, 40);
}

} // namespace
} // namespace pelmo
