// A 23 in wide sheet of tiled artwork ripped to an i3200 device file at 720 x 1800 dpi, 40 and
// 120 in long: wall time and the peak resident memory of the rip (reset before each sheet), and
// beside it the time to write and fsync as many bytes as the 120 in device file holds.
// Files go to PELMO_BENCH_DIR (default: the current folder) and are removed afterwards.
// Run: bench_pipeline (one iteration each)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/hoson_writer.h"
#include "jobs/rip_fixture.h"
#include "jobs/stream_rip.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using namespace pelmo;

constexpr float kTileIn = 2.0F;
constexpr float kGapIn = 0.1F;

std::string bench_folder() {
  const auto env = platform::environment_value("PELMO_BENCH_DIR");
  const fs::path folder = fs::path(env && !env->empty() ? *env : ".") / "bench_pipeline_files";
  fs::create_directories(folder);
  return folder.string();
}

struct Setup {
  std::string folder = bench_folder();
  std::string art = folder + "/tile.tif";
  std::string masks = folder + "/masks";
  Setup() {
    fs::create_directories(masks);
    test::write_random_mask_cache(masks);
    test::write_random_artwork(art, 600, 600, 300.0F, 11);
  }
};

const Setup &setup() {
  static const Setup s;
  return s;
}

SheetLayout tiled_sheet(float length_in) {
  SheetLayout sheet;
  const auto across = static_cast<int>(23.0F / (kTileIn + kGapIn));
  const auto down = static_cast<int>(length_in / (kTileIn + kGapIn));
  for (int row = 0; row < down; ++row) {
    for (int col = 0; col < across; ++col) {
      NestingLayout::Placement p;
      p.id = p.source_id = "tile";
      p.path = setup().art;
      p.x_in = static_cast<float>(col) * (kTileIn + kGapIn);
      p.y_in = static_cast<float>(row) * (kTileIn + kGapIn);
      p.width_in = kTileIn;
      p.height_in = kTileIn;
      sheet.placements.push_back(p);
    }
  }
  sheet.used_length_in = length_in;
  return sheet;
}

// Resets the kernel's peak resident set of this process; VmHWM then counts from here.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stod(line.substr(6)) / 1024.0;
    }
  }
  return 0.0;
}

void BM_RipSheet(benchmark::State &state) {
  const auto length = static_cast<float>(state.range(0));
  JobSettings job;
  job.print_head = PrintHead::i3200;
  job.print_mode = *find_print_mode(PrintHead::i3200, "720x1800_6pass");
  StreamRipOptions options = make_stream_rip_options(job);
  options.mask_cache_dir = setup().masks;
  options.configured_sheet_width_in = 23.0F;
  const SheetLayout sheet = tiled_sheet(length);
  const std::string out = setup().folder + "/sheet.prt";
  double rss = 0.0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    reset_peak_rss();
    StreamRip::rip_sheet(StreamRipContext{options, {}, {}}, sheet, out, options, RipSettings{});
    rss = peak_rss_mib();
    bytes = fs::file_size(out);
    fs::remove(out);
  }
  state.counters["peak_rss_MiB"] = rss;
  state.counters["file_MiB"] = static_cast<double>(bytes) / 1048576.0;
}
BENCHMARK(BM_RipSheet)->Arg(40)->Arg(120)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The bytes of the 120 in device file, written in strip-sized blocks and synced once.
void BM_WriteAndSyncSameBytes(benchmark::State &state) {
  const std::uint64_t width = 23 * 720;
  const std::uint64_t rows = 120 * 1800;
  const std::uint64_t cycle = 6 * hoson_stride(static_cast<std::uint32_t>(width), 4);
  const std::uint64_t total = kHosonHeaderBytes + rows * cycle;
  const std::vector<char> block(static_cast<std::size_t>(cycle * 1024), '\x5a');
  const std::string out = setup().folder + "/raw.bin";
  for (auto _ : state) {
    int error = 0;
    fs::remove(out);
    platform::FileHandle file = platform::create_new_file(out, error);
    std::uint64_t left = total;
    while (left > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      const long long w = platform::write_some(file.get(), block.data(), n, error);
      if (w <= 0) {
        state.SkipWithError("write failed");
        break;
      }
      left -= static_cast<std::uint64_t>(w);
    }
    platform::sync_file(file.get());
    file.close();
  }
  fs::remove(out);
  state.counters["file_MiB"] = static_cast<double>(total) / 1048576.0;
}
BENCHMARK(BM_WriteAndSyncSameBytes)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
