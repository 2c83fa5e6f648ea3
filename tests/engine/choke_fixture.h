#pragma once

// Shared pieces of the choke and channel tests: random planes, a naive oracle of the structuring
// elements, and an engine set-up with small known masks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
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

// Every offset of a disc, for naive_morph.
inline std::vector<std::pair<int, int>> disc_offsets(const ChamferDisc &disc) {
  std::vector<std::pair<int, int>> out;
  for (const auto &o : disc.offsets) {
    out.emplace_back(o.dx, o.dy);
  }
  return out;
}

// The set dots of `area` (w x h) on the line through (x, y) along (sx, sy): the dot and its
// unbroken neighbours both ways.
inline int run_through(const std::vector<std::uint8_t> &area, int w, int h, int x, int y, int sx,
                       int sy) {
  const auto set = [&](int px, int py) {
    return px >= 0 && py >= 0 && px < w && py < h &&
           area[static_cast<std::size_t>(py) * static_cast<std::size_t>(w) +
                static_cast<std::size_t>(px)] != 0;
  };
  int n = 1;
  for (int k = 1; set(x + k * sx, y + k * sy); ++k) {
    ++n;
  }
  for (int k = 1; set(x - k * sx, y - k * sy); ++k) {
    ++n;
  }
  return n;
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

// Art drawn with 4 x 4 samples a pixel: thin parts are strokes (from a to b, `px` wide) and
// rings; bodies are wide blocks whose edge fades out over `soft` pixels. Centre lines of the thin
// parts, where their white must be, come as points.
struct ThinArt {
  struct Stroke {
    double ax, ay, bx, by, px;
    double skip_a = 3.0; // length at each end that the centre line leaves out
    double skip_b = 3.0;
  };
  struct Ring {
    double cx, cy, r, px;
  };
  struct Body {
    double x0, y0, x1, y1, soft;
  };
  std::string name;
  std::uint32_t n = 0;
  std::vector<Stroke> strokes;
  std::vector<Ring> rings;
  std::vector<Body> bodies;

  double coverage_at(double x, double y) const {
    double c = 0.0;
    for (const Stroke &s : strokes) {
      const double len = std::hypot(s.bx - s.ax, s.by - s.ay);
      const double ux = (s.bx - s.ax) / len;
      const double uy = (s.by - s.ay) / len;
      const double along = (x - s.ax) * ux + (y - s.ay) * uy;
      const double across = -(x - s.ax) * uy + (y - s.ay) * ux;
      if (along >= 0 && along <= len && std::abs(across) < s.px / 2) {
        return 1.0;
      }
    }
    for (const Ring &r : rings) {
      if (std::abs(std::hypot(x - r.cx, y - r.cy) - r.r) < r.px / 2) {
        return 1.0;
      }
    }
    for (const Body &b : bodies) {
      const double out = std::max({b.x0 - x, x - b.x1, b.y0 - y, y - b.y1, 0.0});
      c = std::max(c, b.soft > 0 ? std::clamp(1.0 - out / b.soft, 0.0, 1.0) : out > 0 ? 0.0 : 1.0);
    }
    return c;
  }

  // Hard art sets the pixels at least half covered; anti-aliased art takes the coverage.
  std::vector<std::uint8_t> plane(bool anti_aliased) const {
    std::vector<std::uint8_t> out(std::size_t{n} * n, 0);
    for (std::uint32_t y = 0; y < n; ++y) {
      for (std::uint32_t x = 0; x < n; ++x) {
        double sum = 0.0;
        for (int k = 0; k < 16; ++k) {
          sum += coverage_at(x + (k % 4 + 0.5) / 4, y + (k / 4 + 0.5) / 4);
        }
        const double c = sum / 16;
        out[std::size_t{y} * n + x] =
            anti_aliased ? static_cast<std::uint8_t>(std::lround(255 * c)) : (c >= 0.5 ? 255 : 0);
      }
    }
    return out;
  }

  std::vector<std::pair<double, double>> centre_points() const {
    std::vector<std::pair<double, double>> out;
    for (const Stroke &s : strokes) {
      const double len = std::hypot(s.bx - s.ax, s.by - s.ay);
      for (double t = s.skip_a; t <= len - s.skip_b; t += 0.25) {
        out.emplace_back(s.ax + (s.bx - s.ax) * t / len, s.ay + (s.by - s.ay) * t / len);
      }
    }
    for (const Ring &r : rings) {
      for (double a = 0; a < 2 * M_PI; a += 0.25 / r.r) {
        out.emplace_back(r.cx + r.r * std::cos(a), r.cy + r.r * std::sin(a));
      }
    }
    return out;
  }
};

// Thin parts of `px` pixels: strokes at several angles, a ring, glyph-like junctions and
// crossings, a hairline along a soft-edged body and a stroke that leaves a block.
inline std::vector<ThinArt> thin_arts(double px) {
  std::vector<ThinArt> arts;
  const std::string w = std::to_string(px).substr(0, 3) + " px";
  for (const double degrees : {0.0, 30.0, 45.0, 60.0, 90.0, 135.0}) {
    const double c = 20 * std::cos(degrees * M_PI / 180);
    const double s = 20 * std::sin(degrees * M_PI / 180);
    arts.push_back({"stroke " + std::to_string(int(degrees)) + " deg " + w,
                    60,
                    {{30 - c, 30 + s, 30 + c, 30 - s, px}},
                    {},
                    {}});
  }
  arts.push_back({"ring " + w, 60, {}, {{30, 30, 18, px}}, {}});
  // A K: an upright stem and two arms from its middle; an X: two strokes crossing.
  arts.push_back({"junction " + w,
                  60,
                  {{20, 8, 20, 52, px}, {20, 30, 44, 8, px, 0.0}, {20, 30, 44, 52, px, 0.0}},
                  {},
                  {}});
  arts.push_back({"crossing " + w, 60, {{10, 10, 50, 50, px}, {10, 50, 50, 10, px}}, {}, {}});
  // A hairline 3 pixels from a body whose edge fades over 3 pixels, and a stroke that leaves a
  // block: its middle runs up to the block.
  arts.push_back({"along a body " + w,
                  70,
                  {{5, 30 + 3 + 3 + px / 2, 65, 30 + 3 + 3 + px / 2, px}},
                  {},
                  {{5, 5, 65, 30, 3.0}}});
  arts.push_back({"leaving a block " + w,
                  70,
                  {{35, 30, 35, 65, px, 0.0}, {35, 30, 62, 57, px, 0.0}},
                  {},
                  {{10, 5, 60, 30, 0.0}}});
  return arts;
}

} // namespace pelmo::test
