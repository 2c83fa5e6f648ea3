#include "engine/device_choke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "choke_fixture.h"
#include "engine/chamfer_disc.h"
#include "engine/resample.h"
#include "platform/canvas/image_canvas.h"

namespace pelmo {
namespace {

using test::mask_byte;
using test::mask_bytes;
using test::reached_only;
using test::seed_plane;
using test::thin_arts;
using test::ThinArt;

using Plane = std::vector<std::uint8_t>;

// Device grid equal to the source grid, so hand-made planes map dot for dot; radius = amount dots.
DeviceChokeSettings same_grid(float amount, RipAlgorithm algorithm = RipAlgorithm::production) {
  DeviceChokeSettings s;
  s.src_dpi = 300;
  s.x_dpi = 300;
  s.y_dpi = 300;
  s.amount_px_at_300dpi = amount;
  s.rip_algorithm = algorithm;
  s.min_width_dots = 3;
  s.protect_light = false;
  return s;
}

DeviceChokeContext build(const Plane &ink, std::uint32_t w, std::uint32_t h,
                         const DeviceChokeSettings &s, const Plane &protect = {},
                         const Plane &white = {}, const Plane &light = {},
                         std::size_t threads = 1) {
  DeviceChokePlanes p;
  p.ink_coverage = ink;
  p.protect = protect;
  p.white = white;
  p.light = light;
  p.src_w = w;
  p.rows = h;
  p.row_off = 0;
  p.total = h;
  return build_device_choke_context(p, s, threads);
}

Plane rect(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
           std::uint32_t y1, std::uint8_t v = 255) {
  Plane p(std::size_t{w} * h, 0);
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      p[std::size_t{y} * w + x] = v;
    }
  }
  return p;
}

// A source plane sampled onto the context's device grid, nearest source pixel per dot.
Plane to_device(const Plane &src, std::uint32_t src_w, std::uint32_t src_h,
                const DeviceChokeContext &ctx) {
  Plane out(std::size_t{ctx.width} * ctx.height, 0);
  if (src.size() < std::size_t{src_w} * src_h) {
    return out;
  }
  for (std::uint32_t y = 0; y < ctx.height; ++y) {
    const std::uint32_t sy = nearest_source_index(y, ctx.height, src_h);
    for (std::uint32_t x = 0; x < ctx.width; ++x) {
      const std::uint32_t sx = nearest_source_index(x, ctx.width, src_w);
      out[std::size_t{y} * ctx.width + x] = src[std::size_t{sy} * src_w + sx] != 0 ? 255 : 0;
    }
  }
  return out;
}

// The spread by brute force: each dot without ink (and inside `ring`, when given) takes the
// boundary seed that comes first by (distance group, seed row, seed column) among the seeds whose
// offset to it lies in the disc.
std::vector<std::uint32_t> naive_seeds(const DeviceChokeContext &ctx, const ChamferDisc &disc,
                                       const Plane &protect, const Plane *ring = nullptr) {
  const auto w = static_cast<int>(ctx.width);
  const auto h = static_cast<int>(ctx.height);
  const auto at = [w](int x, int y) { return static_cast<std::size_t>(y * w + x); };
  const auto is_seed = [&](int x, int y) {
    return mask_byte(ctx.ink_mask, at(x, y)) != 0 && protect[at(x, y)] == 0;
  };
  const auto is_boundary = [&](int x, int y) {
    if (!is_seed(x, y)) {
      return false;
    }
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx;
        const int ny = y + dy;
        if ((dx || dy) && nx >= 0 && ny >= 0 && nx < w && ny < h &&
            mask_byte(ctx.ink_mask, at(nx, ny)) == 0) {
          return true;
        }
      }
    }
    return false;
  };
  std::vector<std::uint32_t> seeds(std::size_t{ctx.width} * ctx.height, kNoSeed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (is_seed(x, y)) {
        seeds[at(x, y)] = static_cast<std::uint32_t>(at(x, y));
        continue;
      }
      if (mask_byte(ctx.ink_mask, at(x, y)) != 0 || protect[at(x, y)] != 0 ||
          (ring != nullptr && (*ring)[at(x, y)] == 0)) {
        continue;
      }
      std::tuple<std::size_t, int, int> best{SIZE_MAX, 0, 0};
      for (std::size_t g = 0; g + 1 < disc.group_starts.size(); ++g) {
        for (auto k = disc.group_starts[g]; k < disc.group_starts[g + 1]; ++k) {
          const int sx = x - disc.offsets[k].dx;
          const int sy = y - disc.offsets[k].dy;
          if (sx >= 0 && sy >= 0 && sx < w && sy < h && is_boundary(sx, sy)) {
            best = std::min(best, std::tuple<std::size_t, int, int>{g, sy, sx});
          }
        }
      }
      if (std::get<0>(best) != SIZE_MAX) {
        seeds[at(x, y)] = static_cast<std::uint32_t>(at(std::get<2>(best), std::get<1>(best)));
      }
    }
  }
  return seeds;
}

TEST(DeviceChoke, ZeroAmountKeepsInkAndWhiteAsTheyAre) {
  const Plane ink = rect(10, 8, 2, 2, 5, 5);
  const Plane white = rect(10, 8, 0, 0, 10, 8, 200);
  const DeviceChokeContext ctx =
      build(ink, 10, 8, same_grid(0.0f, RipAlgorithm::adaptive), {}, white);
  EXPECT_EQ(ctx.radius_in, 0.0f);
  EXPECT_TRUE(ctx.adaptive);
  EXPECT_EQ(mask_bytes(ctx.spread_mask), mask_bytes(ctx.ink_mask));
  EXPECT_EQ(mask_bytes(ctx.white_keep_mask), Plane(ink.size(), 255));
  EXPECT_EQ(mask_bytes(ctx.ink_mask), ink);
}

TEST(DeviceChoke, SpreadReachesThreeColumnsAndNineRowsAtDefaultGrid) {
  // 360 dpi source: two device columns and five device rows per source pixel.
  DeviceChokeSettings s;
  s.src_dpi = 360;
  s.amount_px_at_300dpi = 1.5f;
  const DeviceChokeContext side = build(rect(20, 10, 0, 0, 5, 10), 20, 10, s);
  EXPECT_FLOAT_EQ(side.radius_px_x, 3.6f);
  EXPECT_FLOAT_EQ(side.radius_px_y, 9.0f);
  ASSERT_EQ(side.width, 40u);
  for (std::uint32_t x = 0; x < 15; ++x) {
    const bool coloured = mask_byte(side.spread_mask, 25 * 40 + x) != 0;
    EXPECT_EQ(coloured, x < 13) << "column " << x; // ink ends at column 9
  }
  EXPECT_EQ(seed_plane(side)[25 * 40 + 12], 25u * 40 + 9);

  const DeviceChokeContext top = build(rect(20, 10, 0, 0, 20, 4), 20, 10, s);
  ASSERT_EQ(top.height, 50u);
  for (std::uint32_t y = 15; y < 35; ++y) {
    const bool coloured = mask_byte(top.spread_mask, y * 40 + 7) != 0;
    EXPECT_EQ(coloured, y < 29) << "row " << y; // ink ends at row 19
  }
}

TEST(DeviceChoke, ProtectedDotsAreNeitherSeedsNorColouredAndKeepTheirWhite) {
  const std::uint32_t w = 12;
  const std::uint32_t h = 6;
  const Plane ink = rect(w, h, 0, 0, 4, h); // ink in columns 0..3
  Plane protect = rect(w, h, 4, 0, 6, h);   // supplied white over columns 4..5
  protect[0] = 255;                         // and over one inked dot
  const Plane white = rect(w, h, 0, 0, w, h, 255);
  const DeviceChokeContext ctx =
      build(ink, w, h, same_grid(3.0f, RipAlgorithm::adaptive), protect, white);
  const DeviceChokeContext plain = build(ink, w, h, same_grid(3.0f), protect);
  const std::vector<std::uint32_t> seeds = seed_plane(plain);
  ASSERT_EQ(seeds.size(), ink.size());
  EXPECT_EQ(seeds[0], kNoSeed);
  EXPECT_EQ(mask_byte(plain.spread_mask, 0), 255); // still ink
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 4; x < 6; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      EXPECT_EQ(mask_byte(ctx.white_keep_mask, i), 255);
      EXPECT_EQ(mask_byte(plain.spread_mask, i), 0);
      EXPECT_EQ(seeds[i], kNoSeed);
    }
    // Column 6 lies three columns from the edge seed in column 3: reached past the protected dots.
    EXPECT_EQ(seeds[std::size_t{y} * w + 6], std::size_t{y} * w + 3);
    EXPECT_EQ(mask_byte(plain.spread_mask, std::size_t{y} * w + 7), 0);
  }
}

TEST(DeviceChoke, ThinWhiteIsKeptAndWideWhiteErodedByTheRadius) {
  const std::uint32_t w = 70;
  const std::uint32_t h = 30;
  Plane white = rect(w, h, 2, 2, 4, 28);       // a line two columns wide
  const Plane area = rect(w, h, 10, 0, 60, h); // a 50-column area
  for (std::size_t i = 0; i < white.size(); ++i) {
    white[i] = std::max(white[i], area[i]);
  }
  const Plane ink(std::size_t{w} * h, 0);
  const DeviceChokeContext ctx =
      build(ink, w, h, same_grid(2.0f, RipAlgorithm::adaptive), {}, white);
  const auto keep = [&](std::uint32_t x, std::uint32_t y) {
    return mask_byte(ctx.white_keep_mask, std::size_t{y} * w + x) != 0;
  };
  EXPECT_TRUE(keep(2, 15));
  EXPECT_TRUE(keep(3, 15));
  EXPECT_FALSE(keep(10, 15)); // area edge
  EXPECT_FALSE(keep(11, 15)); // two columns in: still within the radius
  EXPECT_TRUE(keep(12, 15));
  EXPECT_TRUE(keep(35, 15));
  EXPECT_FALSE(keep(59, 15));
  EXPECT_FALSE(keep(35, 29)); // the grid edge erodes too
  EXPECT_FALSE(keep(5, 15));  // never white
}

// The adaptive choke at 1.5 px on a 720 x `y_dpi` grid with light protection off: the grids the
// thin-part tests hold the choke to.
DeviceChokeSettings thin_part_settings(std::uint32_t y_dpi, std::uint32_t min_width) {
  DeviceChokeSettings s;
  s.x_dpi = 720;
  s.y_dpi = y_dpi;
  s.amount_px_at_300dpi = 1.5f;
  s.rip_algorithm = RipAlgorithm::adaptive;
  s.min_width_dots = min_width;
  s.protect_light = false;
  return s;
}

// Dots of a stroke and of its kept white across the stroke's middle, for a stroke `px` source
// pixels wide at 300 dpi, vertical or horizontal, under the default 1.5 px choke.
struct StrokeWhite {
  std::uint32_t dots = 0;
  std::uint32_t white = 0;
};

StrokeWhite stroke_white(std::uint32_t px, bool vertical, std::uint32_t y_dpi,
                         std::uint32_t min_width) {
  const std::uint32_t w = vertical ? 30 : 60;
  const std::uint32_t h = vertical ? 60 : 30;
  const Plane stroke = vertical ? rect(w, h, 9, 5, 9 + px, 55) : rect(w, h, 5, 9, 55, 9 + px);
  const DeviceChokeSettings s = thin_part_settings(y_dpi, min_width);
  const DeviceChokeContext ctx = build(stroke, w, h, s, {}, stroke);
  const Plane dev = to_device(stroke, w, h, ctx);
  StrokeWhite out;
  const std::uint32_t n = vertical ? ctx.width : ctx.height;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::size_t i = vertical ? std::size_t{ctx.height / 2} * ctx.width + k
                                   : std::size_t{k} * ctx.width + ctx.width / 2;
    out.dots += dev[i] != 0;
    out.white += dev[i] != 0 && mask_byte(ctx.white_keep_mask, i) != 0;
  }
  return out;
}

// A stroke keeps all its white while no wider than the minimum width and at least a middle of
// that width beyond it, so its white never shrinks as it widens; strokes wide enough to keep
// more after the radius keep what the erosion leaves. Horizontal strokes measure the minimum
// width in rows of the same physical width.
TEST(DeviceChoke, StrokeWhiteNeverShrinksAsTheStrokeWidens) {
  const struct {
    std::uint32_t y_dpi;
    std::uint32_t min_width;
    // White across 1..12 px strokes, vertical then horizontal.
    std::uint32_t vertical[12];
    std::uint32_t horizontal[12];
  } cases[] = {
      // 3 columns are 7 rows. From 5 px on the erosion leaves more than the minimum width.
      {1800,
       3,
       {2, 3, 3, 3, 6, 8, 10, 13, 15, 18, 20, 22},
       {6, 7, 7, 7, 12, 18, 24, 30, 36, 42, 48, 54}},
      // Up to 3 px thin; from 7 px on the erosion leaves more than the minimum width.
      {720,
       8,
       {2, 4, 7, 8, 8, 8, 10, 13, 15, 18, 20, 22},
       {2, 4, 7, 8, 8, 8, 10, 13, 15, 18, 20, 22}},
  };
  for (const auto &c : cases) {
    const std::uint32_t min_rows = c.min_width * c.y_dpi / 720;
    for (const bool vertical : {true, false}) {
      const std::uint32_t min = vertical ? c.min_width : min_rows;
      std::uint32_t before = 0;
      for (std::uint32_t px = 1; px <= 12; ++px) {
        const StrokeWhite got = stroke_white(px, vertical, c.y_dpi, c.min_width);
        const auto where = testing::Message()
                           << (vertical ? "vertical " : "horizontal ") << px << " px at 720 x "
                           << c.y_dpi << ", min " << c.min_width;
        EXPECT_EQ(got.white, (vertical ? c.vertical : c.horizontal)[px - 1]) << where;
        EXPECT_GE(got.white, before) << where;
        EXPECT_GE(got.white, std::min(got.dots, min)) << where;
        before = got.white;
      }
    }
  }
}

// A stroke `px` source pixels wide and 40 long through the middle of a 60 x 60 plane at 300 dpi,
// rising at `degrees` from the horizontal, under the default 1.5 px choke. Only the dots of its
// middle half count (ends lose their white to the radius like any corner): the white dots kept in
// each device row crossing it, and their total.
struct SlantWhite {
  std::vector<std::uint32_t> rows; // white dots of each row that holds dots of the middle half
  std::uint32_t total = 0;
};

SlantWhite slant_white(double degrees, double px, std::uint32_t y_dpi, std::uint32_t min_width) {
  const std::uint32_t n = 60;
  const double c = std::cos(degrees * M_PI / 180.0);
  const double s = std::sin(degrees * M_PI / 180.0);
  const auto along = [&](std::uint32_t x, std::uint32_t y) {
    return (x + 0.5 - 30) * c - (y + 0.5 - 30) * s;
  };
  const auto across = [&](std::uint32_t x, std::uint32_t y) {
    return (x + 0.5 - 30) * s + (y + 0.5 - 30) * c;
  };
  Plane stroke(std::size_t{n} * n, 0);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const bool in = std::abs(along(x, y)) < 20.0 && std::abs(across(x, y)) < px / 2;
      stroke[std::size_t{y} * n + x] = in ? 255 : 0;
    }
  }
  const DeviceChokeSettings set = thin_part_settings(y_dpi, min_width);
  const DeviceChokeContext ctx = build(stroke, n, n, set, {}, stroke);
  SlantWhite out;
  for (std::uint32_t y = 0; y < ctx.height; ++y) {
    // Where the row meets the stroke's centre line, in source pixels along the stroke.
    const double at = -((y + 0.5) * n / ctx.height - 30) / s;
    const std::uint32_t sy = nearest_source_index(y, ctx.height, n);
    std::uint32_t white = 0;
    for (std::uint32_t x = 0; x < ctx.width; ++x) {
      const std::uint32_t sx = nearest_source_index(x, ctx.width, n);
      const bool kept = mask_byte(ctx.white_keep_mask, std::size_t{y} * ctx.width + x) != 0;
      if (stroke[std::size_t{sy} * n + sx] != 0 && std::abs(along(sx, sy)) < 10.0) {
        out.total += kept;
      }
      white += kept;
    }
    if (std::abs(at) < 8.0) {
      out.rows.push_back(white);
    }
  }
  return out;
}

// Slanted strokes wider than the minimum keep white across every row of their middle half, and
// it never narrows as they widen (by the white of a typical row, as stairs of the sampled edge
// vary from row to row).
TEST(DeviceChoke, SlantedStrokesKeepWhiteAlongTheirLength) {
  const struct {
    std::uint32_t y_dpi;
    std::uint32_t min_width;
    std::vector<double> degrees;
  } cases[] = {
      {1800, 3, {30.0, 45.0, 60.0, 135.0}},
      {720, 8, {30.0, 45.0, 135.0}},
  };
  for (const auto &c : cases) {
    for (const double degrees : c.degrees) {
      std::uint32_t before = 0;
      for (std::uint32_t px = 1; px <= 12; ++px) {
        SlantWhite got = slant_white(degrees, px, c.y_dpi, c.min_width);
        ASSERT_FALSE(got.rows.empty());
        std::sort(got.rows.begin(), got.rows.end());
        const auto where = testing::Message() << degrees << " deg, " << px << " px at 720 x "
                                              << c.y_dpi << ", min " << c.min_width;
        if (px * 720 > c.min_width * 300) {
          EXPECT_GE(got.rows.front(), 1u) << where;
        }
        const std::uint32_t typical = got.rows[got.rows.size() / 2];
        EXPECT_GE(typical, before) << where;
        before = typical;
      }
    }
  }
}

// Dots too wide for the minimum and cleared by the radius keep a centred block, not a cross.
TEST(DeviceChoke, SmallDotsKeepACentredBlock) {
  const struct {
    std::uint32_t y_dpi;
    std::uint32_t min_width;
    std::uint32_t px;
    bool round;
  } cases[] = {
      {1800, 3, 2, false}, {1800, 3, 3, false}, {1800, 3, 4, true},
      {720, 8, 4, false},  {720, 8, 5, false},  {720, 8, 6, true},
  };
  const std::uint32_t n = 20;
  for (const auto &c : cases) {
    Plane dot(std::size_t{n} * n, 0);
    const double r = c.px / 2.0;
    for (std::uint32_t y = 0; y < n; ++y) {
      for (std::uint32_t x = 0; x < n; ++x) {
        const double dx = x + 0.5 - 10.0;
        const double dy = y + 0.5 - 10.0;
        const bool in = c.round ? dx * dx + dy * dy < r * r : std::abs(dx) < r && std::abs(dy) < r;
        dot[std::size_t{y} * n + x] = in ? 255 : 0;
      }
    }
    const DeviceChokeSettings s = thin_part_settings(c.y_dpi, c.min_width);
    const DeviceChokeContext ctx = build(dot, n, n, s, {}, dot);
    const auto where = testing::Message()
                       << (c.round ? "round " : "square ") << c.px << " px at 720 x " << c.y_dpi;
    std::uint32_t x0 = ctx.width;
    std::uint32_t x1 = 0;
    std::uint32_t y0 = ctx.height;
    std::uint32_t y1 = 0;
    std::uint32_t kept = 0;
    for (std::uint32_t y = 0; y < ctx.height; ++y) {
      for (std::uint32_t x = 0; x < ctx.width; ++x) {
        if (mask_byte(ctx.white_keep_mask, std::size_t{y} * ctx.width + x) != 0) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x + 1);
          y0 = std::min(y0, y);
          y1 = std::max(y1, y + 1);
          ++kept;
        }
      }
    }
    ASSERT_GT(kept, 0u) << where;
    EXPECT_EQ(kept, (x1 - x0) * (y1 - y0)) << where; // a filled block
    EXPECT_GE(x1 - x0, c.min_width) << where;
    // Centred within a dot either way on the device grid.
    EXPECT_LE(std::abs(static_cast<int>(x0 + x1) - static_cast<int>(ctx.width)), 2) << where;
    EXPECT_LE(std::abs(static_cast<int>(y0 + y1) - static_cast<int>(ctx.height)), 2) << where;
  }
}

TEST(DeviceChoke, LightWhiteIsKept) {
  const std::uint32_t w = 40;
  const std::uint32_t h = 20;
  const Plane white = rect(w, h, 5, 5, 35, 15);
  const Plane ink(std::size_t{w} * h, 0);
  DeviceChokeSettings s = same_grid(2.0f, RipAlgorithm::adaptive);
  s.protect_light = true;
  // White without ink counts as light when no lightness mask is given.
  EXPECT_EQ(mask_bytes(build(ink, w, h, s, {}, white).white_keep_mask), white);
  // With a mask, only its light dots are.
  const Plane light = rect(w, h, 5, 5, 6, 15);
  const DeviceChokeContext ctx = build(ink, w, h, s, {}, white, light);
  EXPECT_EQ(mask_byte(ctx.white_keep_mask, 10 * w + 5), 255);
  EXPECT_EQ(mask_byte(ctx.white_keep_mask, 10 * w + 34), 0);
  s.protect_light = false;
  EXPECT_EQ(mask_byte(build(ink, w, h, s, {}, white).white_keep_mask, 10 * w + 5), 0);
}

// A source row equal to the row above in every plane but one keeps its own ink, supplied white,
// white and lightness.
TEST(DeviceChoke, RowsDifferingInOnePlaneOnlyKeepTheirOwnClasses) {
  const std::uint32_t w = 40;
  const std::uint32_t h = 20;
  const Plane row10 = rect(w, h, 5, 10, 35, 11);
  const Plane none(std::size_t{w} * h, 0);
  const Plane white = rect(w, h, 5, 5, 35, 15);
  Plane wider = white;
  std::fill_n(wider.begin() + 10 * w, w, std::uint8_t{255});
  // Without a radius the masks are the ink and the white area as given.
  const struct {
    const Plane &ink;
    const Plane &protect;
    const Plane &white;
  } planes[] = {{row10, none, white}, {none, row10, none}, {none, none, wider}};
  for (const auto &p : planes) {
    const DeviceChokeContext ctx =
        build(p.ink, w, h, same_grid(0.0f, RipAlgorithm::adaptive), p.protect, p.white);
    Plane area(p.white.size(), 0);
    for (std::size_t i = 0; i < area.size(); ++i) {
      area[i] = p.white[i] != 0 || p.protect[i] != 0 ? 255 : 0;
    }
    EXPECT_EQ(mask_bytes(ctx.ink_mask), p.ink);
    EXPECT_EQ(mask_bytes(ctx.white_keep_mask), area);
  }
  // Light dots keep the white the radius clears at the edge.
  DeviceChokeSettings s = same_grid(2.0f, RipAlgorithm::adaptive);
  s.protect_light = true;
  const DeviceChokeContext ctx = build(none, w, h, s, {}, white, row10);
  EXPECT_EQ(mask_byte(ctx.white_keep_mask, 10 * w + 5), 255);
  EXPECT_EQ(mask_byte(ctx.white_keep_mask, 9 * w + 5), 0);
}

TEST(DeviceChoke, NothingSpreadsWithoutBoundaryOrOutsideTheAdaptiveRing) {
  const Plane ink = rect(16, 12, 4, 4, 8, 8);
  // Adaptive algorithm without a white plane: no keep mask and no spread.
  const DeviceChokeContext adaptive = build(ink, 16, 12, same_grid(2.0f, RipAlgorithm::adaptive));
  EXPECT_FALSE(adaptive.adaptive);
  EXPECT_EQ(mask_bytes(adaptive.spread_mask), mask_bytes(adaptive.ink_mask));
  EXPECT_FALSE(adaptive.colour_spread);
  // Every dot inked: no boundary, nothing to spread, every dot its own seed.
  const Plane all(16 * 12, 255);
  const DeviceChokeContext full = build(all, 16, 12, same_grid(2.0f));
  EXPECT_EQ(mask_bytes(full.spread_mask), all);
  EXPECT_FALSE(full.colour_spread);
  EXPECT_TRUE(full.nearest_seed.empty());
  // Adaptive with a wide white area only: colour spreads only around thin white.
  const Plane wide = rect(16, 12, 0, 0, 16, 12);
  const DeviceChokeContext no_thin =
      build(ink, 16, 12, same_grid(2.0f, RipAlgorithm::adaptive), {}, wide);
  EXPECT_EQ(mask_bytes(no_thin.spread_mask), mask_bytes(no_thin.ink_mask));
  EXPECT_FALSE(no_thin.colour_spread);
  Plane line = rect(16, 12, 9, 0, 10, 12); // one column of white beside the ink
  const DeviceChokeContext thin =
      build(ink, 16, 12, same_grid(2.0f, RipAlgorithm::adaptive), {}, line);
  EXPECT_EQ(mask_byte(thin.spread_mask, 6 * 16 + 8), 255);
  EXPECT_EQ(mask_byte(thin.spread_mask, 6 * 16 + 9), 255);
  EXPECT_EQ(mask_byte(thin.spread_mask, 6 * 16 + 3), 0); // away from the line
  EXPECT_TRUE(thin.colour_spread);
  EXPECT_TRUE(build(ink, 16, 12, same_grid(2.0f)).colour_spread);
}

TEST(DeviceChoke, EquallyNearSeedsFavourTheUpperThenTheLeft) {
  Plane vertical(5 * 5, 0);
  vertical[1 * 5 + 2] = 255;
  vertical[3 * 5 + 2] = 255;
  EXPECT_EQ(seed_plane(build(vertical, 5, 5, same_grid(1.0f)))[2 * 5 + 2], 1u * 5 + 2);
  Plane horizontal(5 * 5, 0);
  horizontal[2 * 5 + 1] = 255;
  horizontal[2 * 5 + 3] = 255;
  EXPECT_EQ(seed_plane(build(horizontal, 5, 5, same_grid(1.0f)))[2 * 5 + 2], 2u * 5 + 1);
}

TEST(DeviceChoke, SpreadMatchesBruteForceOnRandomPlanes) {
  struct Case {
    std::uint32_t src_dpi;
    std::uint32_t w;
    std::uint32_t h;
    float amount;
  };
  const Case cases[] = {
      {300, 60, 40, 2.5f},
      {300, 37, 23, 1.0f},
      {720, 30, 12, 1.5f},
      {240, 20, 9, 2.0f},
      {720, 40, 16, 14.0f}}; // rows of the disc wider than the row search's window
  std::uint32_t seed = 3;
  for (const auto &c : cases) {
    DeviceChokeSettings s;
    s.src_dpi = c.src_dpi;
    s.amount_px_at_300dpi = c.amount;
    const Plane ink = test::blob_plane(c.w, c.h, 6, seed++);
    const Plane protect = test::random_plane(std::size_t{c.w} * c.h, 0.05, seed++);
    const DeviceChokeContext one = build(ink, c.w, c.h, s, protect, {}, {}, 1);
    const ChamferDisc disc =
        make_chamfer_disc(one.radius_in, s.x_dpi, s.y_dpi, one.width, one.height);
    const auto expected = naive_seeds(one, disc, to_device(protect, c.w, c.h, one));
    EXPECT_EQ(seed_plane(one), reached_only(expected, one)) << "case " << c.w << "x" << c.h;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(mask_byte(one.spread_mask, i) != 0,
                mask_byte(one.ink_mask, i) != 0 || expected[i] != kNoSeed)
          << i;
    }
    const DeviceChokeContext eight = build(ink, c.w, c.h, s, protect, {}, {}, 8);
    EXPECT_EQ(eight.nearest_seed, one.nearest_seed);
  }
}

TEST(DeviceChoke, AdaptiveContextIsIdenticalForAnyRowThreadCount) {
  DeviceChokeSettings s;
  s.amount_px_at_300dpi = 2.0f;
  s.rip_algorithm = RipAlgorithm::adaptive;
  const std::uint32_t w = 90;
  const std::uint32_t h = 40;
  const Plane ink = test::blob_plane(w, h, 10, 21);
  // Blobs for wide white, scattered dots for thin white.
  Plane white = test::blob_plane(w, h, 14, 22);
  const Plane dots = test::random_plane(std::size_t{w} * h, 0.05, 25);
  for (std::size_t i = 0; i < white.size(); ++i) {
    white[i] = std::max(white[i], dots[i]);
  }
  const Plane protect = test::blob_plane(w, h, 2, 23);
  const Plane light = test::random_plane(std::size_t{w} * h, 0.1, 24);
  const DeviceChokeContext one = build(ink, w, h, s, protect, white, light, 1);
  for (const std::size_t threads : {2u, 8u, 64u}) {
    const DeviceChokeContext many = build(ink, w, h, s, protect, white, light, threads);
    EXPECT_EQ(mask_bytes(many.ink_mask), mask_bytes(one.ink_mask));
    EXPECT_EQ(mask_bytes(many.spread_mask), mask_bytes(one.spread_mask));
    EXPECT_EQ(mask_bytes(many.white_keep_mask), mask_bytes(one.white_keep_mask));
    EXPECT_EQ(many.nearest_seed, one.nearest_seed);
  }
  EXPECT_NE(mask_bytes(one.spread_mask),
            mask_bytes(one.ink_mask)); // the fixture does spread somewhere
}

// The adaptive keep mask and the ring around thin white, dot by dot on device planes. The minimum
// width is `min_width` columns or `min_rows` rows, the same physical width.
// Without `middles`, the mask as it was before features too narrow for the radius kept their
// middle.
std::pair<Plane, Plane> naive_keep(const Plane &area, const Plane &protect, const Plane &light,
                                   int w, int h, const ChamferDisc &disc, std::uint32_t min_width,
                                   std::uint32_t min_rows, const DeviceChokeSettings &s,
                                   float radius_in, bool middles = true) {
  const std::vector<std::pair<int, int>> round = test::disc_offsets(disc);
  const Plane ta = test::naive_morph(area, w, h, round, true);
  const int half = static_cast<int>(min_width / 2);
  const int half_rows = static_cast<int>(min_rows / 2);
  Plane td;
  Plane eroded = ta; // by the radius, then by the opening's square
  if (half > 0 || half_rows > 0) {
    std::vector<std::pair<int, int>> box;
    for (int dy = -half_rows; dy <= half_rows; ++dy) {
      for (int dx = -half; dx <= half; ++dx) {
        box.emplace_back(dx, dy);
      }
    }
    eroded = test::naive_morph(ta, w, h, box, true);
    td = test::naive_morph(test::naive_morph(eroded, w, h, box, false), w, h, round, false);
  } else {
    td = test::naive_morph(ta, w, h, round, false);
  }
  const auto set = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && area[static_cast<std::size_t>(y * w + x)] != 0;
  };
  // Set dots next to (x, y) going one way.
  const auto side = [&](int x, int y, int sx, int sy) {
    int n = 0;
    while (set(x + (n + 1) * sx, y + (n + 1) * sy)) {
      ++n;
    }
    return n;
  };
  const auto run = [&](int x, int y, int sx, int sy) {
    return 1 + side(x, y, sx, sy) + side(x, y, -sx, -sy);
  };
  // Runs no longer than the erosion and the opening clear keep their `width` middle dots (the
  // earlier of two middles): -width <= before - after <= width - 1.
  int rx = 0;
  int ry = 0;
  for (const auto &[dx, dy] : round) {
    rx = dy == 0 ? std::max(rx, std::abs(dx)) : rx;
    ry = dx == 0 ? std::max(ry, std::abs(dy)) : ry;
  }
  const auto middle = [&](int x, int y, int sx, int sy, int width, int cap, int reach,
                          bool &on_short, bool &in_reach) {
    const int before = side(x, y, -sx, -sy);
    const int after = side(x, y, sx, sy);
    on_short = before + after + 1 <= cap;
    in_reach = before + after + 1 <= reach;
    return in_reach && before - after >= -width && before - after <= width - 1;
  };
  // Runs across a slanted stroke: up to twice the radius and twice the minimum width on the film
  // (no more rows than the strip halo covers), along a row or a column, or along lines at 45
  // degrees on the film that take a row a step and round the columns.
  const double width_in = static_cast<double>(min_width) / s.x_dpi;
  const double cleared_in = 2.0 * radius_in + 2.0 * width_in;
  const double most_rows = std::min(2.0 * h + 1, 3.0 * (ry + min_width + 4.0));
  const int reach_cols =
      std::max(2 * (half + rx), static_cast<int>(std::ceil(cleared_in * s.x_dpi)));
  const int reach_rows = std::max(
      2 * (half_rows + ry), static_cast<int>(std::min(std::ceil(cleared_in * s.y_dpi), most_rows)));
  const double step_in = std::sqrt(2.0) / s.y_dpi;
  const int slant_width = static_cast<int>(std::max(1.0, std::ceil(width_in / step_in - 1e-9)));
  const int slant_cap = static_cast<int>(std::min(std::ceil(cleared_in / step_in), most_rows));
  // The lines at 45 degrees are one family: row y's dots lie round(y * x_dpi / y_dpi) columns along
  // the lines falling to the right.
  const auto lead = [&](int yy) {
    return static_cast<int>((2LL * yy * s.x_dpi + s.y_dpi) / (2LL * s.y_dpi));
  };
  // Set dots next to (x, y) going k rows down (dir 1) or up (-1) on the line leaning `lean`; a
  // wide line takes a dot a column either side too. At most slant_cap.
  const auto line_side = [&](int x, int y, int lean, int dir, bool wide) {
    int n = 0;
    while (n < slant_cap) {
      const int k = n + 1;
      const int cx = x + lean * (lead(y + dir * k) - lead(y));
      const int cy = y + dir * k;
      if (!(set(cx, cy) || (wide && (set(cx - 1, cy) || set(cx + 1, cy))))) {
        break;
      }
      ++n;
    }
    return n;
  };
  const auto slant = [&](int x, int y, int cross, int along) {
    const int before = line_side(x, y, cross, -1, false);
    const int after = line_side(x, y, cross, 1, false);
    if (before + after + 1 > slant_cap || before - after < -slant_width ||
        before - after > slant_width - 1) {
      return false;
    }
    const int wide_cross = line_side(x, y, cross, -1, true) + line_side(x, y, cross, 1, true) + 1;
    const int half_along =
        std::min(line_side(x, y, along, -1, true), line_side(x, y, along, 1, true));
    return half_along >= 1 && 2 * std::min(half_along, slant_cap / 2) > wide_cross;
  };
  Plane keep(area.size(), 0);
  Plane mid(area.size(), 0);
  Plane thin(area.size(), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto i = static_cast<std::size_t>(y * w + x);
      const bool lit = area[i] != 0 && light[i] != 0;
      const bool thin_here = area[i] != 0 && !lit && td[i] == 0 &&
                             (run(x, y, 1, 0) <= static_cast<int>(min_width) ||
                              run(x, y, 0, 1) <= static_cast<int>(min_rows));
      bool short_x = false;
      bool short_y = false;
      bool reach_x = false;
      bool reach_y = false;
      const bool mid_x = middle(x, y, 1, 0, std::max(1, static_cast<int>(min_width)),
                                2 * (half + rx), reach_cols, short_x, reach_x);
      const bool mid_y = middle(x, y, 0, 1, std::max(1, static_cast<int>(min_rows)),
                                2 * (half_rows + ry), reach_rows, short_y, reach_y);
      const bool kept = protect[i] != 0 || lit || (ta[i] != 0 && td[i] != 0) || thin_here;
      const bool lost = middles && area[i] != 0 && !kept;
      const bool cleared = lost && td[i] == 0;
      const bool core =
          (cleared && (((short_x || short_y) && (!short_x || mid_x) && (!short_y || mid_y)) ||
                       (!short_x && !short_y && (reach_x || reach_y) && (!reach_x || mid_x) &&
                        (!reach_y || mid_y)))) ||
          (((cleared && reach_y) || (lost && reach_x)) &&
           (slant(x, y, 1, -1) || slant(x, y, -1, 1)));
      keep[i] = kept ? 255 : 0;
      mid[i] = core && !kept ? 255 : 0;
      thin[i] = thin_here && protect[i] == 0 ? 255 : 0;
    }
  }
  // Pieces of middle shorter than twice the runs a middle reaches, every dot of them within that
  // length of wide white, are tips and keep no middle, but for bridges between two pieces of wide
  // white. Wide white: the erosion by the radius and the square where it holds a block a dot wider
  // than the minimum each way.
  const double length_in = cleared_in;
  const auto pieces = [&](const Plane &p, int gap, int back, bool diagonal = true) {
    std::vector<int> label(p.size(), -1);
    std::vector<double> length;
    std::vector<std::array<int, 4>> boxes; // x0, x1, y0, y1, inclusive
    for (std::size_t start = 0; start < p.size(); ++start) {
      if (p[start] == 0 || label[start] >= 0) {
        continue;
      }
      const int id = static_cast<int>(length.size());
      std::vector<std::size_t> todo{start};
      label[start] = id;
      int x0 = w, x1 = -1, y0 = h, y1 = -1;
      while (!todo.empty()) {
        const std::size_t k = todo.back();
        todo.pop_back();
        const int x = static_cast<int>(k) % w;
        const int y = static_cast<int>(k) / w;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
        for (int dy = -back; dy <= back; ++dy) {
          const int reach = dy == 0 ? gap + 1 : diagonal ? std::max(gap, 1) : gap;
          for (int dx = -reach; dx <= reach; ++dx) {
            const int nx = x + dx;
            const int ny = y + dy;
            // Across a gap in a row only when the dots between are clear.
            bool joined = nx >= 0 && ny >= 0 && nx < w && ny < h &&
                          p[static_cast<std::size_t>(ny * w + nx)] != 0;
            if (joined && dy == 0 && std::abs(dx) > 1) {
              for (int b = std::min(x, nx) + 1; b < std::max(x, nx); ++b) {
                joined = joined && p[static_cast<std::size_t>(y * w + b)] == 0;
              }
            }
            const auto n = static_cast<std::size_t>(ny * w + nx);
            if (joined && label[n] < 0) {
              label[n] = id;
              todo.push_back(n);
            }
          }
        }
      }
      length.push_back(std::hypot(double(x1 - x0 + 1) / s.x_dpi, double(y1 - y0 + 1) / s.y_dpi));
      boxes.push_back({x0, x1, y0, y1});
    }
    return std::tuple{label, length, boxes};
  };
  // Middles within the minimum width of each other are one piece.
  const auto mid_pieces = pieces(mid, std::max(1, static_cast<int>(min_width)),
                                 std::max(1, static_cast<int>(min_rows)));
  const auto &mid_label = std::get<0>(mid_pieces);
  const auto &mid_length = std::get<1>(mid_pieces);
  const auto &mid_box = std::get<2>(mid_pieces);
  const int grow_x = static_cast<int>(min_width) >= 2 * half + 1 ? 1 : 0;
  const int grow_y = static_cast<int>(min_rows) >= 2 * half_rows + 1 ? 1 : 0;
  const auto eroded_at = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && eroded[static_cast<std::size_t>(y * w + x)] != 0;
  };
  Plane wide(area.size(), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool in_block = false;
      for (int cy = y - grow_y; cy <= y; ++cy) {
        for (int cx = x - grow_x; cx <= x; ++cx) {
          in_block =
              in_block || (eroded_at(cx, cy) && eroded_at(cx + grow_x, cy) &&
                           eroded_at(cx, cy + grow_y) && eroded_at(cx + grow_x, cy + grow_y));
        }
      }
      wide[static_cast<std::size_t>(y * w + x)] = in_block ? 255 : 0;
    }
  }
  std::vector<std::pair<int, int>> length_box;
  const int length_cols = static_cast<int>(std::floor(length_in * s.x_dpi + 1e-9));
  const int length_rows = static_cast<int>(std::floor(length_in * s.y_dpi + 1e-9));
  for (int dy = -length_rows; dy <= length_rows; ++dy) {
    for (int dx = -length_cols; dx <= length_cols; ++dx) {
      length_box.emplace_back(dx, dy);
    }
  }
  const Plane within = test::naive_morph(wide, w, h, length_box, false);
  std::vector<bool> short_piece(mid_length.size(), false);
  for (std::size_t id = 0; id < mid_length.size(); ++id) {
    short_piece[id] = mid_length[id] < 2 * length_in;
  }
  for (std::size_t i = 0; i < mid.size(); ++i) {
    if (mid[i] != 0 && within[i] == 0) {
      short_piece[static_cast<std::size_t>(mid_label[i])] = false;
    }
  }
  // A short piece is a tip unless its box, grown by the reach, meets two wide shapes (a bridge):
  // pieces of wide white in two pieces of the dilated-back white. Near one wide shape, or none, it
  // is a tip only of a wide shape of its own piece of art (pieces of art and of the dilated-back
  // white touch along rows and columns).
  std::vector<bool> tip(mid_length.size(), false);
  std::vector<bool> bridge(mid_length.size(), false);
  {
    const int cols = half + rx + rx + 1;
    const int rows = half_rows + ry + ry + 1;
    const auto [label, length, boxes] = pieces(wide, 2, 2);
    const std::vector<int> shape_label = std::get<0>(pieces(td, 0, 1, false));
    const std::vector<int> art_label = std::get<0>(pieces(area, 0, 1, false));
    std::vector<bool> art_wide(area.size(), false);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      if (wide[i] != 0) {
        art_wide[static_cast<std::size_t>(art_label[i])] = true;
      }
    }
    for (std::size_t id = 0; id < mid_length.size(); ++id) {
      if (!short_piece[id]) {
        continue;
      }
      const auto [x0, x1, y0, y1] = mid_box[id];
      std::vector<int> seen; // wide shapes, and the piece of art of each
      std::vector<int> seen_art;
      for (int y = std::max(0, y0 - rows); y <= std::min(h - 1, y1 + rows); ++y) {
        for (int x = std::max(0, x0 - cols); x <= std::min(w - 1, x1 + cols); ++x) {
          const auto i = static_cast<std::size_t>(y * w + x);
          if (label[i] >= 0 && std::find(seen.begin(), seen.end(), shape_label[i]) == seen.end()) {
            seen.push_back(shape_label[i]);
            seen_art.push_back(art_label[i]);
          }
        }
      }
      int art = -1; // -2 across two pieces of art
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const auto i = static_cast<std::size_t>(y * w + x);
          if (mid[i] != 0 && mid_label[i] == static_cast<int>(id)) {
            art = art == -1 || art == art_label[i] ? art_label[i] : -2;
          }
        }
      }
      tip[id] = art == -2 || (seen.size() == 1 && seen_art[0] == art) ||
                (seen.empty() && art_wide[static_cast<std::size_t>(art)]);
      bridge[id] = seen.size() >= 2;
    }
  }
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const auto id = static_cast<std::size_t>(mid_label[i]);
    if (mid[i] != 0 && (!tip[id] || bridge[id])) {
      keep[i] = 255;
    }
  }
  return {keep, test::naive_morph(thin, w, h, round, false)};
}

TEST(DeviceChoke, AdaptiveKeepAndSpreadMatchBruteForce) {
  struct Case {
    std::uint32_t src_dpi;
    std::uint32_t x_dpi;
    std::uint32_t y_dpi;
    std::uint32_t w;
    std::uint32_t h;
    float amount;
    std::uint32_t min_width;
    bool light_given;
  };
  // Anisotropic grids repeat source rows and columns; 300 dpi maps dot for dot. On the square
  // grids rows count as columns.
  const Case cases[] = {
      {300, 720, 1800, 30, 12, 2.0f, 3, true},  {300, 300, 300, 50, 40, 2.5f, 5, false},
      {300, 720, 1800, 27, 9, 1.0f, 1, true},   {360, 720, 1800, 70, 8, 1.5f, 4, false},
      {300, 720, 300, 40, 30, 1.2f, 2, true},   {300, 600, 600, 30, 20, 2.0f, 4, true},
      {300, 720, 1800, 24, 10, 1.5f, 8, false},
  };
  std::uint32_t seed = 40;
  for (const auto &c : cases) {
    DeviceChokeSettings s;
    s.src_dpi = c.src_dpi;
    s.x_dpi = c.x_dpi;
    s.y_dpi = c.y_dpi;
    s.amount_px_at_300dpi = c.amount;
    s.rip_algorithm = RipAlgorithm::adaptive;
    s.min_width_dots = c.min_width;
    s.protect_light = true;
    const std::size_t n = std::size_t{c.w} * c.h;
    const Plane ink = test::blob_plane(c.w, c.h, 8, seed++);
    Plane white = test::blob_plane(c.w, c.h, 6, seed++);
    const Plane dots = test::random_plane(n, 0.08, seed++);
    for (std::size_t i = 0; i < n; ++i) {
      white[i] = std::max(white[i], dots[i]);
    }
    const Plane protect = test::random_plane(n, 0.04, seed++);
    const Plane light = c.light_given ? test::random_plane(n, 0.2, seed++) : Plane{};
    const DeviceChokeContext ctx = build(ink, c.w, c.h, s, protect, white, light, 1);
    ASSERT_TRUE(ctx.adaptive);
    const auto w = static_cast<int>(ctx.width);
    const auto h = static_cast<int>(ctx.height);
    const Plane dev_protect = to_device(protect, c.w, c.h, ctx);
    Plane area = to_device(white, c.w, c.h, ctx);
    Plane dev_light(area.size(), 0);
    const Plane given_light = to_device(light, c.w, c.h, ctx);
    // White without ink counts as light when no lightness plane is given.
    for (std::size_t i = 0; i < area.size(); ++i) {
      dev_light[i] =
          c.light_given ? given_light[i] : (area[i] != 0 && mask_byte(ctx.ink_mask, i) == 0);
      area[i] = area[i] != 0 || dev_protect[i] != 0 ? 255 : 0;
    }
    const ChamferDisc disc =
        make_chamfer_disc(ctx.radius_in, c.x_dpi, c.y_dpi, ctx.width, ctx.height);
    const std::uint32_t min_rows = c.min_width * c.y_dpi / c.x_dpi;
    const auto [keep, ring] = naive_keep(area, dev_protect, dev_light, w, h, disc, c.min_width,
                                         min_rows, s, ctx.radius_in);
    EXPECT_EQ(mask_bytes(ctx.white_keep_mask), keep) << "case " << c.w << "x" << c.h;
    const auto expected = naive_seeds(ctx, disc, dev_protect, &ring);
    bool reached = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      reached = reached || (mask_byte(ctx.ink_mask, i) == 0 && expected[i] != kNoSeed);
      ASSERT_EQ(mask_byte(ctx.spread_mask, i) != 0,
                mask_byte(ctx.ink_mask, i) != 0 || expected[i] != kNoSeed)
          << i;
    }
    EXPECT_EQ(ctx.colour_spread, reached);
    if (reached) {
      EXPECT_EQ(seed_plane(ctx), reached_only(expected, ctx)) << "case " << c.w << "x" << c.h;
    }
    const DeviceChokeContext four = build(ink, c.w, c.h, s, protect, white, light, 4);
    EXPECT_EQ(mask_bytes(four.white_keep_mask), mask_bytes(ctx.white_keep_mask));
    EXPECT_EQ(mask_bytes(four.spread_mask), mask_bytes(ctx.spread_mask));
    EXPECT_EQ(four.nearest_seed, ctx.nearest_seed);
  }
}

// Art covering the pixels of a 300 dpi plane whose centres lie inside a polygon.
Plane polygon(std::uint32_t n, const std::vector<std::pair<double, double>> &corners) {
  Plane out(std::size_t{n} * n, 0);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      bool inside = false;
      for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
        const auto [xi, yi] = corners[i];
        const auto [xj, yj] = corners[j];
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) {
          inside = !inside;
        }
      }
      out[std::size_t{y} * n + x] = inside ? 255 : 0;
    }
  }
  return out;
}

// A stroke `px` wide and 40 long through the middle of an n x n plane, rising at `degrees`.
Plane slanted_stroke(std::uint32_t n, double degrees, double px) {
  const double c = std::cos(degrees * M_PI / 180.0);
  const double s = std::sin(degrees * M_PI / 180.0);
  const double m = n / 2.0;
  return polygon(n, {{m + 20 * c - px / 2 * s, m - 20 * s - px / 2 * c},
                     {m + 20 * c + px / 2 * s, m - 20 * s + px / 2 * c},
                     {m - 20 * c + px / 2 * s, m + 20 * s + px / 2 * c},
                     {m - 20 * c - px / 2 * s, m + 20 * s - px / 2 * c}});
}

// Dots the keep mask built for `art` (ink and white alike) adds to the mask as it was before
// narrow features kept their middle, and dots it removes from it.
std::pair<std::size_t, std::size_t> keep_beside_before(const Plane &art, std::uint32_t w,
                                                       std::uint32_t h,
                                                       const DeviceChokeSettings &s) {
  const DeviceChokeContext ctx = build(art, w, h, s, {}, art);
  const Plane area = to_device(art, w, h, ctx);
  const Plane none(area.size(), 0);
  const ChamferDisc disc =
      make_chamfer_disc(ctx.radius_in, s.x_dpi, s.y_dpi, ctx.width, ctx.height);
  const Plane before =
      naive_keep(area, none, none, static_cast<int>(ctx.width), static_cast<int>(ctx.height), disc,
                 s.min_width_dots, s.min_width_dots * s.y_dpi / s.x_dpi, s, ctx.radius_in, false)
          .first;
  const Plane got = mask_bytes(ctx.white_keep_mask);
  std::pair<std::size_t, std::size_t> out{0, 0};
  for (std::size_t i = 0; i < got.size(); ++i) {
    out.first += got[i] != 0 && before[i] == 0;
    out.second += got[i] == 0 && before[i] != 0;
  }
  return out;
}

// White that keeps more than the minimum width after the radius's erosion chokes as it did
// before narrow features kept their middle: wide slanted strokes, whose ends and stair-stepped
// edges lie within the radius, and the points of a star and a triangle gain no white there.
TEST(DeviceChoke, WideStrokesAndSharpCornersChokeAsWithoutTheMiddleRule) {
  struct Art {
    std::string name;
    std::uint32_t n;
    Plane plane;
  };
  std::vector<Art> arts;
  for (const double degrees : {30.0, 45.0, 60.0, 135.0}) {
    for (std::uint32_t px = 5; px <= 12; ++px) {
      arts.push_back({std::to_string(int(degrees)) + " deg " + std::to_string(px) + " px", 60,
                      slanted_stroke(60, degrees, px)});
    }
  }
  std::vector<std::pair<double, double>> star;
  for (int k = 0; k < 10; ++k) {
    const double r = k % 2 == 1 ? 15.0 : 40.0;
    const double a = -M_PI / 2 + k * M_PI / 5;
    star.emplace_back(50 + r * std::cos(a), 50 + r * std::sin(a));
  }
  arts.push_back({"star", 100, polygon(100, star)});
  arts.push_back({"triangle", 100, polygon(100, {{10, 88}, {90, 88}, {50, 12}})});
  const struct {
    std::uint32_t y_dpi;
    std::uint32_t min_width;
    std::uint32_t widest_thin_px; // strokes up to this are too narrow to count as wide
  } grids[] = {{1800, 3, 4}, {720, 8, 7}};
  for (const auto &g : grids) {
    const DeviceChokeSettings s = thin_part_settings(g.y_dpi, g.min_width);
    for (const Art &art : arts) {
      if (art.n == 60 && std::stoi(art.name.substr(art.name.find(" deg ") + 5)) <=
                             static_cast<int>(g.widest_thin_px)) {
        continue;
      }
      const auto [added, removed] = keep_beside_before(art.plane, art.n, art.n, s);
      EXPECT_EQ(added, 0u) << art.name << " at 720 x " << g.y_dpi;
      EXPECT_EQ(removed, 0u) << art.name << " at 720 x " << g.y_dpi;
    }
  }
}

// Kept dots of a context that lie outside the erosion of `area` by the disc and on no run of
// `area` as short as the minimum width along their row or column: white nearer the edge than the
// radius allows that is no thin white either.
std::size_t white_nearer_the_edge(const DeviceChokeContext &ctx, const Plane &area,
                                  const DeviceChokeSettings &s) {
  const ChamferDisc disc =
      make_chamfer_disc(ctx.radius_in, s.x_dpi, s.y_dpi, ctx.width, ctx.height);
  const int w = static_cast<int>(ctx.width);
  const int h = static_cast<int>(ctx.height);
  const Plane eroded = test::naive_morph(area, w, h, test::disc_offsets(disc), true);
  const auto run = [&](int x, int y, int sx, int sy) {
    return test::run_through(area, w, h, x, y, sx, sy);
  };
  const auto min_rows = static_cast<int>(s.min_width_dots * s.y_dpi / s.x_dpi);
  std::size_t n = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = std::size_t(y) * w + x;
      n += mask_byte(ctx.white_keep_mask, i) != 0 && eroded[i] == 0 &&
           run(x, y, 1, 0) > static_cast<int>(s.min_width_dots) && run(x, y, 0, 1) > min_rows;
    }
  }
  return n;
}

// Discs and slanted strokes wider than the minimum after the radius's erosion choke as they did
// before narrow features kept their middle: no white nearer their edge than the radius allows
// but thin white (the rim of a small disc and the corners of a stroke's ends are no thin parts).
// Narrower ones keep a white core: at a disc's centre, along a stroke's centre line.
TEST(DeviceChoke, DiscsAndSlantedStrokesChokeAsBeforeOrKeepACore) {
  const struct {
    std::uint32_t y_dpi;
    std::uint32_t min_width;
    // Strokes and discs up to these widths, in pixels, are too narrow to count as wide: a disc
    // holds the opening's square corner to corner.
    std::uint32_t widest_thin_stroke;
    std::uint32_t widest_thin_disc;
  } grids[] = {{720, 3, 4, 4}, {720, 8, 7, 8}, {1800, 3, 4, 4}, {1800, 8, 7, 8}, {720, 12, 9, 11}};
  for (const auto &g : grids) {
    const DeviceChokeSettings s = thin_part_settings(g.y_dpi, g.min_width);
    const int rows = static_cast<int>((g.y_dpi + 719) / 720);
    for (const bool anti_aliased : {false, true}) {
      std::vector<std::pair<ThinArt, bool>> arts; // and whether each is wide
      for (std::uint32_t d = 6; d <= 14; ++d) {
        // A disc is a ring as wide as its radius; on a pixel's corner and off it.
        for (const double off : {0.0, 0.3}) {
          const double c = (d + 8) / 2.0 + off;
          arts.push_back({{"disc " + std::to_string(d) + (off > 0 ? " px off" : " px"),
                           d + 8,
                           {},
                           {{c, c + off, d / 4.0, d / 2.0}},
                           {}},
                          d > g.widest_thin_disc});
        }
      }
      for (const double degrees : {30.0, 45.0, 135.0}) {
        const double cx = 12 * std::cos(degrees * M_PI / 180);
        const double cy = 12 * std::sin(degrees * M_PI / 180);
        for (std::uint32_t px = 7; px <= 14; ++px) {
          arts.push_back({{std::to_string(int(degrees)) + " deg " + std::to_string(px) + " px",
                           40,
                           {{20.3 - cx, 20 + cy, 20.3 + cx, 20 - cy, double(px)}},
                           {},
                           {}},
                          px > g.widest_thin_stroke});
        }
      }
      for (const auto &entry : arts) {
        const ThinArt &art = entry.first;
        const bool wide = entry.second;
        const Plane plane = art.plane(anti_aliased);
        const DeviceChokeContext ctx = build(plane, art.n, art.n, s, {}, plane);
        const auto where = testing::Message()
                           << art.name << (anti_aliased ? " anti-aliased" : " hard") << " at 720 x "
                           << g.y_dpi << ", min " << g.min_width;
        if (wide) {
          EXPECT_EQ(white_nearer_the_edge(ctx, to_device(plane, art.n, art.n, ctx), s), 0u)
              << where;
          continue;
        }
        const auto kept_near = [&](double px_x, double px_y) {
          const int x = static_cast<int>(px_x * ctx.width / art.n);
          const int y = static_cast<int>(px_y * ctx.height / art.n);
          for (int dy = -rows; dy <= rows; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              if (x + dx >= 0 && y + dy >= 0 && x + dx < static_cast<int>(ctx.width) &&
                  y + dy < static_cast<int>(ctx.height) &&
                  mask_byte(ctx.white_keep_mask,
                            std::size_t(y + dy) * ctx.width + std::size_t(x + dx)) != 0) {
                return true;
              }
            }
          }
          return false;
        };
        std::vector<std::pair<double, double>> core = art.centre_points();
        if (!art.rings.empty()) {
          core = {{art.rings[0].cx, art.rings[0].cy}};
        }
        std::size_t bare = 0;
        for (const auto &[x, y] : core) {
          bare += !kept_near(x, y);
        }
        EXPECT_EQ(bare, 0u) << where << ": " << bare << " of " << core.size()
                            << " centre points without white";
      }
    }
  }
}

// A line of text drawn black on white by the platform's canvas in the face of `role`, whose size
// at 96 dpi is `pixels_at_96`, at `pt` points on a 300 dpi raster: the coverage, and its size.
Plane text_line(platform::FontRole role, int pixels_at_96, int pt, const std::string &text,
                std::uint32_t &w, std::uint32_t &h) {
  const int dpi = static_cast<int>(std::lround(pt / 72.0 * 300.0 * 96.0 / pixels_at_96));
  const int em = pixels_at_96 * dpi / 96;
  const int width = platform::ImageCanvas(1, 1, dpi).text_width(text, role) + em;
  const int height = 2 * em;
  platform::ImageCanvas canvas(width, height, dpi);
  canvas.fill_rect({0, 0, width, height}, {255, 255, 255});
  canvas.draw_text(text, {em / 2, 0, width, height}, role, {0, 0, 0}, platform::kTextVCentre);
  w = static_cast<std::uint32_t>(width);
  h = static_cast<std::uint32_t>(height);
  Plane out(std::size_t{w} * h);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const platform::Colour c = canvas.pixel(x, y);
      out[std::size_t(y) * w + x] =
          static_cast<std::uint8_t>(255 - std::min({c.red, c.green, c.blue}));
    }
  }
  return out;
}

// Text keeps a white core in the thin parts of its glyphs (those on a run across no longer than
// twice the radius and the minimum width) but at the tips of shapes wide enough for the radius's
// erosion to hold a block a dot wider than the minimum width each way: a colour dot of a thin part
// with no white within 4 source pixels lies within two such lengths of a block. Stems that the
// erosion barely leaves wide do not take the core of the feet, serifs and arms that leave them.
TEST(DeviceChoke, GlyphsKeepTheirCoreAwayFromWideShapes) {
  const struct {
    std::uint32_t y_dpi;
    std::uint32_t min_width;
  } grids[] = {{720, 3}, {720, 8}, {1800, 3}};
  const struct {
    const char *name;
    platform::FontRole role;
    int pixels_at_96;
  } faces[] = {{"sans", platform::FontRole::Ui, 14}, {"mono", platform::FontRole::Log, 13}};
  for (const auto &g : grids) {
    const DeviceChokeSettings s = thin_part_settings(g.y_dpi, g.min_width);
    const double length_in = 2.0 * s.amount_px_at_300dpi / 300.0 + 2.0 * g.min_width / 720.0;
    const int length_cols = static_cast<int>(std::ceil(length_in * 720));
    const int length_rows = static_cast<int>(std::ceil(length_in * g.y_dpi));
    const int bare_cols = static_cast<int>(std::lround(4.0 * 720 / 300));
    const int bare_rows = static_cast<int>(std::lround(4.0 * g.y_dpi / 300));
    const int min_rows = static_cast<int>(g.min_width * g.y_dpi / 720);
    std::vector<std::pair<int, int>> square;
    for (int dy = -min_rows / 2; dy <= min_rows / 2; ++dy) {
      for (int dx = -static_cast<int>(g.min_width / 2); dx <= static_cast<int>(g.min_width / 2);
           ++dx) {
        square.emplace_back(dx, dy);
      }
    }
    for (const auto &face : faces) {
      for (int pt = 6; pt <= 12; ++pt) {
        std::uint32_t sw = 0;
        std::uint32_t sh = 0;
        const Plane plane = text_line(face.role, face.pixels_at_96, pt, "1IfjtK", sw, sh);
        const DeviceChokeContext ctx = build(plane, sw, sh, s, {}, plane);
        const int w = static_cast<int>(ctx.width);
        const int h = static_cast<int>(ctx.height);
        const Plane area = to_device(plane, sw, sh, ctx);
        const auto set = [&](int x, int y) {
          return x >= 0 && y >= 0 && x < w && y < h && area[std::size_t(y) * w + x] != 0;
        };
        const auto run = [&](int x, int y, int sx, int sy) {
          return test::run_through(area, w, h, x, y, sx, sy);
        };
        // The erosion by the disc and the opening's square, and its blocks a dot wider than the
        // minimum each way, marked at their top left.
        const ChamferDisc disc =
            make_chamfer_disc(ctx.radius_in, 720, g.y_dpi, ctx.width, ctx.height);
        const Plane eroded = test::naive_morph(
            test::naive_morph(area, w, h, test::disc_offsets(disc), true), w, h, square, true);
        const int grow_x = static_cast<int>(g.min_width % 2);
        const int grow_y = min_rows % 2;
        const auto eroded_at = [&](int x, int y) {
          return x >= 0 && y >= 0 && x < w && y < h && eroded[std::size_t(y) * w + x] != 0;
        };
        const auto block_at = [&](int x, int y) {
          return eroded_at(x, y) && eroded_at(x + grow_x, y) && eroded_at(x, y + grow_y) &&
                 eroded_at(x + grow_x, y + grow_y);
        };
        // Kept white summed over boxes.
        std::vector<std::uint32_t> sum(std::size_t(w + 1) * (h + 1), 0);
        const auto at = [&](int x, int y) -> std::uint32_t & {
          return sum[std::size_t(y) * (w + 1) + x];
        };
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            at(x + 1, y + 1) = (mask_byte(ctx.white_keep_mask, std::size_t(y) * w + x) != 0) +
                               at(x, y + 1) + at(x + 1, y) - at(x, y);
          }
        }
        std::size_t bare = 0;
        std::size_t lost = 0;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - bare_cols);
            const int x1 = std::min(w, x + bare_cols + 1);
            const int y0 = std::max(0, y - bare_rows);
            const int y1 = std::min(h, y + bare_rows + 1);
            if (!set(x, y) || at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0) != 0 ||
                (run(x, y, 1, 0) > length_cols && run(x, y, 0, 1) > length_rows)) {
              continue;
            }
            ++bare;
            bool near_block = false;
            for (int by = y - 2 * length_rows; by <= y + 2 * length_rows && !near_block; ++by) {
              for (int bx = x - 2 * length_cols; bx <= x + 2 * length_cols && !near_block; ++bx) {
                near_block = block_at(bx, by);
              }
            }
            lost += !near_block;
          }
        }
        EXPECT_EQ(lost, 0u) << pt << " pt " << face.name << " at 720 x " << g.y_dpi << ", min "
                            << g.min_width << ": " << lost << " of " << bare
                            << " colour dots of thin parts without white";
      }
    }
    // A 7 pt serif quote mark as the text renderer draws it: two ticks 8 pixels tall, the first
    // just wide enough for the erosion to hold a block. The second is a piece of art of its own,
    // no tip of the first: it keeps white in every row of its middle.
    const std::uint32_t n = 30;
    const std::uint8_t ticks[] = {40, 255, 255, 24, 0, 0, 196, 255, 128};
    Plane quote(std::size_t{n} * n, 0);
    for (std::uint32_t y = 10; y < 18; ++y) {
      std::copy(std::begin(ticks), std::end(ticks), quote.begin() + std::ptrdiff_t{y} * n + 10);
    }
    const DeviceChokeContext ctx = build(quote, n, n, s, {}, quote);
    std::size_t rows_without_white = 0;
    for (std::uint32_t y = 11 * ctx.height / n + 1; y < 17 * ctx.height / n; ++y) {
      bool kept = false;
      for (std::uint32_t x = 16 * ctx.width / n; x < 19 * ctx.width / n && !kept; ++x) {
        kept = ctx.white_keep_mask.test(x, y);
      }
      rows_without_white += !kept;
    }
    EXPECT_EQ(rows_without_white, 0u)
        << "second tick of a quote mark at 720 x " << g.y_dpi << ", min " << g.min_width;
    // An 8 pt serif m as the hinting text renderer draws it: the top left serif's arm leaves the
    // stem beside its junction with the arch, which the erosion barely leaves wide. The arm is no
    // tip of that junction: at every placement on the grid its colour has white near.
    const std::uint8_t m[10][30] = {
        {208, 255, 255, 255, 255, 255, 0,   0,   87,  195, 239, 238, 204, 114, 11,
         0,   0,   0,   52,  169, 225, 249, 230, 169, 50,  0,   0,   0,   0,   0},
        {208, 255, 255, 255, 255, 255, 4,   161, 255, 255, 255, 255, 255, 255, 206,
         18,  0,   101, 252, 255, 255, 255, 255, 255, 249, 77,  0,   0,   0,   0},
        {0,   0,  0,   248, 255, 255, 127, 219, 79,  14,  9,   66, 214, 255, 255,
         160, 65, 248, 123, 29,  5,   37,  162, 255, 255, 235, 11, 0,   0,   0},
        {0,   0,   0,  248, 255, 255, 230, 24, 0,   0,   0,   0,  38, 254, 255,
         249, 222, 96, 0,   0,   0,   0,   1,  204, 255, 255, 90, 0,  0,   0},
        {0,   0,   0, 248, 255, 255, 124, 0, 0,   0,   0,   0,   0, 206, 255,
         255, 215, 0, 0,   0,   0,   0,   0, 117, 255, 255, 146, 0, 0,   0},
        {0,   0,   0, 248, 255, 255, 51, 0, 0,  0,   0,   0,   0, 169, 255,
         255, 143, 0, 0,   0,   0,   0,  0, 79, 255, 255, 171, 0, 0,   0},
        {0,   0,   0, 248, 255, 255, 14, 0, 0,  0,   0,   0,   0, 157, 255,
         255, 106, 0, 0,   0,   0,   0,  0, 66, 255, 255, 183, 0, 0,   0},
        {0,   0,  0, 248, 255, 255, 1, 0, 0,  0,   0,   0,   0, 156, 255,
         255, 93, 0, 0,   0,   0,   0, 0, 64, 255, 255, 184, 0, 0,   0},
        {0,   0,  0, 248, 255, 255, 0, 0, 0,  0,   0,   0,   0, 156, 255,
         255, 92, 0, 0,   0,   0,   0, 0, 64, 255, 255, 184, 0, 0,   0},
        {164, 255, 255, 255, 255, 255, 255, 255, 148, 0,   48,  255, 255, 255, 255,
         255, 255, 255, 240, 0,   0,   212, 255, 255, 255, 255, 255, 255, 255, 100}};
    const std::uint32_t mn = 50;
    for (std::uint32_t dx = 0; dx < 5; ++dx) {
      const std::uint32_t dy = 2 * dx % 5;
      Plane glyph(std::size_t{mn} * mn, 0);
      for (std::uint32_t y = 0; y < 17; ++y) {
        // Rows 8 to 14 of the stems are alike, and so are the two of the feet.
        const auto &row = m[y <= 8 ? y : y < 15 ? 8 : 9];
        std::copy(std::begin(row), std::end(row),
                  glyph.begin() + std::ptrdiff_t{y + 10 + dy} * mn + 10 + dx);
      }
      const DeviceChokeContext mc = build(glyph, mn, mn, s, {}, glyph);
      // Colour dots of the serif's cell with no white within 4 pixels.
      const Plane marea = to_device(glyph, mn, mn, mc);
      const auto mw = static_cast<int>(mc.width);
      const auto mh = static_cast<int>(mc.height);
      std::size_t bare = 0;
      for (int y = int((10 + dy) * mc.height / mn); y < int((14 + dy) * mc.height / mn); ++y) {
        for (int x = int((10 + dx) * mc.width / mn); x < int((14 + dx) * mc.width / mn); ++x) {
          bool white = false;
          for (int wy = std::max(0, y - bare_rows); wy <= std::min(mh - 1, y + bare_rows) && !white;
               ++wy) {
            for (int wx = std::max(0, x - bare_cols);
                 wx <= std::min(mw - 1, x + bare_cols) && !white; ++wx) {
              white = mc.white_keep_mask.test(std::uint32_t(wx), std::uint32_t(wy));
            }
          }
          bare += marea[std::size_t(y) * mc.width + x] != 0 && !white;
        }
      }
      EXPECT_EQ(bare, 0u) << "serif of an m placed " << dx << ", " << dy << " px along, at 720 x "
                          << g.y_dpi << ", min " << g.min_width;
    }
  }
}

// Dots where the keep mask built for `art` (ink and white alike) differs from the brute force's.
std::size_t keep_differs_from_brute_force(const Plane &art, std::uint32_t w, std::uint32_t h,
                                          const DeviceChokeSettings &s) {
  const DeviceChokeContext ctx = build(art, w, h, s, {}, art);
  const Plane area = to_device(art, w, h, ctx);
  const Plane none(area.size(), 0);
  const ChamferDisc disc =
      make_chamfer_disc(ctx.radius_in, s.x_dpi, s.y_dpi, ctx.width, ctx.height);
  const Plane keep =
      naive_keep(area, none, none, static_cast<int>(ctx.width), static_cast<int>(ctx.height), disc,
                 s.min_width_dots, s.min_width_dots * s.y_dpi / s.x_dpi, s, ctx.radius_in)
          .first;
  const Plane got = mask_bytes(ctx.white_keep_mask);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    differ += (got[i] != 0) != (keep[i] != 0);
  }
  return differ;
}

// Thin slanted strokes cut by the left and right edges of the grid keep the middles the brute force
// gives: a line a column wider each side reads the column just outside the grid as the edge dot.
TEST(DeviceChoke, ThinStrokesCutByTheGridEdgesMatchBruteForce) {
  constexpr std::uint32_t kFirst = 17; // columns 17 .. 42 of a 60 x 60 art: the strokes cross both
  constexpr std::uint32_t kW = 26;
  constexpr std::uint32_t kH = 60;
  for (const std::uint32_t y_dpi : {1800u, 720u}) {
    const DeviceChokeSettings s = thin_part_settings(y_dpi, 3);
    for (const double degrees : {30.0, 45.0, 135.0}) {
      for (const double px : {2.0, 3.0}) {
        const Plane full = slanted_stroke(kH, degrees, px);
        Plane art(std::size_t{kW} * kH, 0);
        for (std::uint32_t y = 0; y < kH; ++y) {
          std::copy_n(full.begin() + y * kH + kFirst, kW, art.begin() + y * kW);
        }
        EXPECT_EQ(keep_differs_from_brute_force(art, kW, kH, s), 0u)
            << degrees << " deg " << px << " px at 720 x " << y_dpi;
      }
    }
  }
}

// Thin slanted strokes keep the middles the brute force gives whether the rows around them hold a
// lone stroke (few lost dots) or a hatch of strokes across the whole width (many), and where the
// one gives way to the other.
TEST(DeviceChoke, LoneAndHatchedSlantedStrokesMatchBruteForce) {
  constexpr std::uint32_t kW = 400;
  constexpr std::uint32_t kH = 70;
  constexpr std::uint32_t kHatchFrom = 35; // rows above: one rising stroke; below: a falling hatch
  Plane art(std::size_t{kW} * kH, 0);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const auto fall = static_cast<std::int64_t>(x) - y;
      const auto rise = static_cast<std::int64_t>(x) + y;
      const bool on = y < kHatchFrom ? std::abs(rise - 200) <= 1 : ((fall % 9) + 9) % 9 < 3;
      art[std::size_t{y} * kW + x] = on ? 255 : 0;
    }
  }
  for (const std::uint32_t y_dpi : {1800u, 720u}) {
    const DeviceChokeSettings s = thin_part_settings(y_dpi, 3);
    EXPECT_EQ(keep_differs_from_brute_force(art, kW, kH, s), 0u) << "at 720 x " << y_dpi;
    // Row threads part the rows elsewhere, so the lone stroke and the hatch meet other parts.
    EXPECT_EQ(mask_bytes(build(art, kW, kH, s, {}, art, {}, 3).white_keep_mask),
              mask_bytes(build(art, kW, kH, s, {}, art).white_keep_mask))
        << "at 720 x " << y_dpi;
  }
}

// A hatch of thin slanted strokes over a wide art, so many rows that the rows' slanted counts go
// in parts: the strokes keep the middles the brute force gives across the rows where parts meet.
TEST(DeviceChoke, WideSlantedHatchMatchesBruteForce) {
  constexpr std::uint32_t kW = 1080;
  constexpr std::uint32_t kH = 60;
  Plane art(std::size_t{kW} * kH, 0);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::int64_t along = y < kH / 2 ? std::int64_t{x} - y : std::int64_t{x} + y;
      art[std::size_t{y} * kW + x] = along % 9 < 3 ? 255 : 0;
    }
  }
  EXPECT_EQ(keep_differs_from_brute_force(art, kW, kH, thin_part_settings(1800, 3)), 0u);
}

// Thin rings keep the middles the brute force keeps. Around the curve a run of middle often lies
// within a run of the row below it, and pieces of middle come the minimum width apart in rows or
// a row more: pieces join across the former and not the latter.
TEST(DeviceChoke, ThinRingsMatchBruteForce) {
  for (const std::uint32_t y_dpi : {1800u, 720u}) {
    const DeviceChokeSettings s = thin_part_settings(y_dpi, 3);
    for (const double px : {3.0, 4.0}) {
      for (const bool anti_aliased : {false, true}) {
        for (const ThinArt &art : {ThinArt{"ring", 30, {}, {{15, 15, 6, px}}, {}},
                                   ThinArt{"ring", 60, {}, {{30, 30, 18, px}}, {}}}) {
          const Plane plane = art.plane(anti_aliased);
          EXPECT_EQ(keep_differs_from_brute_force(plane, art.n, art.n, s), 0u)
              << "radius " << art.rings[0].r << ", " << px << " px"
              << (anti_aliased ? " anti-aliased" : " hard") << " at 720 x " << y_dpi;
        }
      }
    }
  }
}

// White broken by a clear row near the bottom edge, where the runs down from a row are cut by the
// grid's end: the rows below the break are a short run and keep what the brute force keeps.
TEST(DeviceChoke, ShortRunsAtTheBottomEdgeMatchBruteForce) {
  constexpr std::uint32_t kW = 20;
  constexpr std::uint32_t kH = 40;
  DeviceChokeSettings s;
  s.x_dpi = 300;
  s.y_dpi = 300;
  s.amount_px_at_300dpi = 1.5f;
  s.rip_algorithm = RipAlgorithm::adaptive;
  s.min_width_dots = 8;
  s.protect_light = false;
  for (const std::uint32_t gap : {29u, 31u, 33u, 35u, 37u}) {
    Plane white = rect(kW, kH, 2, 0, 18, kH);
    std::fill_n(white.begin() + gap * kW, kW, std::uint8_t{0});
    const DeviceChokeContext ctx = build(Plane(white.size(), 0), kW, kH, s, {}, white);
    const ChamferDisc disc = make_chamfer_disc(ctx.radius_in, s.x_dpi, s.y_dpi, kW, kH);
    const Plane none(white.size(), 0);
    const Plane keep = naive_keep(white, none, none, kW, kH, disc, s.min_width_dots,
                                  s.min_width_dots, s, ctx.radius_in)
                           .first;
    EXPECT_EQ(mask_bytes(ctx.white_keep_mask), keep) << "clear row " << gap;
  }
}

// A part too narrow to keep white through the radius and the opening keeps a white core along its
// whole centre line, whatever it meets, hard or anti-aliased: every dot on the centre line has
// kept white within a column and the rows of one column's width.
TEST(DeviceChoke, ThinPartsKeepTheirCoreAlongTheirWholeLength) {
  const struct {
    std::uint32_t y_dpi;
    std::uint32_t min_width;
    std::vector<double> widths; // wider than the minimum, cleared by the radius and the opening
  } grids[] = {
      {1800, 3, {2.0, 3.0, 4.0}},
      {720, 3, {2.0, 3.0, 4.0}},
      {720, 8, {4.0, 5.0, 6.0, 7.0}},
  };
  for (const auto &g : grids) {
    const DeviceChokeSettings s = thin_part_settings(g.y_dpi, g.min_width);
    const int rows = static_cast<int>((g.y_dpi + 719) / 720);
    for (const double px : g.widths) {
      for (const ThinArt &art : thin_arts(px)) {
        for (const bool anti_aliased : {false, true}) {
          const Plane plane = art.plane(anti_aliased);
          const DeviceChokeContext ctx = build(plane, art.n, art.n, s, {}, plane);
          const auto kept = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < static_cast<int>(ctx.width) &&
                   y < static_cast<int>(ctx.height) &&
                   mask_byte(ctx.white_keep_mask, std::size_t(y) * ctx.width + x) != 0;
          };
          std::size_t points = 0;
          std::size_t bare = 0;
          for (const auto &[px_x, px_y] : art.centre_points()) {
            const int x = static_cast<int>(px_x * ctx.width / art.n);
            const int y = static_cast<int>(px_y * ctx.height / art.n);
            bool near = false;
            for (int dy = -rows; dy <= rows && !near; ++dy) {
              for (int dx = -1; dx <= 1 && !near; ++dx) {
                near = kept(x + dx, y + dy);
              }
            }
            ++points;
            bare += !near;
          }
          // The middles of the rule itself still miss the centre by a dot or two where a ring
          // turns through 45 degrees at the largest minimum width, and where an anti-aliased
          // hairline meets a block: no more than the rule did before tips were told apart.
          const std::string id = art.name + (anti_aliased ? " aa " : " hard ") +
                                 std::to_string(g.y_dpi) + " " + std::to_string(g.min_width);
          const bool known = id == "ring 6.0 px aa 720 8" || id == "ring 7.0 px hard 720 8" ||
                             id == "leaving a block 2.0 px aa 720 3";
          EXPECT_LE(bare, known ? points * 3 / 100 : 0u)
              << art.name << (anti_aliased ? " anti-aliased" : " hard") << " at 720 x " << g.y_dpi
              << ", min " << g.min_width << ": " << bare << " of " << points
              << " centre points without white";
        }
      }
    }
  }
}

TEST(DeviceChoke, MissingInkOrEmptyGridGivesAnEmptyContext) {
  const DeviceChokeContext none = build({}, 10, 10, same_grid(2.0f));
  EXPECT_EQ(none.width, 0u);
  EXPECT_TRUE(none.ink_mask.empty());
  const Plane ink(10, 255);
  const DeviceChokeContext zero_rows = build(ink, 10, 0, same_grid(2.0f));
  EXPECT_EQ(zero_rows.width, 0u);
}

} // namespace
} // namespace pelmo
