// Colour conversion of composed rows as the compositor does it: RGB->CMYK and CMYK->CMYK through
// ICC transforms (one call per row), beside the profile-free RGB->CMYK formula.
// Run: bench_color_convert --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "color/icc_converter.h"
#include "color/test_profiles.h"
#include "foundation/logger.h"

namespace {

// A row of a 23 inch sheet at 300 dpi, and a strip of them.
constexpr std::size_t kWidth = 6900;
// Each iteration converts 6900 x 64 = 441,600 pixels. That is 1,324,800 input bytes for RGB or
// 1,766,400 for CMYK, and 1,766,400 CMYK output bytes.
constexpr std::size_t kRows = 64;

// The profile file lives in a fresh temporary folder for the run.
struct ProfileFolder {
  // A random_device value is appended to the folder name, so two runs at once are unlikely to
  // share a folder.
  ProfileFolder()
      : path(std::filesystem::temp_directory_path() /
             ("pelmo_bench_color_" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path);
  }
  ~ProfileFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor at
    // program exit.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

const pelmo::IccSettings &settings() {
  // folder is declared first, so it is built before s and destroyed after it. The profile file
  // therefore stays on disk until the program ends.
  static const ProfileFolder folder;
  static const pelmo::IccSettings s = [] {
    pelmo::Logger::instance().set_min_level(pelmo::LogLevel::Warn); // no set-up lines
    const auto path = (folder.path / "printer.icc").string();
    // The temporary stream is flushed and closed at the end of this statement, before any
    // converter opens the file. The one file serves as both input CMYK and output profile.
    std::ofstream(path, std::ios::binary) << pelmo::test::make_cmyk_profile_bytes();
    pelmo::IccSettings icc;
    icc.enabled = true;
    icc.input_cmyk_profile = path;
    icc.output_profile = path;
    icc.intent = 1;
    icc.use_bpc = true;
    return icc;
  }();
  return s;
}

std::vector<std::uint8_t> random_pixels(std::size_t channels) {
  // The fixed seed gives every benchmark the same pixels for a given channel count. The ICC and
  // formula RGB runs therefore convert identical input.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(0, 255);
  std::vector<std::uint8_t> pixels(kWidth * kRows * channels);
  for (auto &v : pixels) {
    v = static_cast<std::uint8_t>(value(rng));
  }
  return pixels;
}

void report(benchmark::State &state) {
  // kIsIterationInvariantRate multiplies the per-iteration pixel count by the iteration count and
  // divides by elapsed time, giving pixels per second.
  state.counters["pixels_per_s"] = benchmark::Counter(
      static_cast<double>(kWidth * kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void convert_rows(benchmark::State &state, bool cmyk_input) {
  pelmo::IccConverter converter;
  std::string error;
  const bool ready = cmyk_input ? converter.init_cmyk_to_cmyk(settings(), &error)
                                : converter.init_rgb_to_cmyk(settings(), &error);
  // When the transform cannot be set up, the benchmark is marked skipped and returns before the
  // loop, so no rate counter is set.
  if (!ready) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::size_t in_channels = cmyk_input ? 4 : 3;
  const auto in = random_pixels(in_channels);
  std::vector<std::uint8_t> out(kWidth * kRows * 4);
  for (auto _ : state) {
    for (std::size_t y = 0; y < kRows; ++y) {
      // Row y starts y x 6900 x channels bytes into the input and y x 6900 x 4 bytes into the
      // output. For y = 1 with RGB, those offsets are 20,700 and 27,600.
      converter.transform(in.data() + y * kWidth * in_channels, out.data() + y * kWidth * 4,
                          kWidth);
    }
    benchmark::DoNotOptimize(out.data());
    // ClobberMemory makes the compiler treat the written rows as observed, so the conversion
    // cannot be dropped.
    benchmark::ClobberMemory();
  }
  report(state);
}

void BM_IccRgbToCmyk(benchmark::State &state) { convert_rows(state, false); }
BENCHMARK(BM_IccRgbToCmyk)->Unit(benchmark::kMillisecond);

void BM_IccCmykToCmyk(benchmark::State &state) { convert_rows(state, true); }
BENCHMARK(BM_IccCmykToCmyk)->Unit(benchmark::kMillisecond);

// The formula used when RGB has no transform.
void BM_SimpleRgbToCmyk(benchmark::State &state) {
  const auto in = random_pixels(3);
  std::vector<std::uint8_t> out(kWidth * kRows * 4);
  for (auto _ : state) {
    for (std::size_t y = 0; y < kRows; ++y) {
      pelmo::simple_rgb_to_cmyk(in.data() + y * kWidth * 3, out.data() + y * kWidth * 4, kWidth);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_SimpleRgbToCmyk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
