// Composition of a 22 x 12 inch sheet of mixed artwork (RGB PNG, RGBA PNG, JPEG, CMYK TIFF with
// white; turned and not; several copies) in strips of 1024 rows, as the strip pipeline asks for
// it. Each iteration is one sheet with a fresh compositor, so decoding and scaling are included.
// Reports sheet (source-resolution) pixels per second, without and with ICC conversion.
// Run: bench_strip_compose --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "color/test_profiles.h"
#include "engine/strip_compositor.h"
#include "foundation/logger.h"
#include "image/fixtures.h"
#include "image/tiff_fixtures.h"

namespace {

constexpr float kSheetWidthIn = 22.0F;
constexpr float kSheetHeightIn = 12.0F;
constexpr std::uint32_t kStripRows = 1024;

// Composes a sheet of `height` rows strip by strip, bottom strip first as the strip pipeline
// does; returns the sheet pixels composed.
std::uint64_t compose_bottom_up(pelmo::StripCompositor &comp, std::uint32_t height) {
  std::uint64_t pixels = 0;
  for (std::uint32_t end = height; end > 0;) {
    const std::uint32_t rows = std::min(kStripRows, end);
    pelmo::ComposedStrip strip = comp.compose_strip(end - rows, rows);
    benchmark::DoNotOptimize(strip.planes[0].data());
    pixels += static_cast<std::uint64_t>(strip.width) * rows;
    end -= rows;
  }
  return pixels;
}

std::vector<std::uint8_t> photo_like(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t samples, std::uint32_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * samples);
  std::uint32_t noise = seed;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t s = 0; s < samples; ++s) {
        noise = noise * 1664525U + 1013904223U;
        const std::uint32_t base = (x / 8 + y / 12 + s * 64 + seed) & 0xFF;
        out[i++] = static_cast<std::uint8_t>((base + (noise >> 29)) & 0xFF);
      }
    }
  }
  return out;
}

struct Fixture {
  std::filesystem::path folder;
  std::vector<pelmo::StripCompositor::Placement> items;
  pelmo::IccSettings icc;

  Fixture()
      : folder(std::filesystem::temp_directory_path() /
               ("pelmo_bench_compose_" + std::to_string(std::random_device{}()))) {
    pelmo::Logger::instance().set_min_level(pelmo::LogLevel::Warn);
    std::filesystem::create_directories(folder);
    const std::string rgb = (folder / "rgb.png").string();
    auto px = photo_like(1200, 900, 4, 1);
    for (std::size_t i = 3; i < px.size(); i += 4) {
      px[i] = 255;
    }
    pelmo::test::write_png(rgb, 1200, 900, px, {.color = pelmo::test::PngColor::Rgb});
    const std::string rgba = (folder / "cutout.png").string();
    auto cut = photo_like(900, 900, 4, 2);
    for (std::uint32_t y = 0; y < 900; ++y) {
      for (std::uint32_t x = 0; x < 900; ++x) {
        const int dx = static_cast<int>(x) - 450, dy = static_cast<int>(y) - 450;
        cut[(static_cast<std::size_t>(y) * 900 + x) * 4 + 3] =
            dx * dx + dy * dy < 400 * 400 ? 255 : 0;
      }
    }
    pelmo::test::write_png(rgba, 900, 900, cut);
    const std::string jpeg = (folder / "photo.jpg").string();
    auto photo = photo_like(1500, 1000, 4, 3);
    pelmo::test::write_jpeg(jpeg, 1500, 1000, photo);
    const std::string tiff = (folder / "cmykw.tif").string();
    pelmo::test::TiffLayout layout;
    layout.width = 1000;
    layout.height = 1200;
    layout.samples = 5;
    layout.photometric = 5;
    layout.extra_samples = std::vector<std::uint16_t>{0};
    layout.rows_per_strip = 64;
    layout.pixels = photo_like(1000, 1200, 5, 4);
    pelmo::test::write_tiff(tiff, layout);

    // Five columns by three rows of about 4 x 3.6 inch cells, alternating sources and turns.
    const std::string paths[4] = {rgb, rgba, jpeg, tiff};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 5; ++col) {
        const int k = row * 5 + col;
        const bool turned = k % 3 == 1;
        items.push_back({paths[k % 4], 0.2F + col * 4.35F, 0.2F + row * 3.9F, turned ? 3.4F : 4.1F,
                         turned ? 3.7F : 3.5F, turned});
      }
    }

    const std::string profile = (folder / "printer.icc").string();
    std::ofstream(profile, std::ios::binary) << pelmo::test::make_cmyk_profile_bytes();
    icc.enabled = true;
    icc.output_profile = profile;
    icc.input_cmyk_profile = profile;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

const Fixture &fixture() {
  static const Fixture f;
  return f;
}

void BM_ComposeSheet(benchmark::State &state) {
  const Fixture &f = fixture();
  const auto dpi = static_cast<std::uint32_t>(state.range(0));
  const bool with_icc = state.range(1) != 0;
  pelmo::StripCompositor::Config config;
  config.sheet_width_in = kSheetWidthIn;
  config.sheet_height_in = kSheetHeightIn;
  config.dpi = dpi;
  config.default_rows = kStripRows;
  config.color_resampling_linear_light = true; // the job default
  const auto height = static_cast<std::uint32_t>(kSheetHeightIn * dpi);
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    pelmo::StripCompositor comp(config);
    comp.set_items(f.items);
    comp.set_config(with_icc ? f.icc : pelmo::IccSettings{});
    pixels += compose_bottom_up(comp, height);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(pixels));
  state.SetLabel(std::to_string(dpi) + " dpi " + (with_icc ? "ICC" : "no ICC") +
                 ", items/s = sheet pixels/s");
}

BENCHMARK(BM_ComposeSheet)
    ->ArgsProduct({{300, 600}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One photo placed unscaled and unturned at the compose resolution, the common single-image
// job: its rows are copied and converted without blending. Decoding is included.
void BM_ComposeUnscaledImage(benchmark::State &state) {
  const Fixture &f = fixture();
  static const std::string path = [&f] {
    const std::string p = (f.folder / "unscaled.png").string();
    pelmo::test::write_png(p, 2400, 2400, photo_like(2400, 2400, 4, 5),
                           {.color = pelmo::test::PngColor::Rgb});
    return p;
  }();
  pelmo::StripCompositor::Config config;
  config.sheet_width_in = 8.0F;
  config.sheet_height_in = 8.0F;
  config.dpi = 300;
  config.default_rows = kStripRows;
  config.color_resampling_linear_light = true;
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    pelmo::StripCompositor comp(config);
    comp.set_items({{path, 0.0F, 0.0F, 8.0F, 8.0F, false}});
    pixels += compose_bottom_up(comp, 2400);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(pixels));
  state.SetLabel("300 dpi, 2400 x 2400 PNG at 1:1, items/s = sheet pixels/s");
}

BENCHMARK(BM_ComposeUnscaledImage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
