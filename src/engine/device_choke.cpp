#include "engine/device_choke.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "engine/chamfer_disc.h"
#include "engine/resample.h"
#include "engine/row_parallel.h"

namespace pelmo {
namespace {

constexpr std::uint8_t kSet = 255;

// Rows of target dots handled together by the spread, so the dots a seed reaches stay in cache.
constexpr std::size_t kSpreadTileRows = 32;

bool present(std::span<const std::uint8_t> plane, std::uint64_t n) { return plane.size() >= n; }

struct Grid {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::size_t at(std::size_t x, std::size_t y) const { return y * w + x; }
};

// Runs of D through a dot, along x and then y, each walked at most `limit` steps per side: the dot
// is thin when one of the runs stays within `limit`.
bool is_thin(const std::vector<std::uint8_t> &d, const Grid &g, std::uint32_t x, std::uint32_t y,
             std::uint32_t limit) {
  const std::int64_t steps[2][2] = {{1, 0}, {0, 1}};
  for (const auto &step : steps) {
    std::uint64_t run = 1;
    for (const std::int64_t sign : {-1, 1}) {
      std::int64_t cx = x;
      std::int64_t cy = y;
      for (std::uint32_t k = 0; k < limit; ++k) {
        cx += sign * step[0];
        cy += sign * step[1];
        if (cx < 0 || cy < 0 || cx >= g.w || cy >= g.h ||
            d[g.at(static_cast<std::size_t>(cx), static_cast<std::size_t>(cy))] == 0) {
          break;
        }
        ++run;
      }
    }
    if (run <= limit) {
      return true;
    }
  }
  return false;
}

void build_keep_mask(DeviceChokeContext &ctx, const ChamferDisc &disc, std::size_t threads,
                     std::vector<std::uint8_t> &thin_ring) {
  const Grid g{ctx.width, ctx.height};
  const std::size_t n = std::size_t{g.w} * g.h;
  const std::uint32_t half = ctx.min_width_dots > 1 ? ctx.min_width_dots / 2 : 0;

  std::vector<std::uint8_t> ta(n);
  erode_mask(ctx.white_area_mask, ta, g.w, g.h, disc.rows, threads);
  std::vector<std::uint8_t> td(n);
  if (half > 0) {
    const RowRuns square = square_runs(static_cast<std::int32_t>(half));
    std::vector<std::uint8_t> opened(n);
    erode_mask(ta, td, g.w, g.h, square, threads);
    dilate_mask(td, opened, g.w, g.h, square, threads);
    dilate_mask(opened, td, g.w, g.h, disc.rows, threads);
  } else {
    dilate_mask(ta, td, g.w, g.h, disc.rows, threads);
  }

  const bool has_light = !ctx.light_mask.empty();
  std::vector<std::uint8_t> thin(n, 0);
  std::atomic<bool> any_thin{false};
  parallel_for_rows(g.h, threads, [&](std::size_t first, std::size_t end) {
    bool found = false;
    for (std::size_t y = first; y < end; ++y) {
      for (std::size_t x = 0; x < g.w; ++x) {
        const std::size_t i = g.at(x, y);
        const bool area = ctx.white_area_mask[i] != 0;
        const bool light = area && has_light && ctx.light_mask[i] != 0;
        bool thin_here = false;
        if (area && !light && td[i] == 0) {
          thin_here = is_thin(ctx.white_area_mask, g, static_cast<std::uint32_t>(x),
                              static_cast<std::uint32_t>(y), ctx.min_width_dots);
        }
        const bool keep =
            ctx.protect_mask[i] != 0 || light || (ta[i] != 0 && td[i] != 0) || thin_here;
        ctx.white_keep_mask[i] = keep ? kSet : 0;
        if (thin_here && ctx.protect_mask[i] == 0) {
          thin[i] = kSet;
          found = true;
        }
      }
    }
    if (found) {
      any_thin.store(true, std::memory_order_relaxed);
    }
  });
  if (any_thin.load()) {
    thin_ring.assign(n, 0);
    dilate_mask(thin, thin_ring, g.w, g.h, disc.rows, threads);
  } else {
    thin_ring.clear();
  }
}

// clear[x] |= no ink at x.
void mark_clear(const std::uint8_t *__restrict ink, std::uint8_t *__restrict clear, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    clear[x] |= static_cast<std::uint8_t>(ink[x] == 0 ? 1 : 0);
  }
}

// flags[x] = a seed (inked, not protected) with a dot without ink in its 3 x 3 block, given
// clear[x] = some dot without ink in column x of the three rows.
void boundary_flags(const std::uint8_t *__restrict clear, const std::uint8_t *__restrict ink,
                    const std::uint8_t *__restrict protect, std::uint8_t *__restrict flags,
                    std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    const std::uint8_t left = x > 0 ? clear[x - 1] : 0;
    const std::uint8_t right = x + 1 < n ? clear[x + 1] : 0;
    const std::uint8_t seed = static_cast<std::uint8_t>((ink[x] != 0) & (protect[x] == 0));
    flags[x] = static_cast<std::uint8_t>((left | clear[x] | right) & seed);
  }
}

// Appends the positions of the non-zero flags, skipping zero words.
void collect_set(const std::uint8_t *flags, std::size_t n, std::vector<std::uint32_t> &out) {
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, flags + x, 8);
    if (word == 0) {
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k) {
      if (flags[x + k] != 0) {
        out.push_back(static_cast<std::uint32_t>(x + k));
      }
    }
  }
  for (; x < n; ++x) {
    if (flags[x] != 0) {
      out.push_back(static_cast<std::uint32_t>(x));
    }
  }
}

// Returns whether any dot took a seed's value.
bool spread_colour(DeviceChokeContext &ctx, const ChamferDisc &disc, bool confine,
                   const std::vector<std::uint8_t> &ring, std::size_t threads) {
  const Grid g{ctx.width, ctx.height};
  const auto w = static_cast<std::int64_t>(g.w);
  const auto h = static_cast<std::int64_t>(g.h);

  // Seeds with a neighbour inside the grid that carries no ink, per row in column order. A seed
  // is inked itself, so "some dot of its 3 x 3 block is without ink" says the same.
  std::vector<std::vector<std::uint32_t>> boundary(g.h);
  parallel_for_rows(g.h, threads, [&](std::size_t first, std::size_t end) {
    std::vector<std::uint8_t> clear_column(g.w);
    std::vector<std::uint8_t> flags(g.w);
    for (std::size_t yu = first; yu < end; ++yu) {
      const auto y = static_cast<std::int64_t>(yu);
      std::fill(clear_column.begin(), clear_column.end(), std::uint8_t{0});
      for (std::int64_t r = std::max<std::int64_t>(0, y - 1); r <= std::min(h - 1, y + 1); ++r) {
        mark_clear(ctx.ink_mask.data() + static_cast<std::size_t>(r) * g.w, clear_column.data(),
                   g.w);
      }
      boundary_flags(clear_column.data(), ctx.ink_mask.data() + yu * g.w,
                     ctx.protect_mask.data() + yu * g.w, flags.data(), g.w);
      collect_set(flags.data(), g.w, boundary[yu]);
    }
  });
  if (std::all_of(boundary.begin(), boundary.end(), [](const auto &r) { return r.empty(); })) {
    return false;
  }
  std::atomic<bool> reached{false};

  const std::int64_t reach = disc.rows.reach;
  const auto *offsets = disc.offsets.data();
  const std::size_t groups = disc.group_starts.size() - 1;
  // A target takes the first seed in the order (distance group, seed row, seed column): the
  // nearest by the octagonal distance with ties to the upper, then the left seed. Tiles of target
  // rows only bound the seeds visited, so the result is the same for any block or tile split.
  parallel_for_rows(g.h, threads, [&](std::size_t first, std::size_t end) {
    bool any = false;
    for (std::size_t t0 = first; t0 < end; t0 += kSpreadTileRows) {
      const auto b0 = static_cast<std::int64_t>(t0);
      const auto b1 = static_cast<std::int64_t>(std::min(end, t0 + kSpreadTileRows));
      const std::int64_t s0 = std::max<std::int64_t>(0, b0 - reach);
      const std::int64_t s1 = std::min<std::int64_t>(h - 1, b1 - 1 + reach);
      for (std::size_t grp = 0; grp < groups; ++grp) {
        const ChamferOffset *o0 = offsets + disc.group_starts[grp];
        const ChamferOffset *o1 = offsets + disc.group_starts[grp + 1];
        for (std::int64_t sy = s0; sy <= s1; ++sy) {
          const auto &row = boundary[static_cast<std::size_t>(sy)];
          if (row.empty()) {
            continue;
          }
          for (const std::uint32_t sx : row) {
            const auto seed = static_cast<std::uint32_t>(sy * w + sx);
            for (const ChamferOffset *o = o0; o != o1; ++o) {
              const std::int64_t ty = sy + o->dy;
              const std::int64_t tx = static_cast<std::int64_t>(sx) + o->dx;
              if (ty < b0 || ty >= b1 || tx < 0 || tx >= w) {
                continue;
              }
              const auto t = static_cast<std::size_t>(ty * w + tx);
              if (ctx.ink_mask[t] != 0 || ctx.protect_mask[t] != 0 ||
                  ctx.nearest_seed[t] != kNoSeed || (confine && ring[t] == 0)) {
                continue;
              }
              ctx.nearest_seed[t] = seed;
              ctx.spread_mask[t] = kSet;
              any = true;
            }
          }
        }
      }
    }
    if (any) {
      reached.store(true, std::memory_order_relaxed);
    }
  });
  return reached.load();
}

} // namespace

DeviceChokeContext build_device_choke_context(const DeviceChokePlanes &planes,
                                              const DeviceChokeSettings &settings,
                                              std::size_t threads) {
  DeviceChokeContext ctx;
  const std::uint64_t src_n = std::uint64_t{planes.src_w} * planes.rows;
  if (planes.src_w == 0 || planes.rows == 0 || planes.total == 0 ||
      !present(planes.ink_coverage, src_n) || planes.ink_coverage.empty()) {
    return ctx;
  }
  const float sx = resample_scale(settings.src_dpi, settings.x_dpi);
  const float sy = resample_scale(settings.src_dpi, settings.y_dpi);
  const StripDeviceRows rows = strip_device_rows(planes.row_off, planes.rows, planes.total, sy);
  ctx.width = device_extent(planes.src_w, sx);
  ctx.height = rows.count;
  const std::uint64_t n = std::uint64_t{ctx.width} * ctx.height;
  if (n == 0) {
    return ctx;
  }
  if (n >= kNoSeed) {
    throw std::overflow_error("RipEngine::build_device_choke: strip exceeds 32-bit dot indices");
  }
  const float amount = settings.amount_px_at_300dpi;
  ctx.radius_in = amount > 0.0f ? amount / 300.0f : 0.0f;
  ctx.radius_px_x = static_cast<float>(settings.x_dpi) * ctx.radius_in;
  ctx.radius_px_y = static_cast<float>(settings.y_dpi) * ctx.radius_in;
  const bool white_given = present(planes.white, src_n);
  ctx.adaptive = settings.rip_algorithm == RipAlgorithm::adaptive && white_given;
  ctx.min_width_dots = ctx.adaptive ? std::max<std::uint32_t>(1, settings.min_width_dots) : 0;
  ctx.protect_light = ctx.adaptive && settings.protect_light;

  ctx.ink_mask.assign(n, 0);
  ctx.protect_mask.assign(n, 0);
  ctx.spread_mask.assign(n, 0);
  ctx.nearest_seed.assign(n, kNoSeed);
  if (ctx.adaptive) {
    ctx.white_area_mask.assign(n, 0);
    ctx.white_keep_mask.assign(n, 0);
  }
  if (ctx.protect_light) {
    ctx.light_mask.assign(n, 0);
  }

  const Grid g{ctx.width, ctx.height};
  std::vector<std::uint32_t> src_col(g.w);
  for (std::uint32_t x = 0; x < g.w; ++x) {
    src_col[x] = nearest_source_index(x, g.w, planes.src_w);
  }
  std::vector<std::uint32_t> src_row(g.h);
  const std::uint64_t lo = planes.row_off;
  const std::uint64_t hi = lo + planes.rows - 1;
  for (std::uint32_t y = 0; y < g.h; ++y) {
    const std::uint64_t r = nearest_source_index(y + rows.first, rows.dev_total, planes.total);
    src_row[y] = static_cast<std::uint32_t>(std::clamp(r, lo, hi) - lo);
  }

  const bool protect_given = present(planes.protect, src_n);
  const bool light_given = present(planes.light, src_n);
  std::vector<std::uint64_t> row_seeds(g.h, 0);
  std::vector<std::uint8_t *> row_masks{ctx.ink_mask.data(), ctx.protect_mask.data(),
                                        ctx.spread_mask.data()};
  if (ctx.adaptive) {
    row_masks.push_back(ctx.white_area_mask.data());
  }
  if (ctx.protect_light) {
    row_masks.push_back(ctx.light_mask.data());
  }
  parallel_for_rows(g.h, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
      std::uint64_t seeds = 0;
      if (y > first && src_row[y] == src_row[y - 1]) {
        // Rows that sample the same source row classify alike; only the seed indices differ.
        for (std::uint8_t *m : row_masks) {
          std::copy_n(m + (y - 1) * g.w, g.w, m + y * g.w);
        }
        const std::uint8_t *a = ctx.ink_mask.data() + y * g.w;
        const std::uint8_t *b = ctx.protect_mask.data() + y * g.w;
        std::uint32_t *seed = ctx.nearest_seed.data() + y * g.w;
        const auto base = static_cast<std::uint32_t>(y * g.w);
        for (std::uint32_t x = 0; x < g.w; ++x) {
          const bool is_seed = a[x] != 0 && b[x] == 0;
          seed[x] = is_seed ? base + x : kNoSeed;
          seeds += is_seed ? 1 : 0;
        }
        row_seeds[y] = seeds;
        continue;
      }
      const std::size_t src_base = std::size_t{src_row[y]} * planes.src_w;
      for (std::size_t x = 0; x < g.w; ++x) {
        const std::size_t s = src_base + src_col[x];
        const std::size_t i = g.at(x, y);
        const std::uint8_t v = planes.ink_coverage[s];
        const bool p = protect_given && planes.protect[s] != 0;
        if (ctx.adaptive && (p || planes.white[s] != 0)) {
          ctx.white_area_mask[i] = kSet;
        }
        if (ctx.protect_light) {
          const bool light = light_given ? planes.light[s] != 0 : (planes.white[s] != 0 && v <= 2);
          ctx.light_mask[i] = light ? kSet : 0;
        }
        if (v > 2) {
          ctx.ink_mask[i] = kSet;
          ctx.spread_mask[i] = kSet;
        }
        if (p) {
          ctx.protect_mask[i] = kSet;
        } else if (v > 2) {
          ctx.nearest_seed[i] = static_cast<std::uint32_t>(i);
          ++seeds;
        }
      }
      row_seeds[y] = seeds;
    }
  });
  const std::uint64_t seeds = std::accumulate(row_seeds.begin(), row_seeds.end(), std::uint64_t{0});
  ctx.colour_spread = false;

  if (!(ctx.radius_in > 0.0f)) {
    if (ctx.adaptive) {
      ctx.white_keep_mask = ctx.white_area_mask;
    }
    return ctx;
  }

  const ChamferDisc disc =
      make_chamfer_disc(ctx.radius_in, settings.x_dpi, settings.y_dpi, g.w, g.h);
  std::vector<std::uint8_t> thin_ring;
  if (ctx.adaptive) {
    build_keep_mask(ctx, disc, threads, thin_ring);
  }

  // With the adaptive algorithm colour spreads only into the ring around thin white lines.
  const bool confine = settings.rip_algorithm == RipAlgorithm::adaptive;
  if (seeds == 0 || seeds == n || (confine && thin_ring.empty())) {
    return ctx;
  }
  ctx.colour_spread = spread_colour(ctx, disc, confine, thin_ring, threads);
  return ctx;
}

} // namespace pelmo
