// Screening pre-threshold planes into drop maps with the default blue-noise masks, beside a plain
// copy of the same plane bytes. The masks come from (or are generated into) the bn_cache folder
// beside this program.
// Run: bench_screening --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "engine/drop_map.h"
#include "engine/mask_cache.h"
#include "engine/screening.h"

namespace {

// Rows of a 23 inch sheet at 720 dpi.
constexpr std::uint32_t kWidth = 16560;

const pelmo::MaskCache &masks() {
  static const auto cache = pelmo::shared_mask_cache(pelmo::MaskParams{});
  return *cache;
}

std::vector<float> make_plane(std::uint32_t rows) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  std::vector<float> plane(std::size_t{kWidth} * rows);
  for (auto &v : plane) {
    v = value(rng);
  }
  return plane;
}

// One channel, one core: every row of the plane through the screening kernel.
void BM_ScreenPlane(benchmark::State &state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto &cache = masks();
  const auto plane = make_plane(rows);
  pelmo::DropMap map;
  map.width = kWidth;
  map.height = rows;
  map.allocate();
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < rows; ++y) {
      const std::size_t at = std::size_t{y} * kWidth;
      pelmo::screen_row(std::span(plane).subspan(at, kWidth),
                        std::span(map.data).subspan(at, kWidth), cache, 1,
                        static_cast<std::int32_t>(1000 + y));
    }
    benchmark::DoNotOptimize(map.data.data());
    benchmark::ClobberMemory();
  }
  const double dots = double(kWidth) * rows;
  state.counters["dots_per_s"] =
      benchmark::Counter(dots, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(plane.size() * sizeof(float)));
}
// 16 rows stay in cache; 512 rows stream from memory like a strip.
BENCHMARK(BM_ScreenPlane)->Arg(16)->Arg(512)->Unit(benchmark::kMillisecond);

// memcpy of the same plane bytes, for scale.
void BM_CopyPlane(benchmark::State &state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto plane = make_plane(rows);
  std::vector<float> copy(plane.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), plane.data(), plane.size() * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  const double dots = double(kWidth) * rows;
  state.counters["dots_per_s"] =
      benchmark::Counter(dots, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(plane.size() * sizeof(float)));
}
BENCHMARK(BM_CopyPlane)->Arg(16)->Arg(512)->Unit(benchmark::kMillisecond);

// One default mask (1024 x 1024, sigma 1.5) generated from nothing; the set of six runs one task
// per mask.
void BM_GenerateDefaultMask(benchmark::State &state) {
  const pelmo::MaskParams params;
  std::vector<std::uint8_t> out(std::size_t{params.tile_w} * params.tile_h);
  for (auto _ : state) {
    pelmo::generate_void_and_cluster_mask(out.data(), params.tile_w, params.tile_h,
                                          pelmo::mask_seed(0), params.sigma);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GenerateDefaultMask)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
