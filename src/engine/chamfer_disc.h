#pragma once

// The choke's structuring elements on the anisotropic device grid and the mask erosion and
// dilation over them. Every element here is symmetric and row-convex (each row of offsets is one
// run of columns centred on 0), so a dot is tested row by row against runs of columns instead of
// offset by offset (on bit rows, see bit_plane.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pelmo {

// Rows [-reach, reach] of a symmetric element; row dy holds columns [-half[dy + reach],
// +half[dy + reach]].
struct RowRuns {
  std::int32_t reach = 0;
  std::vector<std::int32_t> half{0};
};

// The square [-half, half]^2.
RowRuns square_runs(std::int32_t half);

struct ChamferOffset {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  double d = 0.0; // octagonal distance in inches
};

// The offsets within a radius by the octagonal (chamfer) distance of a grid of x_dpi x y_dpi.
struct ChamferDisc {
  // Ascending distance; distances within 1e-7 count as equal and are ordered by dy, then dx.
  std::vector<ChamferOffset> offsets;
  // Offsets [group_starts[g], group_starts[g + 1]) share one distance; the last entry is the end.
  std::vector<std::uint32_t> group_starts;
  RowRuns rows;
};

// The disc of `radius_in` inches. Offsets that can never land on a grid of grid_w x grid_h are
// trimmed away (an offset of |dx| = grid_w or |dy| = grid_h is kept as the witness that the disc
// leaves the grid), which changes no erosion, dilation or spread.
ChamferDisc make_chamfer_disc(double radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi,
                              std::uint32_t grid_w, std::uint32_t grid_h);

// out = erode(in, K): set where `in` is set under every offset of K, all inside the grid.
void erode_mask(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t width,
                std::uint32_t height, const RowRuns &shape, std::size_t threads);
// out = dilate(in, K): set where some offset of K lands inside the grid on a set pixel of `in`.
void dilate_mask(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t width,
                 std::uint32_t height, const RowRuns &shape, std::size_t threads);

} // namespace pelmo
