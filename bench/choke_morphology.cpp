// Erosion and dilation of one strip's mask by the choke disc on bit rows, at the size of the
// 10 x 10 inch bench artwork's strips: 3000 x 1000 source pixels at 300 dpi on the 720 x 1800 dpi
// device grid (7200 x 6000 dots, each source row repeated on six device rows). Reports device
// dots per second; the argument is the number of row threads.
// Run: bench_choke_morphology --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/bit_plane.h"
#include "engine/chamfer_disc.h"

namespace {

constexpr std::uint32_t kSrcW = 3000;
constexpr std::uint32_t kSrcH = 1000;
constexpr std::uint32_t kDevW = 7200;
constexpr std::uint32_t kDevH = 6000;

// Random rectangles of the source grid, sampled onto the device grid.
const pelmo::BitPlane &strip_mask() {
  static const pelmo::BitPlane plane = [] {
    std::mt19937 rng(7);
    const auto next = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::vector<std::uint8_t> src(std::size_t{kSrcW} * kSrcH, 0);
    for (int b = 0; b < 300; ++b) {
      const std::uint32_t x0 = next(kSrcW);
      const std::uint32_t y0 = next(kSrcH);
      const std::uint32_t x1 = std::min(kSrcW, x0 + 1 + next(400));
      const std::uint32_t y1 = std::min(kSrcH, y0 + 1 + next(200));
      for (std::uint32_t y = y0; y < y1; ++y) {
        std::fill(src.begin() + y * kSrcW + x0, src.begin() + y * kSrcW + x1, 255);
      }
    }
    pelmo::BitPlane p(kDevW, kDevH);
    std::vector<std::uint8_t> row(kDevW);
    for (std::uint32_t y = 0; y < kDevH; ++y) {
      const std::size_t sy = std::size_t{y} * kSrcH / kDevH;
      for (std::uint32_t x = 0; x < kDevW; ++x) {
        row[x] = src[sy * kSrcW + std::size_t{x} * kSrcW / kDevW];
      }
      pelmo::pack_bits(row.data(), kDevW, p.row(y));
    }
    return p;
  }();
  return plane;
}

void morph(benchmark::State &state, bool erode) {
  const pelmo::BitPlane &in = strip_mask();
  // The default choke of 1.5 px at 300 dpi: 3.6 x 9 dots.
  const pelmo::ChamferDisc disc = pelmo::make_chamfer_disc(1.5 / 300.0, 720, 1800, kDevW, kDevH);
  pelmo::BitPlane out = pelmo::BitPlane::unfilled(kDevW, kDevH);
  const auto threads = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    if (erode) {
      pelmo::erode_bits(in, out, disc.rows, threads);
    } else {
      pelmo::dilate_bits(in, out, disc.rows, threads);
    }
    benchmark::DoNotOptimize(out.bits.data());
  }
  state.counters["dots_per_s"] =
      benchmark::Counter(double(kDevW) * kDevH, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_ErodeStripByDisc(benchmark::State &state) { morph(state, true); }
void BM_DilateStripByDisc(benchmark::State &state) { morph(state, false); }
BENCHMARK(BM_ErodeStripByDisc)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DilateStripByDisc)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
