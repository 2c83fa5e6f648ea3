// Decode throughput of large artwork: whole-image loads and bottom-up strip reads through the
// raster sources, in source pixels per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "image/fixtures.h"
#include "image/image_loader.h"
#include "image/raster_source.h"
#include "image/tiff_fixtures.h"

namespace {

// Each image holds 4096 x 4096 = 16,777,216 pixels, which is 64 MiB at four samples per pixel.
constexpr std::uint32_t kSide = 4096;
// 4096 rows in reads of 256 make 16 reads per pass.
constexpr std::uint32_t kStripRows = 256;

// Photo-like content: smooth gradients plus noise, so the codecs have real work to do.
std::vector<std::uint8_t> photo_like(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t samples, bool opaque_last) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * samples);
  // This is a 32-bit linear congruential generator that wraps modulo 2^32. noise >> 28 keeps its
  // top four bits, adding 0 to 15 to each sample.
  std::uint32_t noise = 12345;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t s = 0; s < samples; ++s) {
        noise = noise * 1664525U + 1013904223U;
        // The base value steps every 16 pixels in x and y, and each channel is offset by 64, which
        // gives smooth gradients that differ per channel.
        const std::uint32_t base = (x / 16 + y / 16 + s * 64) & 0xFF;
        // With opaque_last, the final sample of every pixel is 255, such as a fully opaque alpha
        // for RGBA.
        out[i++] = (opaque_last && s + 1 == samples)
                       ? 255
                       : static_cast<std::uint8_t>((base + (noise >> 28)) & 0xFF);
      }
    }
  }
  return out;
}

// Removes the generated sources when the program ends.
struct TempDirGuard {
  std::filesystem::path dir;
  // The error_code overload keeps a failed removal from throwing during static destruction.
  ~TempDirGuard() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Sources {
  std::filesystem::path dir;
  std::string tiff;
  std::string tiff_one_strip;
  std::string png;
  std::string jpeg;
};

const Sources &sources() {
  static const Sources s = [] {
    // The sink discards every log line, so loader messages do not mix into the benchmark table.
    pelmo::Logger::instance().set_sink([](pelmo::LogLevel, const std::string &) {});
    Sources out;
    out.dir = std::filesystem::temp_directory_path() / "pelmo_bench_image_decode";
    std::filesystem::create_directories(out.dir);
    // This static is built on the first call to sources() and destroyed at exit, which removes the
    // folder. The folder name is fixed, so each run rewrites the same files.
    static const TempDirGuard guard{out.dir};
    out.tiff = (out.dir / "large.tif").string();
    out.png = (out.dir / "large.png").string();
    out.jpeg = (out.dir / "large.jpg").string();
    pelmo::test::TiffLayout layout;
    layout.width = kSide;
    layout.height = kSide;
    layout.samples = 4;
    layout.photometric = 5; // CMYK
    layout.rows_per_strip = 16;
    layout.compression = 8; // deflate
    layout.pixels = photo_like(kSide, kSide, 4, false);
    pelmo::test::write_tiff(out.tiff, layout);
    // The same pixels in one compressed strip, as many layout programs write them.
    out.tiff_one_strip = (out.dir / "one_strip.tif").string();
    // Only rows_per_strip changes, so both TIFF files hold identical pixels.
    layout.rows_per_strip = kSide;
    pelmo::test::write_tiff(out.tiff_one_strip, layout);
    // PNG and JPEG get four-sample pixels with an opaque last sample.
    const std::vector<std::uint8_t> rgba = photo_like(kSide, kSide, 4, true);
    pelmo::test::write_png(out.png, kSide, kSide, rgba);
    pelmo::test::write_jpeg(out.jpeg, kSide, kSide, rgba);
    return out;
  }();
  return s;
}

void set_rate(benchmark::State &state) {
  // kIsRate only divides by elapsed time, so the pixel count is multiplied by the iteration count
  // here first.
  const double pixels = static_cast<double>(kSide) * kSide;
  state.counters["pixels/s"] = benchmark::Counter(pixels * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void full_load(benchmark::State &state, const std::string &path) {
  for (auto _ : state) {
    pelmo::LoadedImage image = pelmo::ImageLoader::load(path);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  set_rate(state);
}

void rows_bottom_up(benchmark::State &state, const std::string &path) {
  // The row buffer lives outside the loop so read_rows can reuse its storage across reads and
  // iterations.
  std::vector<std::uint8_t> rows;
  for (auto _ : state) {
    // The source is reopened in every iteration, so opening and header parsing are part of the
    // timed cost.
    const auto source = pelmo::RasterSource::open(path);
    for (std::uint32_t end = kSide; end > 0;) {
      // Reads run from the bottom. The first read covers rows 3840 to 4095, and the loop ends
      // after rows 0 to 255, when end reaches 0.
      const std::uint32_t first = end > kStripRows ? end - kStripRows : 0;
      // One failed read marks the benchmark as errored and returns, skipping the rate counter.
      if (!source->read_rows(first, end - first, rows)) {
        state.SkipWithError("row read failed");
        return;
      }
      benchmark::DoNotOptimize(rows.data());
      end = first;
    }
  }
  set_rate(state);
}

void BM_TiffFullLoad(benchmark::State &state) { full_load(state, sources().tiff); }
void BM_TiffRowsBottomUp(benchmark::State &state) { rows_bottom_up(state, sources().tiff); }
void BM_TiffOneStripFullLoad(benchmark::State &state) {
  full_load(state, sources().tiff_one_strip);
}
void BM_TiffOneStripRowsBottomUp(benchmark::State &state) {
  rows_bottom_up(state, sources().tiff_one_strip);
}
void BM_PngFullLoad(benchmark::State &state) { full_load(state, sources().png); }
void BM_PngRowsBottomUp(benchmark::State &state) { rows_bottom_up(state, sources().png); }
void BM_JpegFullLoad(benchmark::State &state) { full_load(state, sources().jpeg); }
void BM_JpegRowsBottomUp(benchmark::State &state) { rows_bottom_up(state, sources().jpeg); }

BENCHMARK(BM_TiffFullLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffRowsBottomUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffOneStripFullLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffOneStripRowsBottomUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngFullLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRowsBottomUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegFullLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegRowsBottomUp)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
