// Packing drop maps into device row cycles, beside a plain copy of the same drop-map bytes.
// Run: bench_packing --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/drop_map.h"
#include "engine/pack_rows.h"
#include "random_drop_maps.h"

namespace {

// A strip of a 23 inch sheet at 720 dpi: 16560 dots by 512 rows, five channels.
constexpr std::uint32_t kWidth = 16560;
constexpr std::uint32_t kRows = 512;
constexpr std::uint32_t kMaps = 5;

std::vector<pelmo::DropMap> make_maps() {
  return pelmo::bench::random_drop_maps(kWidth, kRows, kMaps);
}

std::int64_t map_bytes() { return std::int64_t{kWidth} * kRows * kMaps; }

// i3200 layout: K C M Y W W, the white row packed once and copied.
void BM_PackRowCycles(benchmark::State &state) {
  const auto maps = make_maps();
  const std::vector<int> slot_maps = {3, 0, 1, 2, 4, 4};
  const std::uint32_t stride =
      static_cast<std::uint32_t>((pelmo::packed_row_bytes(kWidth) + 3) / 4 * 4);
  const pelmo::PackLayout layout{kWidth, kRows, stride, stride * 6};
  std::vector<std::uint8_t> strip(std::size_t{layout.cycle_len} * kRows, 0);
  for (auto _ : state) {
    pelmo::pack_row_cycles(maps, slot_maps, layout, 0, kRows, strip.data());
    benchmark::DoNotOptimize(strip.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * map_bytes());
  state.counters["dots_per_s"] = benchmark::Counter(static_cast<double>(map_bytes()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PackRowCycles)->Unit(benchmark::kMillisecond);

// The kernel alone: one map, every row, into a packed plane.
void BM_PackRow(benchmark::State &state) {
  const auto maps = make_maps();
  const std::size_t packed = pelmo::packed_row_bytes(kWidth);
  std::vector<std::uint8_t> out(packed * kRows);
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < kRows; ++y) {
      pelmo::pack_row(maps[0].data.data() + std::size_t{y} * kWidth, kWidth,
                      out.data() + y * packed);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kRows);
}
BENCHMARK(BM_PackRow)->Unit(benchmark::kMillisecond);

// A plain copy of as many bytes as BM_PackRowCycles reads.
void BM_MemcpySameBytes(benchmark::State &state) {
  const std::size_t n = static_cast<std::size_t>(map_bytes());
  std::vector<std::uint8_t> src(n, 1), dst(n, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * map_bytes());
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

// A plain copy of one map, as many bytes as BM_PackRow reads.
void BM_MemcpyOneMap(benchmark::State &state) {
  const std::size_t n = std::size_t{kWidth} * kRows;
  std::vector<std::uint8_t> src(n, 1), dst(n, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_MemcpyOneMap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
