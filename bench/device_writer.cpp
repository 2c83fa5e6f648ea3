// Writing a device file: packing, the file writes and the final sync, for one strip of the
// 10 x 10 in bench sheet at 720 x 1800 dpi, beside a plain write of as many bytes.
// Run: bench_device_writer --benchmark_min_time=1 [folder; default /tmp]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/drop_map.h"
#include "engine/hoson_writer.h"
#include "platform/file_system.h"
#include "random_drop_maps.h"

namespace {

constexpr std::uint32_t kWidth = 7200;
constexpr std::uint32_t kRows = 6144;
constexpr std::uint32_t kMaps = 5;

std::string g_folder = "/tmp";

std::vector<pelmo::DropMap> make_maps() {
  return pelmo::bench::random_drop_maps(kWidth, kRows, kMaps);
}

std::string target() {
  return (std::filesystem::path(g_folder) / "pelmo_bench_device_writer.prt").string();
}

// One strip through the writer into a new file, synced and moved into place.
void BM_WriteStrip(benchmark::State &state) {
  const auto maps = make_maps();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    pelmo::HosonWriter writer;
    writer.begin_stream_write(target(), kWidth, kRows);
    writer.write_dropmaps_strip(maps, 0);
    writer.end_stream_write();
    bytes = std::uint64_t{writer.cycle_length()} * kRows;
    state.PauseTiming();
    std::filesystem::remove(target());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteStrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes from one warm buffer in one write and a sync: what the file system alone costs.
void BM_PlainWriteSameBytes(benchmark::State &state) {
  const std::size_t n = std::size_t{kWidth / 4} * 6 * kRows;
  std::vector<char> data(n, 1);
  for (auto _ : state) {
    int error = 0;
    pelmo::platform::FileHandle f = pelmo::platform::create_new_file(target(), error);
    for (std::size_t done = 0; done < n;) {
      const long long w = pelmo::platform::write_some(f.get(), data.data() + done, n - done, error);
      if (w <= 0) {
        state.SkipWithError("write failed");
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    pelmo::platform::sync_file(f.get());
    f.close();
    state.PauseTiming();
    std::filesystem::remove(target());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_PlainWriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    g_folder = argv[1];
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
