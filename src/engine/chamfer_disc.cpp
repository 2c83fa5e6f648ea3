/*
 * Builds structuring elements and applies erosion or dilation to byte masks. make_chamfer_disc
 * collects every grid offset whose chamfer distance is within the radius, orders the offsets into
 * groups of equal distance, and reduces them to one centred run per row (RowRuns), the form
 * erode_bits and dilate_bits take. erode_mask and dilate_mask pack each byte row into a BitPlane,
 * run the bit morphology, then unpack the result to bytes of 0 or 255. Each stage is split across
 * rows by parallel_for_rows.
 */
#include "engine/chamfer_disc.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/bit_plane.h"
#include "engine/row_parallel.h"

namespace pelmo {
namespace {

// Offsets whose distances differ by no more than this fall in one group.
constexpr double kTie = 1e-7;
// Widens the radius so offsets lying exactly on it are not lost to rounding in the distance sum.
constexpr double kDiscSlack = 1e-6;

void require_sizes(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint64_t n,
                   const char *op) {
  // Only the first width * height bytes are read or written, so larger spans are accepted.
  if (in.size() < n || out.size() < n) {
    throw std::invalid_argument(std::string(op) + ": mask smaller than the grid");
  }
}

void morph_any(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t width,
               std::uint32_t height, const RowRuns &shape, std::size_t threads, bool erode) {
  const std::uint64_t n = std::uint64_t{width} * height;
  require_sizes(in, out, n, erode ? "erode_mask" : "dilate_mask");
  if (n == 0) {
    return;
  }
  // Leaving this unfilled is fine because every row is packed before erode_bits or dilate_bits
  // reads it.
  BitPlane bits = BitPlane::unfilled(width, height);
  parallel_for_rows(height, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
      pack_bits(in.data() + y * width, width, bits.row(y));
    }
  });
  BitPlane result = BitPlane::unfilled(width, height);
  if (erode) {
    erode_bits(bits, result, shape, threads);
  } else {
    dilate_bits(bits, result, shape, threads);
  }
  parallel_for_rows(height, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
      unpack_bits(result.row(y), width, out.data() + y * width);
    }
  });
}

} // namespace

RowRuns square_runs(std::int32_t half) {
  RowRuns runs;
  // A negative half gives a 1 x 1 element. For example, half 2 gives five rows, each with the run
  // [-2, 2].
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
  // The length of one diagonal step in inches: 600 x 300 dpi gives sqrt(1/360000 + 1/90000), about
  // 0.003727.
  const double diag = std::sqrt(1.0 / (xd * xd) + 1.0 / (yd * yd));
  // The diagonal is the longest of the eight neighbour steps.
  const double reach = radius_in + diag + kDiscSlack;
  const double limit = radius_in + kDiscSlack;
  // The scan box reaches ceil(dpi * r) + 1 dots each side, capped at the grid size. At 600 dpi and
  // a reach of 0.01 in, that is 7 dots.
  const auto half_size = [](double dpi, double r, std::uint32_t grid) {
    const double box = std::ceil(dpi * r) + 1.0;
    return static_cast<std::int32_t>(std::min(box, static_cast<double>(grid)));
  };
  const std::int32_t rx = half_size(xd, reach, grid_w);
  const std::int32_t ry = half_size(yd, reach, grid_h);
  // Takes as many diagonal steps as the smaller of |dx| and |dy|, then straight steps along the
  // longer axis. At 600 x 300 dpi, dx = 3 and dy = 1 give 2/600 + diag, about 0.00706 in.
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
      // With a radius below -kDiscSlack not even the origin passes, so row 0 keeps half -1 and the
      // row check below throws.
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
  // A new group starts only when the distance jumps by more than kTie over the previous offset, so
  // a chain of near-equal distances stays in one group.
  for (std::size_t i = 0; i < disc.offsets.size(); ++i) {
    if (i == 0 || disc.offsets[i].d - disc.offsets[i - 1].d > kTie) {
      disc.group_starts.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // This sentinel lets group g span [group_starts[g], group_starts[g + 1]).
  disc.group_starts.push_back(static_cast<std::uint32_t>(disc.offsets.size()));
  // Within a group, the sort by exact distance can leave near-equal offsets out of row order.
  // Re-sorting each group by dy, then dx, restores raster order.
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
    // A row with no offsets keeps half -1, and one whose count is not 2 * half + 1 is not the
    // single run [-half, half]. Either case cannot be expressed as RowRuns.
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
