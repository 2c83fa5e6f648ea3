#pragma once

// Shared pieces of the choke and channel tests: random planes, a naive oracle of the structuring
// elements, and an engine set-up with small known masks.

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/bit_plane.h"
#include "engine/chamfer_disc.h"
#include "engine/device_choke.h"
#include "engine/mask_cache.h"
#include "engine/rip_engine.h"
#include "mask_fixture.h"
#include "support/temp_folder.h"

namespace pelmo::test {

// A choke mask as bytes, 255 set and 0 clear, row-major (empty for an empty plane).
inline std::vector<std::uint8_t> mask_bytes(const BitPlane &plane) {
  std::vector<std::uint8_t> out;
  if (plane.empty()) {
    return out;
  }
  out.resize(std::size_t{plane.width} * plane.height);
  for (std::uint32_t y = 0; y < plane.height; ++y) {
    unpack_bits(plane.row(y), plane.width, out.data() + std::size_t{y} * plane.width);
  }
  return out;
}

// Dot i of a mask (row-major index) as 255 or 0.
inline std::uint8_t mask_byte(const BitPlane &plane, std::size_t i) {
  return plane.test(i % plane.width, i / plane.width) ? 255 : 0;
}

// The seeds of a context as a plane: each reached dot's listed seed, kNoSeed everywhere else.
// A list that does not match the reached dots gives an empty plane.
inline std::vector<std::uint32_t> seed_plane(const DeviceChokeContext &ctx) {
  std::vector<std::uint32_t> plane(std::size_t{ctx.width} * ctx.height, kNoSeed);
  if (ctx.nearest_seed.empty()) {
    return plane;
  }
  if (ctx.seed_row_start.size() != std::size_t{ctx.height} + 1) {
    return {};
  }
  std::size_t k = 0;
  for (std::size_t y = 0; y < ctx.height; ++y) {
    if (k != ctx.seed_row_start[y]) {
      return {};
    }
    for (std::size_t i = y * ctx.width; i < (y + 1) * ctx.width; ++i) {
      if (mask_byte(ctx.spread_mask, i) != 0 && mask_byte(ctx.ink_mask, i) == 0) {
        if (k >= ctx.nearest_seed.size()) {
          return {};
        }
        plane[i] = ctx.nearest_seed[k++];
      }
    }
  }
  return k == ctx.nearest_seed.size() ? plane : std::vector<std::uint32_t>{};
}

// A plane of seeds with the inked dots' own entries cleared, as a context lists them.
inline std::vector<std::uint32_t> reached_only(std::vector<std::uint32_t> seeds,
                                               const DeviceChokeContext &ctx) {
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (mask_byte(ctx.ink_mask, i) != 0) {
      seeds[i] = kNoSeed;
    }
  }
  return seeds;
}

// Bytes that are non-zero with probability `density`; `value` gives the non-zero byte.
inline std::vector<std::uint8_t> random_plane(std::size_t n, double density, std::uint32_t seed,
                                              std::uint8_t value = 255) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(density);
  std::vector<std::uint8_t> plane(n);
  for (auto &v : plane) {
    v = on(rng) ? value : 0;
  }
  return plane;
}

// Random blobs rather than noise: rectangles of one value, so edges, wide areas and thin lines
// all occur.
inline std::vector<std::uint8_t> blob_plane(std::uint32_t w, std::uint32_t h, int blobs,
                                            std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> plane(std::size_t{w} * h, 0);
  for (int b = 0; b < blobs; ++b) {
    const std::uint32_t x0 = rng() % w;
    const std::uint32_t y0 = rng() % h;
    const std::uint32_t bw = 1 + rng() % std::max<std::uint32_t>(1, w / 3);
    const std::uint32_t bh = 1 + rng() % std::max<std::uint32_t>(1, h / 3);
    const auto v = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : 1 + rng() % 255);
    for (std::uint32_t y = y0; y < std::min(h, y0 + bh); ++y) {
      for (std::uint32_t x = x0; x < std::min(w, x0 + bw); ++x) {
        plane[std::size_t{y} * w + x] = v;
      }
    }
  }
  return plane;
}

// Every offset of an element, probed one by one.
inline std::vector<std::pair<int, int>> element_offsets(const RowRuns &shape) {
  std::vector<std::pair<int, int>> out;
  for (int dy = -shape.reach; dy <= shape.reach; ++dy) {
    const int half = shape.half[static_cast<std::size_t>(dy + shape.reach)];
    for (int dx = -half; dx <= half; ++dx) {
      out.emplace_back(dx, dy);
    }
  }
  return out;
}

inline std::vector<std::uint8_t> naive_morph(const std::vector<std::uint8_t> &in, int w, int h,
                                             const std::vector<std::pair<int, int>> &offsets,
                                             bool erode) {
  std::vector<std::uint8_t> out(in.size(), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool all = true;
      bool any = false;
      for (const auto &[dx, dy] : offsets) {
        const int nx = x + dx;
        const int ny = y + dy;
        const bool inside = nx >= 0 && ny >= 0 && nx < w && ny < h;
        const bool set = inside && in[static_cast<std::size_t>(ny * w + nx)] != 0;
        all = all && set;
        any = any || set;
      }
      const bool result = erode ? (in[static_cast<std::size_t>(y * w + x)] != 0 && all) : any;
      out[static_cast<std::size_t>(y * w + x)] = result ? 255 : 0;
    }
  }
  return out;
}

// Mask cache of six 32 x 32 pseudo-random masks, written once per test program.
inline const std::string &small_mask_folder() {
  static const TempFolder folder;
  static const std::string path = [] {
    MaskParams p;
    p.tile_w = 32;
    p.tile_h = 32;
    p.n_masks = 6;
    std::vector<std::uint8_t> masks(std::size_t{32} * 32 * 6);
    std::mt19937 rng(11);
    for (auto &m : masks) {
      m = static_cast<std::uint8_t>(rng() % 256);
    }
    write_bytes((folder.path() / mask_cache_file_name(p)).string(), cache_file_bytes(p, masks));
    return folder.path().string();
  }();
  return path;
}

inline RipEngineParams small_engine_params() {
  RipEngineParams p;
  p.mask.tile_w = 32;
  p.mask.tile_h = 32;
  p.mask.n_masks = 6;
  p.mask_cache_dir = small_mask_folder();
  p.n_channels = 5;
  return p;
}

} // namespace pelmo::test
