// Whole-image decode of a large 8-bit RGB PNG (the common artwork case), through the fast
// decoder (inflating in one piece, or block by block as for images above the cap; unfiltering
// on a chosen number of threads) and through libpng alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codec_png_writer.h"
#include "platform/codec_reader.h"
#include "platform/png_fast_decode.h"

namespace {

constexpr std::uint32_t kSide = 3000;

// Smooth gradients with noise, so the encoder picks mostly Paeth rows as it does for artwork.
// PELMO_BENCH_PNG names another file to decode instead.
const std::string &source() {
  static const std::string path = []() -> std::string {
    if (const char *given = std::getenv("PELMO_BENCH_PNG"); given != nullptr && *given != 0) {
      return given;
    }
    std::vector<std::uint8_t> px(std::size_t{kSide} * kSide * 3);
    std::uint32_t noise = 12345;
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        for (std::uint32_t s = 0; s < 3; ++s) {
          noise = noise * 1664525U + 1013904223U;
          px[i++] = static_cast<std::uint8_t>((x / 12 + y / 9 + s * 80 + (noise >> 29)) & 0xFF);
        }
      }
    }
    const auto bytes = pelmo::encode_png(px, kSide, kSide, pelmo::PngPixelLayout::Rgb8);
    const std::string p =
        (std::filesystem::temp_directory_path() / "pelmo_bench_png_decode.png").string();
    std::FILE *f = std::fopen(p.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return p;
  }();
  return path;
}

void decode(benchmark::State &state, bool fast, bool whole = true, unsigned threads = 0) {
  const std::string &path = source();
  pelmo::CodecReaderOptions options;
  options.png.fast = fast;
  options.png.whole_inflate_cap = whole ? pelmo::kPngWholeInflateCap : 0;
  options.png.unfilter_threads = threads;
  for (auto _ : state) {
    auto reader = pelmo::open_codec_reader(path, options);
    auto pixels = pelmo::codec_read_all(*reader);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_PngDecodeRgbFast(benchmark::State &state) { decode(state, true); }
void BM_PngDecodeRgbFastBlocks(benchmark::State &state) { decode(state, true, false); }
void BM_PngDecodeRgbLibpng(benchmark::State &state) { decode(state, false); }
// Inflated in one piece and unfiltered up front by this many threads, however many CPUs are usable.
void BM_PngDecodeRgbFastUnfilterThreads(benchmark::State &state) {
  decode(state, true, true, static_cast<unsigned>(state.range(0)));
}

BENCHMARK(BM_PngDecodeRgbFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRgbFastBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRgbLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRgbFastUnfilterThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
