// The engine screens keyed rows made from a ring of horizontal source rows; these tests hold it to
// the plain per-row pipeline (whole horizontal plane, vertical pass, clamp, mask select,
// screen_row) on grids whose vertical footprints span one, two and several source rows.

#include "engine/rip_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "choke_fixture.h"
#include "engine/screening.h"
#include "support/log_capture.h"

namespace pelmo {
namespace {

using test::mask_byte;
using test::mask_bytes;
using test::seed_plane;

using Plane = std::vector<std::uint8_t>;

float clamp_level(float v) { return v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f; }

// Pre-threshold rows of a strip by the plain pipeline: device rows x dev_w floats.
std::vector<float> plain_values(const RipEngine &engine, const Plane &src, std::uint32_t src_w,
                                std::uint32_t rows, std::uint32_t row_off, std::uint32_t total,
                                std::int32_t channel, bool nearest) {
  const RipEngineParams &p = engine.params();
  const float sx = resample_scale(p.src_dpi, p.x_dpi);
  const float sy = resample_scale(p.src_dpi, p.y_dpi);
  const std::uint32_t dev_w = device_extent(src_w, sx);
  const StripDeviceRows dr = strip_device_rows(row_off, rows, total, sy);
  const std::vector<float> &curve = p.linear_lut[static_cast<std::size_t>(channel)];
  std::vector<float> out(std::size_t{dr.count} * dev_w);
  if (nearest) {
    for (std::uint32_t y = 0; y < dr.count; ++y) {
      sample_row_nearest(src, src_w, rows, row_off, total, dev_w, dr.dev_total, dr.first + y, curve,
                         std::span(out).subspan(std::size_t{y} * dev_w, dev_w));
    }
  } else {
    ResampleTables tables;
    build_resample_tables(tables, src_w, dev_w, sx);
    std::vector<float> horizontal(std::size_t{rows} * dev_w);
    for (std::uint32_t r = 0; r < rows; ++r) {
      resample_row_horizontal(tables, std::span(src).subspan(std::size_t{r} * src_w, src_w),
                              std::span(horizontal).subspan(std::size_t{r} * dev_w, dev_w), curve);
    }
    for (std::uint32_t y = 0; y < dr.count; ++y) {
      resample_row_vertical(horizontal, rows, dev_w, dr.first + y, sy, row_off,
                            std::span(out).subspan(std::size_t{y} * dev_w, dev_w));
    }
  }
  std::transform(out.begin(), out.end(), out.begin(), clamp_level);
  return out;
}

// A scratch holding the bytes of an earlier, larger map, none of them a drop level.
RipEngine::ProcessScratch kept_garbage(std::size_t bytes) {
  RipEngine::ProcessScratch scratch;
  scratch.map_bytes.assign(bytes + 7, 0xA5);
  return scratch;
}

Plane screen_plain(const RipEngine &engine, const std::vector<float> &values, std::uint32_t dev_w,
                   std::uint32_t first_row, std::int32_t channel) {
  Plane levels(values.size());
  for (std::size_t y = 0; y * dev_w < values.size(); ++y) {
    screen_row(std::span(values).subspan(y * dev_w, dev_w),
               std::span(levels).subspan(y * dev_w, dev_w), engine.masks(), channel,
               static_cast<std::int32_t>(first_row + y));
  }
  return levels;
}

// Smooth ramps, flat areas and noise, so values land on band edges and between them.
Plane artwork(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Plane p(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      if (x < w / 3) {
        p[i] = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
      } else if (x < 2 * w / 3) {
        p[i] = y % 7 < 3 ? 255 : static_cast<std::uint8_t>(85 * (y % 4));
      } else {
        p[i] = static_cast<std::uint8_t>(rng() & 0xFF);
      }
    }
  }
  return p;
}

TEST(KeyedRip, PlainChannelsMatchThePerRowPipelineOnEveryGrid) {
  test::LogCapture quiet;
  struct Grid {
    std::uint32_t x_dpi;
    std::uint32_t y_dpi;
  };
  // One-row footprints with rare two-row ones (1800), frequent blends (700), whole rows (300),
  // two and three rows (200), four or five (90); two-tap (720) and wide (100) columns.
  const Grid grids[] = {{720, 1800}, {720, 700}, {300, 300}, {100, 200}, {720, 90}};
  const std::uint32_t w = 53;
  const std::uint32_t total = 31;
  const Plane sheet = artwork(w, total, 7);
  for (const Grid &g : grids) {
    for (const ResamplingMode mode : {ResamplingMode::smooth, ResamplingMode::hard}) {
      RipEngineParams p = test::small_engine_params();
      p.x_dpi = g.x_dpi;
      p.y_dpi = g.y_dpi;
      p.color_resampling_mode = mode;
      RipEngine engine(p);
      // The whole sheet, and a strip in its middle.
      for (const auto &[off, rows] : {std::pair{0u, total}, std::pair{9u, 13u}}) {
        const Plane src(sheet.begin() + std::ptrdiff_t{off} * w,
                        sheet.begin() + std::ptrdiff_t{off + rows} * w);
        const DropMap map = engine.process_strip(src, w, rows, off, total, 2, {}, nullptr, nullptr);
        const float sy = resample_scale(p.src_dpi, p.y_dpi);
        const StripDeviceRows dr = strip_device_rows(off, rows, total, sy);
        const std::vector<float> values =
            plain_values(engine, src, w, rows, off, total, 2, mode == ResamplingMode::hard);
        EXPECT_EQ(map.data, screen_plain(engine, values, map.width, dr.first, 2))
            << g.x_dpi << "x" << g.y_dpi << " mode " << static_cast<int>(mode) << " strip " << off;
        RipEngine::ProcessScratch kept = kept_garbage(map.data.size());
        EXPECT_EQ(engine.process_strip(src, w, rows, off, total, 2, {}, nullptr, &kept).data,
                  map.data)
            << "kept bytes, " << g.x_dpi << "x" << g.y_dpi << " strip " << off;
      }
    }
  }
}

TEST(KeyedRip, ChokedChannelsMatchThePerRowPipeline) {
  // Colour spread (seeded and by the ink mask) and the white's keep mask, smooth and hard, on grids
  // whose footprints span one to five source rows. Any run of the strip's device rows screened
  // alone gives those rows: the rows around it are keyed as far as resampling and the colour
  // spread reach, with seeds above and below the run.
  test::LogCapture quiet;
  const std::uint32_t w = 40;
  const std::uint32_t h = 24;
  std::vector<Plane> planes;
  for (std::uint32_t c = 0; c < 5; ++c) {
    planes.push_back(test::blob_plane(w, h, 6, 500 + c));
  }
  const Plane dots = test::random_plane(std::size_t{w} * h, 0.05, 600);
  for (std::size_t i = 0; i < dots.size(); ++i) {
    planes[4][i] = std::max(planes[4][i], dots[i]);
  }
  Plane ink(std::size_t{w} * h);
  for (std::size_t i = 0; i < ink.size(); ++i) {
    ink[i] = std::max({planes[0][i], planes[1][i], planes[2][i], planes[3][i]});
  }
  const Plane none;
  bool seeded = false;
  const std::pair<std::uint32_t, std::uint32_t> grids[] = {
      {720, 1800}, {720, 720}, {720, 700}, {100, 200}, {720, 90}};
  for (const auto &[x_dpi, y_dpi] : grids) {
    for (const auto algorithm : {RipAlgorithm::production, RipAlgorithm::adaptive}) {
      for (const ResamplingMode mode : {ResamplingMode::smooth, ResamplingMode::hard}) {
        RipEngineParams p = test::small_engine_params();
        p.x_dpi = x_dpi;
        p.y_dpi = y_dpi;
        p.white_choke_enabled = true;
        p.white_choke_amount_px_at_300dpi = 2.0f;
        p.white_choke_strategy = WhiteChokeStrategy::production;
        p.rip_algorithm = algorithm;
        p.color_resampling_mode = mode;
        p.white_resampling_mode = mode;
        RipEngine engine(p);
        const DeviceChokeContext ctx =
            engine.build_device_choke(ink, w, h, 0, h, none, planes[4], none);
        seeded = seeded || ctx.colour_spread;
        for (std::int32_t c = 0; c < 5; ++c) {
          const Plane &src = planes[static_cast<std::size_t>(c)];
          const std::span<const std::uint8_t> ink_span = c < 4 ? std::span(ink) : std::span(none);
          const DropMap map = engine.process_strip(src, w, h, 0, h, c, ink_span, &ctx, nullptr);
          std::vector<float> values =
              plain_values(engine, src, w, h, 0, h, c, mode == ResamplingMode::hard);
          ASSERT_EQ(values.size(), std::size_t{ctx.width} * ctx.height);
          const std::vector<float> before = values;
          const std::vector<std::uint32_t> seeds = seed_plane(ctx);
          ASSERT_EQ(seeds.size(), values.size());
          for (std::size_t i = 0; i < values.size(); ++i) {
            if (c < 4) {
              const std::size_t s = mask_byte(ctx.ink_mask, i) == 0 ? seeds[i] : i;
              values[i] =
                  mask_byte(ctx.spread_mask, i) == 0 || s >= values.size() ? 0.0f : before[s];
            } else if (algorithm == RipAlgorithm::adaptive) {
              values[i] = mask_byte(ctx.white_keep_mask, i) == 0 ? 0.0f : values[i];
            }
          }
          EXPECT_EQ(map.data, screen_plain(engine, values, map.width, 0, c))
              << x_dpi << "x" << y_dpi << " " << rip_algorithm_name(algorithm) << " mode "
              << static_cast<int>(mode) << " channel " << c;
          RipEngine::ProcessScratch kept = kept_garbage(map.data.size());
          EXPECT_EQ(engine.process_strip(src, w, h, 0, h, c, ink_span, &ctx, &kept).data, map.data)
              << "kept bytes, channel " << c;
          const std::uint32_t rows = map.height;
          for (const auto &[first, count] :
               {std::pair{0u, rows / 3}, {rows / 3, rows / 2}, {rows - 5, 5u}, {rows, 0u}}) {
            const DropMap part = engine.process_strip(src, w, h, 0, h, c, ink_span, &ctx, nullptr,
                                                      ScreenedRows{first, count});
            ASSERT_EQ(part.height, count);
            EXPECT_TRUE(std::equal(part.data.begin(), part.data.end(),
                                   map.data.begin() + std::ptrdiff_t(first * map.row_bytes())))
                << x_dpi << "x" << y_dpi << " " << rip_algorithm_name(algorithm) << " mode "
                << static_cast<int>(mode) << " channel " << c << ": rows " << first << " + "
                << count;
          }
        }
      }
    }
  }
  EXPECT_TRUE(seeded) << "no case took colour from a seed";
}

} // namespace
} // namespace pelmo
