// Row-by-row decode of 8-bit RGB PNG files (the common artwork case) through libpng, next to
// writing and syncing the same file's bytes: a long sheet should decode in no more than 1.5 times
// that. libpng decodes on the caller's thread alone; wall and process CPU time are both reported.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codec_png_writer.h"
#include "platform/codec_reader.h"
#include "platform/file_system.h"

namespace {

struct Image {
  const char *name;
  std::uint32_t width;
  std::uint32_t height;
};

constexpr Image kSmall{"small", 1000, 1000};
// 23 x 100 in at 300 dpi.
constexpr Image kSheet{"sheet", 6900, 30000};
constexpr std::uint32_t kBandRows = 64;

std::filesystem::path bench_folder() { return std::filesystem::temp_directory_path(); }

// Smooth gradients with noise, so the encoder picks mostly Paeth rows as it does for artwork.
// Written once and kept in the temp folder (the sheet takes a while to encode).
std::string source(const Image &image) {
  const std::filesystem::path path =
      bench_folder() / ("pelmo_bench_png_" + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + ".png");
  if (std::filesystem::exists(path)) {
    return path.string();
  }
  std::vector<std::uint8_t> px(std::size_t{image.width} * image.height * 3);
  std::uint32_t noise = 12345;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      for (std::uint32_t s = 0; s < 3; ++s) {
        noise = noise * 1664525U + 1013904223U;
        px[i++] = static_cast<std::uint8_t>((x / 12 + y / 9 + s * 80 + (noise >> 29)) & 0xFF);
      }
    }
  }
  const auto bytes =
      pelmo::encode_png(px, image.width, image.height, pelmo::PngPixelLayout::Rgb8, 300.0);
  px = {};
  const std::filesystem::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::rename(part, path);
  return path.string();
}

void decode(benchmark::State &state, const Image &image) {
  const std::string path = source(image);
  std::vector<std::uint8_t> band(std::size_t{image.width} * kBandRows * 4);
  for (auto _ : state) {
    auto reader = pelmo::open_codec_reader(path);
    for (std::uint32_t row = 0; row < image.height; row += kBandRows) {
      const std::uint32_t count = std::min(kBandRows, image.height - row);
      reader->read_rows(row, count, {band.data(), std::size_t{count} * image.width * 4});
      benchmark::DoNotOptimize(band.data());
    }
  }
  state.counters["MB_file"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.SetItemsProcessed(state.iterations() * std::int64_t{image.width} * image.height);
}

// The file's bytes written to a new file and synced: what the decode is held against.
void write_and_sync(benchmark::State &state, const Image &image) {
  const std::string path = source(image);
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  const std::string copy = (bench_folder() / "pelmo_bench_png_copy.png").string();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(copy);
    state.ResumeTiming();
    int error = 0;
    pelmo::platform::FileHandle file = pelmo::platform::create_new_file(copy, error);
    for (std::size_t at = 0; file.valid() && at < bytes.size();) {
      const long long n =
          pelmo::platform::write_some(file.get(), bytes.data() + at, bytes.size() - at, error);
      if (n <= 0) {
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    if (!file.valid() || error != 0 || pelmo::platform::sync_file(file.get()) != 0 ||
        file.close() != 0) {
      state.SkipWithError("cannot write the copy");
      break;
    }
  }
  std::filesystem::remove(copy);
  state.counters["MB_file"] = static_cast<double>(bytes.size()) / 1e6;
}

#define PELMO_PNG_BENCH(fn, name, ...)                                                             \
  BENCHMARK_CAPTURE(fn, name, __VA_ARGS__)                                                         \
      ->UseRealTime()                                                                              \
      ->MeasureProcessCPUTime()                                                                    \
      ->Unit(benchmark::kMillisecond)

PELMO_PNG_BENCH(decode, small, kSmall);
PELMO_PNG_BENCH(write_and_sync, small, kSmall);
PELMO_PNG_BENCH(decode, sheet, kSheet)->Iterations(1);
PELMO_PNG_BENCH(write_and_sync, sheet, kSheet)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
