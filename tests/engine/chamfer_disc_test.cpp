/*
 * Tests make_chamfer_disc and the mask erosion and dilation by its row runs. The cases cover the
 * disc's reach on the default grid and the order of its offsets by distance group, then row and
 * column. They also compare the row-run results with naive_morph probing every offset, on random
 * and row-repeated planes, and check single-row elements wide enough to need 16- and 32-bit row
 * distances.
 */
#include "engine/chamfer_disc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "choke_fixture.h"

namespace pelmo {
namespace {

using test::element_offsets;
using test::naive_morph;
using test::random_plane;

TEST(ChamferDisc, ReachesThreeColumnsAndNineRowsAtDefaultGrid) {
  // 1.5 px at 300 dpi is 0.005 in: 3.6 columns at 720 dpi, 9 rows at 1800 dpi.
  const ChamferDisc disc = make_chamfer_disc(1.5f / 300.0f, 720, 1800, 10000, 10000);
  // The 10000 by 10000 grid is far larger than the disc, so nothing is trimmed.
  ASSERT_EQ(disc.rows.reach, 9);
  EXPECT_EQ(disc.rows.half[9], 3);  // dy = 0
  EXPECT_EQ(disc.rows.half[0], 0);  // dy = -9
  EXPECT_EQ(disc.rows.half[18], 0); // dy = +9
  for (const auto &o : disc.offsets) {
    // The slack above 0.005 allows for float rounding of the radius.
    EXPECT_LE(o.d, 0.005001);
  }
}

TEST(ChamferDisc, OffsetsRunByDistanceGroupThenRowThenColumn) {
  const ChamferDisc disc = make_chamfer_disc(2.0 / 300.0, 720, 1800, 1000, 1000);
  ASSERT_GE(disc.group_starts.size(), 2u);
  // The first offset is the centre, alone at distance zero.
  EXPECT_EQ(disc.offsets.front().dx, 0);
  EXPECT_EQ(disc.offsets.front().dy, 0);
  for (std::size_t g = 0; g + 1 < disc.group_starts.size(); ++g) {
    const auto first = disc.group_starts[g];
    const auto end = disc.group_starts[g + 1];
    // group_starts ends with an end index, so group g spans group_starts[g] up to group_starts[g +
    // 1], and no group is empty.
    ASSERT_LT(first, end);
    for (auto i = first + 1; i < end; ++i) {
      const auto &a = disc.offsets[i - 1];
      const auto &b = disc.offsets[i];
      EXPECT_NEAR(a.d, b.d, 1e-7);
      // Within a group, (dy, dx) strictly increases, so no offset repeats.
      EXPECT_TRUE(a.dy < b.dy || (a.dy == b.dy && a.dx < b.dx));
    }
    if (g > 0) {
      // Each group lies strictly farther out than the one before it.
      EXPECT_GT(disc.offsets[first].d - disc.offsets[first - 1].d, 1e-7);
    }
  }
}

// The row-run erosion and dilation against probing every offset, on random planes of several
// densities, for discs, squares and grids smaller than the element.
TEST(ChamferDisc, ErosionAndDilationMatchProbingEveryOffset) {
  struct Case {
    int w;
    int h;
    double radius_in;
    std::uint32_t x_dpi;
    std::uint32_t y_dpi;
  };
  // Among the cases are a 5 x 7 grid smaller than the element, a transposed 1800 x 720 grid, and
  // radius zero.
  const Case cases[] = {
      {97, 131, 1.5 / 300.0, 720, 1800}, {64, 40, 2.5 / 300.0, 720, 1800},
      {50, 50, 2.0 / 300.0, 300, 300},   {5, 7, 2.5 / 300.0, 720, 1800},
      {33, 3, 1.0 / 300.0, 1800, 720},   {40, 41, 0.0, 720, 1800},
      {90, 30, 10.0 / 300.0, 720, 300}, // rows up to 24 columns wide
  };
  std::uint32_t seed = 1;
  for (const auto &c : cases) {
    const auto n = static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h);
    const ChamferDisc disc =
        make_chamfer_disc(c.radius_in, c.x_dpi, c.y_dpi, static_cast<std::uint32_t>(c.w),
                          static_cast<std::uint32_t>(c.h));
    // The disc's offsets must be exactly those its row runs expand to.
    EXPECT_EQ(disc.offsets.size(), element_offsets(disc.rows).size());
    // The oracle probes the untrimmed disc, so trimming to the grid is checked as well.
    std::vector<std::pair<int, int>> disc_offsets;
    // A 100000-dot grid leaves the disc untrimmed.
    for (const auto &o : make_chamfer_disc(c.radius_in, c.x_dpi, c.y_dpi, 100000, 100000).offsets) {
      disc_offsets.emplace_back(o.dx, o.dy);
    }
    const RowRuns square = square_runs(1);
    for (const double density : {0.1, 0.5, 0.9, 0.99}) {
      const auto noise = random_plane(n, density, seed++);
      // Rows repeated in threes, as device rows repeat the source rows they sample.
      auto repeated = noise;
      for (int y = 0; y < c.h; ++y) {
        // Rows 0 to 2 copy noise row 0, rows 3 to 5 copy row 3, and so on.
        std::copy_n(noise.begin() + (y / 3) * 3 * c.w, c.w, repeated.begin() + y * c.w);
      }
      for (const auto &[in, threads] :
           {std::pair{noise, std::size_t{1}}, std::pair{noise, std::size_t{3}},
            std::pair{repeated, std::size_t{1}}}) {
        std::vector<std::uint8_t> out(n);
        erode_mask(in, out, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h),
                   disc.rows, threads);
        EXPECT_EQ(out, naive_morph(in, c.w, c.h, disc_offsets, true))
            << "erode " << c.w << "x" << c.h << " density " << density;
        dilate_mask(in, out, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h),
                    disc.rows, threads);
        EXPECT_EQ(out, naive_morph(in, c.w, c.h, disc_offsets, false))
            << "dilate " << c.w << "x" << c.h << " density " << density;
        erode_mask(in, out, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h),
                   square, threads);
        EXPECT_EQ(out, naive_morph(in, c.w, c.h, element_offsets(square), true));
        dilate_mask(in, out, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h),
                    square, threads);
        EXPECT_EQ(out, naive_morph(in, c.w, c.h, element_offsets(square), false));
      }
    }
  }
}

TEST(ChamferDisc, WideElementsUseWiderDistanceTypes) {
  // Half widths of 300 and 70000 need 16- and 32-bit row distances.
  for (const int half : {300, 70000}) {
    RowRuns shape;
    shape.reach = 0;
    // With reach 0 the element is a single row 2 * half + 1 wide.
    shape.half = {half};
    // For half 300 the row is 605 wide: the set dot at column 2 reaches column 302, and column 303
    // stays clear.
    const std::uint32_t w = 2 * static_cast<std::uint32_t>(half) + 5;
    std::vector<std::uint8_t> in(w, 0);
    in[2] = 255;
    std::vector<std::uint8_t> out(w);
    dilate_mask(in, out, w, 1, shape, 1);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2 + static_cast<std::size_t>(half)], 255);
    EXPECT_EQ(out[3 + static_cast<std::size_t>(half)], 0);
    std::fill(in.begin(), in.end(), 255);
    erode_mask(in, out, w, 1, shape, 1);
    // Out-of-plane dots count as clear, so on an all-set row column half keeps its whole element
    // inside the row, while column half - 1 reaches column -1 and is cleared.
    EXPECT_EQ(out[static_cast<std::size_t>(half)], 255);
    EXPECT_EQ(out[static_cast<std::size_t>(half) - 1], 0);
  }
}

} // namespace
} // namespace pelmo
