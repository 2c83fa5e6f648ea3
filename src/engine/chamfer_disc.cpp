#include "engine/chamfer_disc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "engine/row_parallel.h"

namespace pelmo {
namespace {

constexpr double kTie = 1e-7;
// Up to this cap the sweeps beat the sequential two-pass transform.
constexpr std::uint64_t kSmallCap = 16;
constexpr double kDiscSlack = 1e-6;

void require_sizes(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint64_t n,
                   const char *op) {
  if (in.size() < n || out.size() < n) {
    throw std::invalid_argument(std::string(op) + ": mask smaller than the grid");
  }
}

std::int32_t widest_half(const RowRuns &shape) {
  std::int32_t widest = 0;
  for (const std::int32_t h : shape.half) {
    widest = std::max(widest, h);
  }
  return widest;
}

// Per-row distance to the nearest pixel whose "set" state equals `target`, saturated at `cap`.
// With `edges_are_target` the columns -1 and width count as such pixels.
template <typename T>
void row_distance(const std::uint8_t *row, std::uint32_t width, bool target, bool edges_are_target,
                  std::uint64_t cap, T *out) {
  const std::int64_t w = width;
  const std::int64_t far = std::numeric_limits<std::int64_t>::max() / 4;
  std::int64_t last = edges_are_target ? -1 : -far;
  for (std::int64_t x = 0; x < w; ++x) {
    if ((row[x] != 0) == target) {
      last = x;
    }
    const auto d = static_cast<std::uint64_t>(x - last);
    out[x] = static_cast<T>(std::min(d, cap));
  }
  std::int64_t next = edges_are_target ? w : far;
  for (std::int64_t x = w - 1; x >= 0; --x) {
    if ((row[x] != 0) == target) {
      next = x;
    }
    const auto d = static_cast<std::uint64_t>(next - x);
    if (d < out[x]) {
      out[x] = static_cast<T>(d);
    }
  }
}

// The same distances for a small cap, as a few vectorisable sweeps: for each distance k from the
// cap down, mark the dots with a target k columns away.
void row_distance_small(const std::uint8_t *__restrict row, std::uint32_t width, bool target,
                        bool edges_are_target, std::uint8_t cap, std::uint8_t *__restrict out) {
  const std::size_t w = width;
  const std::uint8_t want = target ? 1 : 0;
  for (std::size_t x = 0; x < w; ++x) {
    out[x] = cap;
  }
  for (std::size_t k = cap - 1u; k >= 1; --k) {
    const auto kv = static_cast<std::uint8_t>(k);
    for (std::size_t x = k; x < w; ++x) {
      out[x] = static_cast<std::uint8_t>(row[x - k] != 0) == want ? kv : out[x];
    }
    for (std::size_t x = 0; x + k < w; ++x) {
      out[x] = static_cast<std::uint8_t>(row[x + k] != 0) == want ? kv : out[x];
    }
  }
  for (std::size_t x = 0; x < w; ++x) {
    out[x] = static_cast<std::uint8_t>(row[x] != 0) == want ? 0 : out[x];
  }
  if (edges_are_target) {
    for (std::size_t x = 0; x < std::min<std::size_t>(cap, w); ++x) {
      out[x] = std::min(out[x], static_cast<std::uint8_t>(x + 1));
      out[w - 1 - x] = std::min(out[w - 1 - x], static_cast<std::uint8_t>(x + 1));
    }
  }
}

// out[x] stays set only where the row's distance exceeds the half width.
template <typename T>
void and_row_beyond(std::uint8_t *__restrict out, const T *__restrict dist, T half, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    out[x] &= static_cast<std::uint8_t>(dist[x] > half ? 0xFF : 0x00);
  }
}

// out[x] becomes set where the row's distance is within the half width.
template <typename T>
void or_row_within(std::uint8_t *__restrict out, const T *__restrict dist, T half, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    out[x] |= static_cast<std::uint8_t>(dist[x] <= half ? 0xFF : 0x00);
  }
}

// Erosion tests "nearest clear pixel (or grid edge) lies beyond the row's half width" on every
// row of the element; dilation tests "nearest set pixel lies within it" on some row.
template <typename T>
void morph(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t width,
           std::uint32_t height, const RowRuns &shape, std::size_t threads, bool erode) {
  const std::uint64_t cap = static_cast<std::uint64_t>(widest_half(shape)) + 1;
  const std::size_t w = width;
  std::vector<T> dist(w * height);
  parallel_for_rows(height, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (cap <= kSmallCap) {
          row_distance_small(in.data() + y * w, width, !erode, erode,
                             static_cast<std::uint8_t>(cap), dist.data() + y * w);
          continue;
        }
      }
      row_distance<T>(in.data() + y * w, width, !erode, erode, cap, dist.data() + y * w);
    }
  });
  const std::int64_t reach = shape.reach;
  const std::int64_t h = height;
  parallel_for_rows(height, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t yu = first; yu < end; ++yu) {
      std::uint8_t *o = out.data() + yu * w;
      const auto y = static_cast<std::int64_t>(yu);
      if (erode) {
        if (y - reach < 0 || y + reach >= h) {
          std::fill_n(o, w, std::uint8_t{0});
          continue;
        }
        std::fill_n(o, w, std::uint8_t{255});
        for (std::int64_t dy = -reach; dy <= reach; ++dy) {
          const auto half = static_cast<T>(shape.half[static_cast<std::size_t>(dy + reach)]);
          and_row_beyond<T>(o, dist.data() + static_cast<std::size_t>(y + dy) * w, half, w);
        }
      } else {
        std::fill_n(o, w, std::uint8_t{0});
        const std::int64_t lo = std::max<std::int64_t>(-reach, -y);
        const std::int64_t hi = std::min<std::int64_t>(reach, h - 1 - y);
        for (std::int64_t dy = lo; dy <= hi; ++dy) {
          const auto half = static_cast<T>(shape.half[static_cast<std::size_t>(dy + reach)]);
          or_row_within<T>(o, dist.data() + static_cast<std::size_t>(y + dy) * w, half, w);
        }
      }
    }
  });
}

void morph_any(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t width,
               std::uint32_t height, const RowRuns &shape, std::size_t threads, bool erode) {
  const std::uint64_t n = std::uint64_t{width} * height;
  require_sizes(in, out, n, erode ? "erode_mask" : "dilate_mask");
  if (n == 0) {
    return;
  }
  if (shape.reach < 0 || shape.half.size() != static_cast<std::size_t>(2 * shape.reach + 1)) {
    throw std::invalid_argument("erode_mask/dilate_mask: malformed structuring element");
  }
  const auto widest = static_cast<std::uint64_t>(widest_half(shape));
  if (widest < 255) {
    morph<std::uint8_t>(in, out, width, height, shape, threads, erode);
  } else if (widest < 65535) {
    morph<std::uint16_t>(in, out, width, height, shape, threads, erode);
  } else {
    morph<std::uint32_t>(in, out, width, height, shape, threads, erode);
  }
}

} // namespace

RowRuns square_runs(std::int32_t half) {
  RowRuns runs;
  runs.reach = std::max(half, 0);
  runs.half.assign(static_cast<std::size_t>(2 * runs.reach + 1), runs.reach);
  return runs;
}

ChamferDisc make_chamfer_disc(double radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi,
                              std::uint32_t grid_w, std::uint32_t grid_h) {
  if (x_dpi == 0 || y_dpi == 0 || !std::isfinite(radius_in)) {
    throw std::invalid_argument("make_chamfer_disc: resolutions must be > 0, radius finite");
  }
  const double xd = x_dpi;
  const double yd = y_dpi;
  const double diag = std::sqrt(1.0 / (xd * xd) + 1.0 / (yd * yd));
  // The diagonal is the longest of the eight neighbour steps.
  const double reach = radius_in + diag + kDiscSlack;
  const double limit = radius_in + kDiscSlack;
  const auto half_size = [](double dpi, double r, std::uint32_t grid) {
    const double box = std::ceil(dpi * r) + 1.0;
    return static_cast<std::int32_t>(std::min(box, static_cast<double>(grid)));
  };
  const std::int32_t rx = half_size(xd, reach, grid_w);
  const std::int32_t ry = half_size(yd, reach, grid_h);
  const auto distance = [&](std::int32_t dx, std::int32_t dy) {
    const double ax = std::abs(dx);
    const double ay = std::abs(dy);
    const double m = std::min(ax, ay);
    return (ax - m) / xd + m * diag + (ay - m) / yd;
  };

  ChamferDisc disc;
  for (std::int32_t dy = -ry; dy <= ry; ++dy) {
    for (std::int32_t dx = -rx; dx <= rx; ++dx) {
      const double d = distance(dx, dy);
      if (d <= limit) {
        disc.offsets.push_back({dx, dy, d});
      }
    }
  }
  std::sort(disc.offsets.begin(), disc.offsets.end(),
            [](const ChamferOffset &a, const ChamferOffset &b) {
              if (a.d != b.d) {
                return a.d < b.d;
              }
              return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
            });
  for (std::size_t i = 0; i < disc.offsets.size(); ++i) {
    if (i == 0 || disc.offsets[i].d - disc.offsets[i - 1].d > kTie) {
      disc.group_starts.push_back(static_cast<std::uint32_t>(i));
    }
  }
  disc.group_starts.push_back(static_cast<std::uint32_t>(disc.offsets.size()));
  for (std::size_t g = 0; g + 1 < disc.group_starts.size(); ++g) {
    std::sort(disc.offsets.begin() + disc.group_starts[g],
              disc.offsets.begin() + disc.group_starts[g + 1],
              [](const ChamferOffset &a, const ChamferOffset &b) {
                return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
              });
  }

  // Row runs; the distance grows with |dx| and |dy|, so each row is one centred run.
  std::int32_t reach_rows = 0;
  for (const auto &o : disc.offsets) {
    reach_rows = std::max(reach_rows, std::abs(o.dy));
  }
  disc.rows.reach = reach_rows;
  disc.rows.half.assign(static_cast<std::size_t>(2 * reach_rows + 1), -1);
  std::vector<std::int32_t> count(disc.rows.half.size(), 0);
  for (const auto &o : disc.offsets) {
    const auto r = static_cast<std::size_t>(o.dy + reach_rows);
    disc.rows.half[r] = std::max(disc.rows.half[r], std::abs(o.dx));
    ++count[r];
  }
  for (std::size_t r = 0; r < count.size(); ++r) {
    if (disc.rows.half[r] < 0 || count[r] != 2 * disc.rows.half[r] + 1) {
      throw std::logic_error("make_chamfer_disc: disc is not row-convex");
    }
  }
  return disc;
}

void erode_mask(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t width,
                std::uint32_t height, const RowRuns &shape, std::size_t threads) {
  morph_any(in, out, width, height, shape, threads, true);
}

void dilate_mask(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t width,
                 std::uint32_t height, const RowRuns &shape, std::size_t threads) {
  morph_any(in, out, width, height, shape, threads, false);
}

} // namespace pelmo
