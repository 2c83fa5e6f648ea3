/*
 * Checks RipEngine against its contract. The constructor must normalise the curves and the choke
 * parameters. Bad parameters and bad strip arguments must be refused with set messages. Curve
 * values must reach the screen clamped on every resampling and choke path, and colour must spread
 * while white is pulled back. The larger tests rip a composed Sheet through rip_in_strips: for
 * each strip it builds a DeviceChokeContext from the same source rows plus a halo, then calls
 * process_strip per channel and stitches the kept device rows. Each result must equal a
 * whole-sheet rip byte for byte, whatever the row thread count, strip height, strip position or
 * packed output.
 */
#include "engine/rip_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "choke_fixture.h"
#include "engine/drop_map_fixture.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace pelmo {
namespace {

using Plane = std::vector<std::uint8_t>;

// Device grid equal to the source grid: each dot is one source pixel through the curve.
RipEngineParams same_grid_params() {
  RipEngineParams p = test::small_engine_params();
  p.x_dpi = 300;
  p.y_dpi = 300;
  return p;
}

// A 256-entry curve whose entry i is i, so a byte passes through unchanged; the normalised curves
// are compared against it.
std::vector<float> identity() {
  std::vector<float> c(256);
  std::iota(c.begin(), c.end(), 0.0f);
  return c;
}

// Returns the what() text of any std::exception that f throws, or the sentinel text if f returns
// normally, so a test compares messages with EXPECT_EQ and a missing throw shows as a mismatch.
std::string thrown_message(const std::function<void()> &f) {
  try {
    f();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "nothing thrown";
}

TEST(RipEngine, NormalisesTheChannelCurves) {
  RipEngineParams p = test::small_engine_params();
  const RipEngine defaults(p);
  // The fixture's defaults give five curves: channel 0 ends at 220, channel 3 at 150, and channel
  // 4, the white plane in these tests, is the identity.
  ASSERT_EQ(defaults.params().linear_lut.size(), 5u);
  EXPECT_FLOAT_EQ(defaults.params().linear_lut[0][255], 220.0f);
  EXPECT_FLOAT_EQ(defaults.params().linear_lut[3][255], 150.0f);
  EXPECT_EQ(defaults.params().linear_lut[4], identity());

  // Out-of-range and non-finite entries: 300 clamps to 255 and -4 to 0, while NaN and positive
  // infinity both become 0 rather than the top value.
  std::vector<float> odd = identity();
  odd[10] = 300.0f;
  odd[11] = -4.0f;
  odd[12] = std::nanf("");
  odd[13] = std::numeric_limits<float>::infinity();
  // Only two curves are given, and the second is one entry short: it is replaced by the identity
  // with a logged message, and the missing channels are filled with the identity.
  p.linear_lut = {odd, std::vector<float>(255, 9.0f)};
  // Collects the engine's log so the replacement message can be looked for.
  test::LogCapture log;
  const RipEngine fixed(p);
  const auto &c = fixed.params().linear_lut;
  EXPECT_EQ(c[0][10], 255.0f);
  EXPECT_EQ(c[0][11], 0.0f);
  EXPECT_EQ(c[0][12], 0.0f);
  EXPECT_EQ(c[0][13], 0.0f);
  EXPECT_EQ(c[1], identity());
  EXPECT_TRUE(log.contains(
      "RipEngine: linear_lut channel 1 has 255 values; replacing with identity 256-entry LUT"));
  EXPECT_EQ(c[2], identity()); // appended up to the channel count
}

TEST(RipEngine, HoldsChokeParametersToTheirRanges) {
  RipEngineParams p = test::small_engine_params();
  // An infinite amount, a minimum width of 400 and a NaN threshold fall back to 0, 16 and 85
  // respectively.
  p.white_choke_amount_px_at_300dpi = std::numeric_limits<float>::infinity();
  p.min_width_dots = 400;
  p.lightness_threshold = std::nanf("");
  const RipEngine inf(p);
  EXPECT_EQ(inf.params().white_choke_amount_px_at_300dpi, 0.0f);
  EXPECT_EQ(inf.params().min_width_dots, 16u);
  EXPECT_EQ(inf.params().lightness_threshold, 85.0f);
  // An amount of 40 is cut to 2.5 and a width of 0 is raised to 1, so the kept ranges are [0, 2.5]
  // for the amount and [1, 16] for the width.
  p.white_choke_amount_px_at_300dpi = 40.0f;
  p.min_width_dots = 0;
  const RipEngine big(p);
  EXPECT_EQ(big.params().white_choke_amount_px_at_300dpi, 2.5f);
  EXPECT_EQ(big.params().min_width_dots, 1u);
}

TEST(RipEngine, RefusesInvalidParametersAndStrips) {
  RipEngineParams p = test::small_engine_params();
  p.src_dpi = 0;
  EXPECT_EQ(thrown_message([&] { RipEngine e(p); }), "RipEngine: src_dpi/x_dpi/y_dpi must be > 0");
  p = test::small_engine_params();
  p.n_channels = 0;
  EXPECT_EQ(thrown_message([&] { RipEngine e(p); }), "RipEngine: n_channels must be > 0");

  RipEngine engine(test::small_engine_params());
  // A 10 x 4 source with every byte 100; each case hands over only its first `bytes` bytes.
  const Plane src(10 * 4, 100);
  struct Case {
    std::size_t bytes;
    std::uint32_t rows;
    std::uint32_t row_off;
    std::uint32_t total;
    std::int32_t channel;
    const char *message;
    ScreenedRows screened{};
  };
  // In order: an empty buffer, one byte short of 10 x 4, zero total rows, channels 5 and -1
  // against five channels, an offset equal to the total, offset plus rows past the total (5 + 4 >
  // 8), and screened rows starting past the strip.
  const Case cases[] = {
      {0, 4, 0, 4, 0, "RipEngine::process_strip: invalid source strip"},
      {39, 4, 0, 4, 0, "RipEngine::process_strip: invalid source strip"},
      {40, 4, 0, 0, 0, "RipEngine::process_strip: invalid source strip"},
      {40, 4, 0, 4, 5, "RipEngine::process_strip: channel out of range"},
      {40, 4, 0, 4, -1, "RipEngine::process_strip: channel out of range"},
      {40, 4, 8, 8, 0, "RipEngine::process_strip: strip source bounds are invalid"},
      {40, 4, 5, 8, 0, "RipEngine::process_strip: strip source bounds are invalid"},
      // 4 source rows are 24 device rows.
      {40, 4, 0, 4, 0, "RipEngine::process_strip: screened rows lie outside the strip", {25, 0}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(thrown_message([&] {
                engine.process_strip(std::span(src).first(c.bytes), 10, c.rows, c.row_off, c.total,
                                     c.channel, {}, nullptr, nullptr, c.screened);
              }),
              c.message);
  }
  // The last strip of an 8-row sheet is accepted: 10 columns widen to 24 dots and 4 rows deepen to
  // 24 device rows.
  const DropMap last = engine.process_strip(src, 10, 4, 4, 8, 0, {}, nullptr, nullptr);
  EXPECT_EQ(last.width, 24u);
  EXPECT_EQ(last.height, 24u);
  // Screened rows run at most to the strip's end.
  EXPECT_EQ(engine.process_strip(src, 10, 4, 4, 8, 0, {}, nullptr, nullptr, {20, 9}).height, 4u);
  // process checks the channel against the same five channels, and it refuses an empty buffer.
  EXPECT_EQ(thrown_message([&] { engine.process(src, 10, 4, 7, {}, nullptr, nullptr); }),
            "RipEngine::process: channel out of range");
  EXPECT_EQ(thrown_message([&] { engine.process({}, 10, 4, 0, {}, nullptr, nullptr); }),
            "RipEngine::process: invalid source buffer");
}

// Curve entries that are not finite or out of range go through every path of the engine and
// still reach the screen as valid levels: non-finite as no ink, the rest clamped.
TEST(RipEngine, CurveValuesOutsideTheRangeReachTheScreenClamped) {
  test::LogCapture quiet;
  std::vector<float> curve = identity();
  curve[0] = std::nanf("");
  curve[1] = std::numeric_limits<float>::infinity();
  curve[2] = -std::numeric_limits<float>::infinity();
  curve[3] = 1e30f;
  curve[4] = -1e30f;
  curve[5] = 300.0f;
  curve[6] = 170.0f;
  // Levels for the source values 0 to 6 through this curve: NaN and both infinities give 0, 1e30
  // and 300 clamp to level 3, -1e30 gives 0, and 170 gives level 2.
  const std::uint8_t expected[7] = {0, 0, 0, 3, 0, 3, 2};

  // 21 is a multiple of 7, so every row repeats the same 0 to 6 pattern.
  const std::uint32_t w = 21;
  const std::uint32_t h = 5;
  Plane src(std::size_t{w} * h);
  for (std::size_t i = 0; i < src.size(); ++i) {
    src[i] = static_cast<std::uint8_t>(i % 7);
  }
  // One all-255 plane serves as ink, supplied white and light alike.
  const Plane all(src.size(), 255);

  struct Path {
    const char *name;
    std::int32_t channel;
    ResamplingMode mode;
    bool choke;
    RipAlgorithm algorithm;
  };
  // Colour on both resampling modes, colour with choke on channel 1 in both modes, and white on
  // channel 4 with the adaptive algorithm.
  const Path paths[] = {
      {"colour smooth", 0, ResamplingMode::smooth, false, RipAlgorithm::production},
      {"colour hard", 0, ResamplingMode::hard, false, RipAlgorithm::production},
      {"colour spread", 1, ResamplingMode::smooth, true, RipAlgorithm::production},
      {"colour spread hard", 1, ResamplingMode::hard, true, RipAlgorithm::production},
      {"white nearest", 4, ResamplingMode::hard, true, RipAlgorithm::adaptive},
      {"white smooth adaptive", 4, ResamplingMode::smooth, true, RipAlgorithm::adaptive},
  };
  for (const auto &path : paths) {
    // On the same grid each source pixel is one dot, so the map can be compared dot for dot with
    // `expected`.
    RipEngineParams p = same_grid_params();
    p.linear_lut.assign(5, curve);
    p.color_resampling_mode = path.mode;
    p.white_resampling_mode = path.mode;
    p.white_choke_enabled = path.choke;
    p.white_choke_amount_px_at_300dpi = 2.0f;
    p.white_choke_strategy = WhiteChokeStrategy::production;
    p.rip_algorithm = path.algorithm;
    p.protect_light = true;
    RipEngine engine(p);
    // Every dot inked and light: the choke stages run but change no value.
    const DeviceChokeContext ctx = engine.build_device_choke(all, w, h, 0, h, {}, all, all);
    // The strip entry point and the whole-buffer entry point must both give the table's levels.
    for (const bool whole : {false, true}) {
      const DropMap map =
          whole ? engine.process(src, w, h, path.channel, all, &ctx, nullptr)
                : engine.process_strip(src, w, h, 0, h, path.channel, all, &ctx, nullptr);
      ASSERT_EQ(map.data.size(), src.size()) << path.name;
      for (std::size_t i = 0; i < src.size(); ++i) {
        ASSERT_EQ(map.data[i], expected[src[i]]) << path.name << " dot " << i;
      }
    }
  }
}

TEST(RipEngine, HardWhiteIsNearestSampledAndNeverSpread) {
  const std::uint32_t w = 40;
  const std::uint32_t h = 6;
  Plane src(std::size_t{w} * h);
  for (std::size_t i = 0; i < src.size(); ++i) {
    src[i] = (i % 2 == 0) ? 255 : 0; // alternating columns
  }
  RipEngineParams p = test::small_engine_params();
  RipEngine plain(p);
  p.white_choke_enabled = true;
  p.white_choke_amount_px_at_300dpi = 2.0f;
  p.white_choke_strategy = WhiteChokeStrategy::production;
  RipEngine choked(p);
  // The choked engine gets an all-zero ink plane.
  const Plane ink(src.size(), 0);
  const DropMap a = plain.process_strip(src, w, h, 0, h, 4, {}, nullptr, nullptr);
  const DropMap b = choked.process_strip(src, w, h, 0, h, 4, ink, nullptr, nullptr);
  // With the choke on, white on channel 4 gives the same map as without, so this path does no
  // spreading.
  EXPECT_EQ(a.data, b.data);
  // Area sampling of alternating columns would give middle levels; nearest gives 0 or 3 only.
  EXPECT_TRUE(std::all_of(a.data.begin(), a.data.end(), [](auto v) { return v == 0 || v == 3; }));
  EXPECT_NE(std::count(a.data.begin(), a.data.end(), 3), 0);
}

TEST(RipEngine, ChokeNeedsAnAmountAnInkPlaneAndAContextOfTheStripSize) {
  const std::uint32_t w = 30;
  const std::uint32_t h = 12;
  const Plane src = test::blob_plane(w, h, 5, 7);
  RipEngineParams p = test::small_engine_params();
  RipEngine standard(p);
  // The reference map is one ripped with no choke.
  const DropMap expected = standard.process_strip(src, w, h, 0, h, 0, src, nullptr, nullptr);

  p.white_choke_enabled = true;
  p.white_choke_strategy = WhiteChokeStrategy::production;
  // With the choke enabled but an amount of 0, the map stays the reference.
  p.white_choke_amount_px_at_300dpi = 0.0f;
  RipEngine no_amount(p);
  EXPECT_EQ(no_amount.process_strip(src, w, h, 0, h, 0, src, nullptr, nullptr).data, expected.data);

  p.white_choke_amount_px_at_300dpi = 2.0f;
  RipEngine choked(p);
  // An empty ink plane leaves the choke without effect.
  EXPECT_EQ(choked.process_strip(src, w, h, 0, h, 0, {}, nullptr, nullptr).data, expected.data);
  // A context built for h - 1 rows does not fit the 12-row strip and is ignored.
  const DeviceChokeContext other = choked.build_device_choke(src, w, h - 1, 0, h, {}, {}, {});
  EXPECT_EQ(choked.process_strip(src, w, h, 0, h, 0, src, &other, nullptr).data, expected.data);
  // The same choke with a fitting context (or none) does change the map.
  EXPECT_NE(choked.process_strip(src, w, h, 0, h, 0, src, nullptr, nullptr).data, expected.data);
}

TEST(RipEngine, ColourSpreadsFromTheInkEdgeAndWhiteIsPulledBack) {
  test::LogCapture quiet;
  const std::uint32_t w = 20;
  const std::uint32_t h = 9;
  // A level-2 block in columns 5 to 9 on every row.
  Plane ink(std::size_t{w} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 5; x < 10; ++x) {
      ink[std::size_t{y} * w + x] = 170; // exactly level 2 through the identity curve
    }
  }
  RipEngineParams p = same_grid_params();
  p.linear_lut.assign(5, identity());
  p.white_choke_enabled = true;
  p.white_choke_amount_px_at_300dpi = 2.0f;
  p.white_choke_strategy = WhiteChokeStrategy::production;
  RipEngine engine(p);
  const DropMap map = engine.process_strip(ink, w, h, 0, h, 2, ink, nullptr, nullptr);
  // With an amount of 2 on the same grid, the block grows two dots on each side, from columns 5..9
  // to 3..11.
  const std::uint8_t row[w] = {0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  for (std::uint32_t y = 0; y < h; ++y) {
    EXPECT_EQ(Plane(row, row + w), Plane(map.data.begin() + y * w, map.data.begin() + (y + 1) * w))
        << "row " << y;
  }
  // A whole-buffer rip of the same plane gives the same map as the strip.
  EXPECT_EQ(engine.process(ink, w, h, 2, ink, nullptr, nullptr).data, map.data);

  // Adaptive white: a white area 12 columns wide keeps its white only two dots inside its edge.
  p.rip_algorithm = RipAlgorithm::adaptive;
  p.protect_light = false;
  p.white_resampling_mode = ResamplingMode::smooth;
  RipEngine adaptive(p);
  // Supplied white covers columns 4 to 15, 12 columns wide.
  Plane white(std::size_t{w} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 4; x < 16; ++x) {
      white[std::size_t{y} * w + x] = 255;
    }
  }
  const Plane none(white.size(), 0);
  // The context has no ink and the white plane as supplied white; this context drives the
  // pull-back.
  const DeviceChokeContext ctx = adaptive.build_device_choke(none, w, h, 0, h, {}, white, {});
  const DropMap pulled = adaptive.process_strip(white, w, h, 0, h, 4, {}, &ctx, nullptr);
  // White now runs over columns 6 to 13: two dots are taken from each side of 4..15.
  const std::uint8_t middle[w] = {0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0};
  // Only row 4 is compared, a middle row of the 9.
  EXPECT_TRUE(std::equal(middle, middle + w, pulled.data.begin() + 4 * w));
  p.white_resampling_mode = ResamplingMode::hard;
  RipEngine nearest(p);
  // On the same grid, nearest sampling gives the pulled-back map unchanged.
  EXPECT_EQ(nearest.process_strip(white, w, h, 0, h, 4, {}, &ctx, nullptr).data, pulled.data);
}

// A composed test sheet at the default 720 x 1800 grid: five planes, supplied white and the
// ink-coverage plane.
struct Sheet {
  // Every plane is w * h bytes, row-major.
  std::uint32_t w = 48;
  std::uint32_t h = 40;
  std::vector<Plane> planes;
  Plane coverage;
  Plane ink;
  Plane light;
  Sheet() {
    for (std::uint32_t c = 0; c < 5; ++c) {
      // Blob planes with seeds 100 to 104, one per channel.
      planes.push_back(test::blob_plane(w, h, 8, 100 + c));
    }
    // Sparse random dots, about 4% of pixels, are merged into white by max so it also holds
    // isolated thin white.
    const Plane dots = test::random_plane(std::size_t{w} * h, 0.04, 200);
    for (std::size_t i = 0; i < dots.size(); ++i) {
      planes[4][i] = std::max(planes[4][i], dots[i]); // thin white too
    }
    coverage = test::blob_plane(w, h, 2, 300);
    light = test::random_plane(std::size_t{w} * h, 0.2, 400);
    ink.resize(std::size_t{w} * h);
    for (std::size_t i = 0; i < ink.size(); ++i) {
      // Ink is the per-pixel maximum of the four colour planes.
      ink[i] = std::max({planes[0][i], planes[1][i], planes[2][i], planes[3][i]});
    }
  }
  // The thin art of the choke tests at `px` and a few widths more, stacked down a column: cyan
  // where it is drawn, white under it, and supplied white over one of them.
  Sheet(double px, bool anti_aliased) {
    std::vector<test::ThinArt> arts;
    for (const double width : {px}) {
      for (const test::ThinArt &art : test::thin_arts(width)) {
        arts.push_back(art);
      }
    }
    w = 0;
    h = 0;
    // Arts stack down the sheet, so the width is the widest art and the height is the sum of their
    // sizes.
    for (const test::ThinArt &art : arts) {
      w = std::max(w, art.n);
      h += art.n;
    }
    planes.assign(5, Plane(std::size_t{w} * h, 0));
    coverage.assign(std::size_t{w} * h, 0);
    light.assign(std::size_t{w} * h, 0);
    std::uint32_t top = 0;
    for (std::size_t k = 0; k < arts.size(); ++k) {
      const Plane art = arts[k].plane(anti_aliased);
      for (std::uint32_t y = 0; y < arts[k].n; ++y) {
        for (std::uint32_t x = 0; x < arts[k].n; ++x) {
          const std::uint8_t v = art[std::size_t{y} * arts[k].n + x];
          const std::size_t i = std::size_t{top + y} * w + x;
          // Arts cycle through the colour channels by k % 4; white copies every art, and coverage
          // holds only the fourth art (k == 3).
          planes[k % 4][i] = v;
          planes[4][i] = v;
          coverage[i] = k == 3 ? v : 0;
        }
      }
      top += arts[k].n;
    }
    ink.resize(std::size_t{w} * h);
    for (std::size_t i = 0; i < ink.size(); ++i) {
      ink[i] = std::max({planes[0][i], planes[1][i], planes[2][i], planes[3][i]});
    }
  }
  // Cuts a strip-sized view of rows first to first + count from any plane of this sheet's width.
  std::span<const std::uint8_t> rows_of(const Plane &p, std::uint32_t first,
                                        std::uint32_t count) const {
    return std::span(p).subspan(std::size_t{first} * w, std::size_t{count} * w);
  }
};

// The five drop maps of the sheet ripped in strips of `strip_rows` (the first `first_rows`, when
// given) with `halo` rows either side, the halo cut away again (or never screened, with
// `screen_kept`), stacked top to bottom.
std::vector<Plane> rip_in_strips(RipEngine &engine, const Sheet &s, std::uint32_t strip_rows,
                                 std::uint32_t halo, std::uint32_t first_rows = 0,
                                 std::uint32_t y_dpi = 1800, bool screen_kept = false) {
  std::vector<Plane> out(5);
  // At 1800 dpi sy is 300 / 1800 = 1/6, which matches the six device rows per source row seen
  // above.
  const float sy = 300.0f / static_cast<float>(y_dpi);
  // Scratch is reused across all strips and channels, so leftovers from one call must not change
  // the next.
  RipEngine::ProcessScratch scratch;
  for (std::uint32_t y = 0; y < s.h;) {
    // The first strip may take first_rows, and the last is cut to the rows that remain.
    const std::uint32_t rows =
        std::min(y == 0 && first_rows > 0 ? first_rows : strip_rows, s.h - y);
    // The halo is clamped at both sheet edges: with y = 7, 7 rows and a halo of 3, the composed
    // rows are 4 to 16 (c1 = min(17, 40)).
    const std::uint32_t c0 = y - std::min(halo, y);
    const std::uint32_t c1 = std::min(y + rows + halo, s.h);
    // The context is built from exactly the composed rows, with c0 as the offset, so it fits the
    // strip; a context of another size would be ignored.
    const DeviceChokeContext ctx = engine.build_device_choke(
        s.rows_of(s.ink, c0, c1 - c0), s.w, c1 - c0, c0, s.h, s.rows_of(s.coverage, c0, c1 - c0),
        s.rows_of(s.planes[4], c0, c1 - c0), s.rows_of(s.light, c0, c1 - c0));
    // kept.first - composed.first is the number of device rows the top halo produced.
    const StripDeviceRows composed = strip_device_rows(c0, c1 - c0, s.h, sy);
    const StripDeviceRows kept = strip_device_rows(y, rows, s.h, sy);
    // With screen_kept only the kept rows are screened, counted from the composed strip's first
    // device row; otherwise the whole strip is screened.
    const ScreenedRows screened =
        screen_kept ? ScreenedRows{kept.first - composed.first, kept.count} : ScreenedRows{};
    for (std::int32_t c = 0; c < 5; ++c) {
      const DropMap map = engine.process_strip(
          s.rows_of(s.planes[static_cast<std::size_t>(c)], c0, c1 - c0), s.w, c1 - c0, c0, s.h, c,
          c < 4 ? s.rows_of(s.ink, c0, c1 - c0) : std::span<const std::uint8_t>{}, &ctx, &scratch,
          screened);
      // With screen_kept the map holds only the kept rows.
      EXPECT_EQ(map.height, screen_kept ? kept.count : composed.count);
      // When the whole strip was screened, the halo's device rows at the top are skipped.
      const std::size_t skip =
          screen_kept ? 0 : std::size_t{kept.first - composed.first} * map.width;
      out[static_cast<std::size_t>(c)].insert(
          out[static_cast<std::size_t>(c)].end(),
          map.data.begin() + static_cast<std::ptrdiff_t>(skip),
          map.data.begin() +
              static_cast<std::ptrdiff_t>(skip + std::size_t{kept.count} * map.width));
    }
    y += rows;
  }
  return out;
}

RipEngineParams sheet_params(RipAlgorithm algorithm, ResamplingMode mode) {
  RipEngineParams p = test::small_engine_params();
  p.white_choke_enabled = true;
  // 2.5 is the largest amount the engine keeps.
  p.white_choke_amount_px_at_300dpi = 2.5f;
  p.white_choke_strategy = WhiteChokeStrategy::production;
  p.rip_algorithm = algorithm;
  p.color_resampling_mode = mode;
  p.white_resampling_mode = mode;
  return p;
}

// A context that knows no dot took a seed's value is ripped row by row; the result must be the
// one the general seeded path gives for the same context.
TEST(RipEngine, UnseededContextRipsAsTheSeededPath) {
  test::LogCapture quiet;
  const Sheet s;
  // White is everywhere here, so the builder finds nothing to spread.
  const Plane wide(s.ink.size(), 255); // white everywhere: no thin white, so nothing spreads
  for (const ResamplingMode mode : {ResamplingMode::smooth, ResamplingMode::hard}) {
    RipEngine engine(sheet_params(RipAlgorithm::adaptive, mode));
    const DeviceChokeContext ctx =
        engine.build_device_choke(s.ink, s.w, s.h, 0, s.h, s.coverage, wide, s.light);
    ASSERT_FALSE(ctx.colour_spread);
    // A copy of the context forced onto the general path with an empty seed list.
    DeviceChokeContext general = ctx;
    general.colour_spread = true;
    // height + 1 offsets that are all zero leave every row's range of seeds empty.
    general.seed_row_start.assign(std::size_t{ctx.height} + 1, 0); // no reached dot to list
    for (std::int32_t c = 0; c < 5; ++c) {
      const auto plane = std::span<const std::uint8_t>(s.planes[static_cast<std::size_t>(c)]);
      // White gets an empty ink span, as in rip_in_strips.
      const std::span<const std::uint8_t> ink =
          c < 4 ? std::span(s.ink) : std::span(s.ink).first(0);
      EXPECT_EQ(engine.process_strip(plane, s.w, s.h, 0, s.h, c, ink, &ctx, nullptr).data,
                engine.process_strip(plane, s.w, s.h, 0, s.h, c, ink, &general, nullptr).data)
          << "channel " << c;
    }
  }
}

TEST(RipEngine, SameBytesForAnyRowThreadCount) {
  const Sheet sheet;
  // ScopedEnv sets the variable for its own scope; this one forces the row-parallel code on.
  test::ScopedEnv parallel("PELMO_RIP_PARALLEL_ROWS", "force");
  for (const auto algorithm : {RipAlgorithm::production, RipAlgorithm::adaptive}) {
    for (const auto mode : {ResamplingMode::smooth, ResamplingMode::hard}) {
      RipEngine engine(sheet_params(algorithm, mode));
      std::vector<Plane> one;
      {
        // The inner scope ends the one-thread setting before the eight-thread one is set.
        test::ScopedEnv threads("PELMO_RIP_ROW_THREADS", "1");
        // The whole sheet in one strip with no halo.
        one = rip_in_strips(engine, sheet, sheet.h, 0);
      }
      test::ScopedEnv threads("PELMO_RIP_ROW_THREADS", "8");
      EXPECT_EQ(rip_in_strips(engine, sheet, sheet.h, 0), one)
          << rip_algorithm_name(algorithm) << " " << static_cast<int>(mode);
    }
  }
}

// The halo is the one the jobs layer composes around its strips.
std::uint32_t jobs_halo(const RipEngineParams &p) {
  DeviceChokeSettings s;
  s.src_dpi = p.src_dpi;
  s.x_dpi = p.x_dpi;
  s.y_dpi = p.y_dpi;
  s.amount_px_at_300dpi = p.white_choke_amount_px_at_300dpi;
  s.rip_algorithm = p.rip_algorithm;
  s.min_width_dots = p.min_width_dots;
  s.protect_light = p.protect_light;
  // The flag is true only when both colour and white use hard resampling.
  return strip_halo_source_rows(p.src_dpi, p.y_dpi,
                                p.color_resampling_mode == ResamplingMode::hard &&
                                    p.white_resampling_mode == ResamplingMode::hard,
                                &s);
}

TEST(RipEngine, SameBytesForAnyStripHeight) {
  const Sheet sheet;
  for (const auto algorithm : {RipAlgorithm::production, RipAlgorithm::adaptive}) {
    for (const auto mode : {ResamplingMode::smooth, ResamplingMode::hard}) {
      const RipEngineParams p = sheet_params(algorithm, mode);
      RipEngine engine(p);
      const auto whole = rip_in_strips(engine, sheet, sheet.h, 0);
      // Strips of 1, 7 and 16 rows with the jobs halo are checked both with the halo cut after
      // screening and with only their own rows screened.
      for (const std::uint32_t strip : {1u, 7u, 16u}) {
        for (const bool screen_kept : {false, true}) {
          EXPECT_EQ(rip_in_strips(engine, sheet, strip, jobs_halo(p), 0, 1800, screen_kept), whole)
              << rip_algorithm_name(algorithm) << " " << static_cast<int>(mode) << " strips of "
              << strip << (screen_kept ? ", their own rows screened" : "");
        }
      }
    }
  }
}

// Thin strokes, rings, junctions, crossings, a hairline along a soft-edged body and strokes that
// leave a block, hard and anti-aliased, give the same dots in strips of any height wherever the
// strips fall as on the whole sheet, at 720 x 1800 and at 720 x 720 with minimum widths 3 and 8.
TEST(RipEngine, ThinArtGivesTheSameDotsWhereverTheStripsFall) {
  const struct {
    std::uint32_t y_dpi;
    std::uint32_t min_width;
    double px;
  } grids[] = {{1800, 3, 3.0}, {720, 3, 3.0}, {720, 8, 6.0}};
  for (const auto &g : grids) {
    for (const bool anti_aliased : {false, true}) {
      const Sheet sheet(g.px, anti_aliased);
      RipEngineParams p = sheet_params(RipAlgorithm::adaptive, ResamplingMode::smooth);
      p.y_dpi = g.y_dpi;
      p.min_width_dots = g.min_width;
      p.white_choke_amount_px_at_300dpi = 1.5f;
      RipEngine engine(p);
      const std::uint32_t halo = jobs_halo(p);
      const auto whole = rip_in_strips(engine, sheet, sheet.h, 0, 0, g.y_dpi);
      // 4 * halo gives a strip height tied to the halo; a first strip of strip / 2 + 1 rows, such
      // as 33 for 64, shifts every later strip boundary.
      for (const std::uint32_t strip : {29u, 64u, 4 * halo}) {
        for (const std::uint32_t first : {strip, strip / 2 + 1}) {
          EXPECT_EQ(rip_in_strips(engine, sheet, strip, halo, first, g.y_dpi), whole)
              << "720 x " << g.y_dpi << ", min " << g.min_width
              << (anti_aliased ? ", anti-aliased" : ", hard") << ": strips of " << strip
              << ", the first " << first;
        }
      }
    }
  }
}

TEST(RipEngine, PackedStripsHoldTheLevelsOfTheByteMaps) {
  test::LogCapture quiet;
  const Sheet s;
  for (const auto algorithm : {RipAlgorithm::production, RipAlgorithm::adaptive}) {
    for (const auto mode : {ResamplingMode::smooth, ResamplingMode::hard}) {
      RipEngine bytes(sheet_params(algorithm, mode));
      RipEngineParams p = sheet_params(algorithm, mode);
      p.packed_strips = true;
      RipEngine packed(p);
      // A strip of the middle rows, so the maps start below the sheet's first device row.
      const std::uint32_t first = 7;
      const std::uint32_t rows = 21;
      const DeviceChokeContext ctx = bytes.build_device_choke(
          s.rows_of(s.ink, first, rows), s.w, rows, first, s.h, s.rows_of(s.coverage, first, rows),
          s.rows_of(s.planes[4], first, rows), s.rows_of(s.light, first, rows));
      for (std::int32_t c = 0; c < 5; ++c) {
        SCOPED_TRACE(std::string(rip_algorithm_name(algorithm)) + " " +
                     std::to_string(static_cast<int>(mode)) + " channel " + std::to_string(c));
        const auto src = s.rows_of(s.planes[static_cast<std::size_t>(c)], first, rows);
        const auto ink = c < 4 ? s.rows_of(s.ink, first, rows) : std::span<const std::uint8_t>{};
        const DropMap levels =
            bytes.process_strip(src, s.w, rows, first, s.h, c, ink, &ctx, nullptr);
        // The byte engine gives one byte per dot.
        ASSERT_FALSE(levels.packed);
        const DropMap map = packed.process_strip(src, s.w, rows, first, s.h, c, ink, &ctx, nullptr);
        EXPECT_TRUE(map.packed);
        // test::packed_map turns the byte levels into the packed layout that the packed engine
        // must give.
        EXPECT_EQ(map.data, test::packed_map(levels).data);
        // The whole buffer keeps a byte a dot.
        EXPECT_FALSE(packed
                         .process(s.planes[static_cast<std::size_t>(c)], s.w, s.h, c,
                                  c < 4 ? std::span<const std::uint8_t>(s.ink)
                                        : std::span<const std::uint8_t>{},
                                  nullptr, nullptr)
                         .packed);
      }
    }
  }
}

// Only WhiteChokeAlgorithm::adaptive maps to the adaptive algorithm; every other choice is
// production.
TEST(RipAlgorithm, OnlyTheJobsAdaptiveChoiceIsAdaptive) {
  EXPECT_EQ(rip_algorithm_for(WhiteChokeAlgorithm::adaptive), RipAlgorithm::adaptive);
  EXPECT_EQ(rip_algorithm_for(WhiteChokeAlgorithm::production), RipAlgorithm::production);
  EXPECT_EQ(rip_algorithm_for(WhiteChokeAlgorithm::baseline), RipAlgorithm::production);
  EXPECT_EQ(rip_algorithm_for(WhiteChokeAlgorithm::legacy_same_grid_distance_mask),
            RipAlgorithm::production);
  EXPECT_STREQ(rip_algorithm_name(RipAlgorithm::adaptive), "adaptive");
  EXPECT_STREQ(rip_algorithm_name(RipAlgorithm::production), "production");
  // An unnamed enum value such as 7 is also named production.
  EXPECT_STREQ(rip_algorithm_name(static_cast<RipAlgorithm>(7)), "production");
}

} // namespace
} // namespace pelmo
