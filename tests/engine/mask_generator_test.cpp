/*
 * Tests the void-and-cluster generator. literal_mask is a plain reference that does a full linear
 * scan for every choice, and fast_mask must give byte-identical output across odd sizes and
 * kernels that wrap. Other tests check that each mask holds distinct thresholds and depends only
 * on its seed. They also check that bad arguments throw the exact expected message. The bounded
 * settle loop must stop with one warning, and the default masks must stay below their settle
 * bound.
 */
#include "engine/mask_cache.h"
#include "engine/row_parallel.h"
#include "engine/void_and_cluster.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace pelmo {
namespace {

// The void-and-cluster procedure run literally: full linear scans for every step. Slow, so only
// for small tiles; the production generator must pick exactly the same pixels.
std::vector<std::uint8_t> literal_mask(std::int64_t w, std::int64_t h, std::uint64_t seed,
                                       float sigma) {
  const std::int64_t n = w * h;
  // The kernel radius is ceil(3 sigma) and at least 1: sigma 1.5 gives r = 5 and an 11 x 11
  // kernel, and sigma 0.2 gives r = 1 and a 3 x 3 kernel.
  const std::int64_t r = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(3 * sigma)), 1);
  const std::int64_t size = 2 * r + 1;
  std::vector<float> kernel(static_cast<std::size_t>(size * size));
  // Equals 2 sigma squared, the Gaussian's denominator.
  const float two_sigma_sq = (sigma + sigma) * sigma;
  for (std::int64_t dy = -r; dy <= r; ++dy) {
    for (std::int64_t dx = -r; dx <= r; ++dx) {
      kernel[static_cast<std::size_t>((dy + r) * size + dx + r)] =
          std::exp(-static_cast<float>(dx * dx + dy * dy) / two_sigma_sq);
    }
  }
  // Toroidal wrap that also handles negative v, because C++ % keeps the sign of v: wrap(-1, 7) = 6
  // and wrap(-5, 3) = 1.
  const auto wrap = [](std::int64_t v, std::int64_t m) { return ((v % m) + m) % m; };
  // Adds or subtracts the kernel centred on pixel p with wrapping. When the kernel is wider than
  // the tile, the same cell is hit several times and takes every term.
  const auto apply = [&](std::vector<float> &e, std::int64_t p, bool add) {
    const std::int64_t y0 = p / w;
    const std::int64_t x0 = p % w;
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      for (std::int64_t dx = -r; dx <= r; ++dx) {
        float &cell = e[static_cast<std::size_t>(wrap(y0 + dy, h) * w + wrap(x0 + dx, w))];
        const float k = kernel[static_cast<std::size_t>((dy + r) * size + dx + r)];
        cell = add ? cell + k : cell - k;
      }
    }
  };
  // Returns the set pixel with the highest energy. The strict > keeps the lowest index on ties,
  // which the fast generator must reproduce.
  const auto cluster = [&](const std::vector<std::uint8_t> &bits, const std::vector<float> &e) {
    std::int64_t best = 0;
    float best_e = -1e9f;
    for (std::int64_t p = 0; p < n; ++p) {
      if (bits[static_cast<std::size_t>(p)] && e[static_cast<std::size_t>(p)] > best_e) {
        best_e = e[static_cast<std::size_t>(p)];
        best = p;
      }
    }
    return best;
  };
  // Returns the unset pixel with the lowest energy, again keeping the lowest index on ties.
  const auto void_ = [&](const std::vector<std::uint8_t> &bits, const std::vector<float> &e) {
    std::int64_t best = 0;
    float best_e = 1e9f;
    for (std::int64_t p = 0; p < n; ++p) {
      if (!bits[static_cast<std::size_t>(p)] && e[static_cast<std::size_t>(p)] < best_e) {
        best_e = e[static_cast<std::size_t>(p)];
        best = p;
      }
    }
    return best;
  };

  std::vector<std::uint8_t> bits(static_cast<std::size_t>(n), 0);
  std::vector<float> energy(static_cast<std::size_t>(n), 0.0f);
  // One tenth of the pixels, at least one, are placed at start: a 2 x 1 tile places one.
  const std::int64_t m = std::max<std::int64_t>(n / 10, 1);
  std::uint64_t state = seed;
  // Xorshift64 draws positions until m distinct pixels are set; a draw that lands on a set pixel
  // is skipped without counting.
  for (std::int64_t placed = 0; placed < m;) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const auto p = static_cast<std::int64_t>(state % static_cast<std::uint64_t>(n));
    if (!bits[static_cast<std::size_t>(p)]) {
      bits[static_cast<std::size_t>(p)] = 1;
      apply(energy, p, true);
      ++placed;
    }
  }
  // Moves the tightest cluster pixel into the largest void until the void chosen is the pixel just
  // removed, at which point the pattern is settled.
  for (;;) {
    const std::int64_t c = cluster(bits, energy);
    bits[static_cast<std::size_t>(c)] = 0;
    apply(energy, c, false);
    const std::int64_t v = void_(bits, energy);
    bits[static_cast<std::size_t>(v)] = 1;
    apply(energy, v, true);
    if (v == c) {
      break;
    }
  }
  // Ranks run from 0 to n - 1. The settled pattern's pixels get ranks m - 1 down to 0 by
  // repeatedly removing clusters, and the empty pixels get ranks m upward by filling voids. Each
  // phase works on its own copy.
  std::vector<std::int64_t> rank(static_cast<std::size_t>(n), -1);
  {
    auto b = bits;
    auto e = energy;
    for (std::int64_t k = m - 1; k >= 0; --k) {
      const std::int64_t c = cluster(b, e);
      rank[static_cast<std::size_t>(c)] = k;
      b[static_cast<std::size_t>(c)] = 0;
      apply(e, c, false);
    }
  }
  {
    auto b = bits;
    auto e = energy;
    for (std::int64_t k = m; k < n; ++k) {
      const std::int64_t v = void_(b, e);
      rank[static_cast<std::size_t>(v)] = k;
      b[static_cast<std::size_t>(v)] = 1;
      apply(e, v, true);
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
  for (std::int64_t p = 0; p < n; ++p) {
    // Scales the rank to 0..255 by integer division. With 256 pixels, rank k maps to k; with 2
    // pixels, the ranks map to 0 and 255.
    out[static_cast<std::size_t>(p)] =
        static_cast<std::uint8_t>(rank[static_cast<std::size_t>(p)] * 255 / (n - 1));
  }
  return out;
}

// Runs the production generator into a buffer of w * h bytes, optionally filling stats.
std::vector<std::uint8_t> fast_mask(std::int64_t w, std::int64_t h, std::uint64_t seed, float sigma,
                                    VoidAndClusterStats *stats = nullptr) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h));
  generate_void_and_cluster_mask(out.data(), w, h, seed, sigma, stats);
  return out;
}

struct TileCase {
  std::int64_t w;
  std::int64_t h;
  float sigma;
  std::uint32_t mask_index;
};

TEST(VoidAndCluster, MatchesAPlainSearchOnSmallTiles) {
  const TileCase cases[] = {
      {64, 64, 1.5f, 0},  // default sigma, power-of-two tile
      {128, 96, 1.5f, 1}, // many search blocks, a count that is no power of two
      {48, 40, 1.5f, 3},  // tile not a multiple of the search blocks
      {37, 23, 2.3f, 1},  // odd sizes, larger kernel
      {16, 16, 0.2f, 2},  // 3 x 3 kernel
      {9, 7, 1.5f, 5},    // kernel (11 x 11) wider and taller than the tile: wraps onto itself
      {40, 3, 1.0f, 4},   // kernel taller than the tile only
      {2, 1, 1.5f, 0},    // smallest tile
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sigma " +
                 std::to_string(c.sigma));
    const std::uint64_t seed = mask_seed(c.mask_index);
    // The whole masks are compared, so a single different pixel choice fails the case.
    EXPECT_EQ(fast_mask(c.w, c.h, seed, c.sigma), literal_mask(c.w, c.h, seed, c.sigma));
  }
}

// A 16 x 16 tile has 256 pixels, so every value 0..255 must occur exactly once. The same seed must
// repeat its mask, and another seed must change it.
TEST(VoidAndCluster, HoldsEveryRankOnceAndIsDeterministic) {
  const auto mask = fast_mask(16, 16, mask_seed(0), 1.5f);
  std::vector<std::uint8_t> sorted = mask;
  std::sort(sorted.begin(), sorted.end());
  for (int t = 0; t < 256; ++t) {
    ASSERT_EQ(sorted[static_cast<std::size_t>(t)], t);
  }
  EXPECT_EQ(fast_mask(16, 16, mask_seed(0), 1.5f), mask);
  EXPECT_NE(fast_mask(16, 16, mask_seed(1), 1.5f), mask);

  // The two ranks of a 2 x 1 tile become 0 and 255, in an order set by the seed.
  const auto two = fast_mask(2, 1, mask_seed(0), 1.5f);
  EXPECT_TRUE(
      (two == std::vector<std::uint8_t>{0, 255} || two == std::vector<std::uint8_t>{255, 0}));
}

// Each bad case must throw invalid_argument with the exact message, before writing anything. The
// buffer holds only 64 bytes, yet a 65536 x 32768 request is passed with it.
TEST(VoidAndCluster, RefusesBadArguments) {
  std::vector<std::uint8_t> buf(64);
  const std::string bad_args = "MaskCache: invalid V&C generation parameters";
  const std::string bad_size = "MaskCache: V&C tile size is out of supported range";
  struct Case {
    std::uint8_t *dest;
    std::int64_t w;
    std::int64_t h;
    std::uint64_t seed;
    float sigma;
    std::string message;
  };
  const Case cases[] = {
      {nullptr, 4, 4, 1, 1.5f, bad_args},     {buf.data(), 0, 4, 1, 1.5f, bad_args},
      {buf.data(), 4, -1, 1, 1.5f, bad_args}, {buf.data(), 4, 4, 1, 0.0f, bad_args},
      {buf.data(), 4, 4, 1, 64.5f, bad_args}, {buf.data(), 4, 4, 1, std::nanf(""), bad_args},
      {buf.data(), 4, 4, 0, 1.5f, bad_args}, // a zero seed never leaves zero
      {buf.data(), 1, 1, 1, 1.5f, bad_size},  {buf.data(), 65536, 32768, 1, 1.5f, bad_size},
  };
  for (const auto &c : cases) {
    EXPECT_THAT([&] { generate_void_and_cluster_mask(c.dest, c.w, c.h, c.seed, c.sigma); },
                ::testing::ThrowsMessage<std::invalid_argument>(c.message))
        << c.w << "x" << c.h << " sigma " << c.sigma;
  }
}

// The free run must need more than one settle step; otherwise a bound of 1 would never cut the
// loop short.
TEST(VoidAndCluster, SettleBoundStopsTheLoopWithAWarning) {
  // Find a tile whose settle loop needs more than one step, then cap it at one.
  VoidAndClusterStats free_run;
  const auto unbounded = fast_mask(32, 32, mask_seed(0), 1.5f, &free_run);
  ASSERT_GT(free_run.settle_iterations, 1u);
  EXPECT_FALSE(free_run.settle_bound_reached);

  // The capture is created before the bounded run so that its warning is recorded and counted.
  test::LogCapture log;
  std::vector<std::uint8_t> bounded(32 * 32);
  VoidAndClusterStats stats;
  detail::generate_void_and_cluster_mask_bounded(bounded.data(), 32, 32, mask_seed(0), 1.5f, 1,
                                                 &stats);
  EXPECT_TRUE(stats.settle_bound_reached);
  EXPECT_EQ(stats.settle_iterations, 1u);
  EXPECT_EQ(log.count_containing("MaskCache: V&C settle loop stopped after 1 iterations"), 1u);
  // Still a complete ranking: the same thresholds, only placed differently.
  auto sorted_bounded = bounded;
  // Sorting compares the multisets: a cut-short settle loop still yields every threshold, only
  // placed differently.
  auto sorted_free = unbounded;
  std::sort(sorted_bounded.begin(), sorted_bounded.end());
  std::sort(sorted_free.begin(), sorted_free.end());
  EXPECT_EQ(sorted_bounded, sorted_free);
}

#if defined(__SANITIZE_ADDRESS__)
// Set when AddressSanitizer is detected, either by the GCC macro or by clang's __has_feature.
#define PELMO_SLOW_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMO_SLOW_UNDER_SANITIZER 1
#endif
#endif

TEST(VoidAndCluster, DefaultMasksNeverReachTheSettleBound) {
#ifdef PELMO_SLOW_UNDER_SANITIZER
  GTEST_SKIP() << "full-size generation is left to the optimised build";
#else
  const MaskParams defaults;
  // Widened before multiplying so the pixel count is computed in 64 bits.
  const auto n = std::int64_t{defaults.tile_w} * defaults.tile_h;
  std::vector<VoidAndClusterStats> stats(defaults.n_masks);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(n) * defaults.n_masks);
  // Each index writes only its own slice of scratch and its own stats entry, so the parallel
  // ranges share no written data.
  parallel_for_rows(defaults.n_masks, defaults.n_masks, [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      generate_void_and_cluster_mask(
          scratch.data() + i * static_cast<std::size_t>(n), defaults.tile_w, defaults.tile_h,
          mask_seed(static_cast<std::uint32_t>(i)), defaults.sigma, &stats[i]);
    }
  });
  for (std::size_t i = 0; i < stats.size(); ++i) {
    SCOPED_TRACE("mask " + std::to_string(i));
    EXPECT_FALSE(stats[i].settle_bound_reached);
    // Every default mask must settle in fewer steps than the bound derived from its pixel count.
    EXPECT_LT(stats[i].settle_iterations, void_and_cluster_settle_bound(n));
  }
#endif
}

} // namespace
} // namespace pelmo
