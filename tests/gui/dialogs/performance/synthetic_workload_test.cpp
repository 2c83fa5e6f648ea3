/*
 * Checks the synthetic benchmark workloads. It covers which image specs each named set holds, that
 * rendering a spec gives the same RGBA pixels every time, that generate_synthetic_workload writes
 * a set as PNGs read back at 300 dpi, and that write failures stop generation with a status text.
 * Generation reports through a headless autotune dialog, whose pumps, log lines and statuses the
 * tests inspect.
 */
#include "gui/dialogs/performance/synthetic_workload.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "autotune_fixture.h"
#include "platform/codec_reader.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Four bytes per pixel, rows of width pixels. For (420, 590) in an 840-wide image the bytes start
// at (590*840+420)*4 = 1984080.
std::vector<std::uint8_t> pixel(const std::vector<std::uint8_t> &pixels, std::uint32_t width,
                                std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

TEST(SyntheticWorkload, SetsHoldThirteenThreeAndElevenImages) {
  EXPECT_EQ(synthetic_workload_images("synthetic_small").size(), 13U);
  const std::vector<SyntheticImageSpec> large = synthetic_workload_images("synthetic_large");
  ASSERT_EQ(large.size(), 3U);
  EXPECT_EQ(large[2].name, "panel_23x40_dense.png");
  EXPECT_EQ(large[2].height, 12000U);
  const std::vector<SyntheticImageSpec> mix = synthetic_workload_images("synthetic_mix");
  ASSERT_EQ(mix.size(), 11U);
  EXPECT_EQ(mix[9].name, "small_dense_cmyk_10.png");
  EXPECT_EQ(mix[10].name, "panel_23x18_dense.png");
  // An unknown set name still yields 11 images, as many as synthetic_mix.
  EXPECT_EQ(synthetic_workload_images("anything").size(), 11U);
}

TEST(SyntheticWorkload, PixelsAreFixedByTheSpec) {
  const SyntheticImageSpec shape = synthetic_workload_images("synthetic_small").front();
  std::vector<std::uint8_t> first;
  render_synthetic_image(shape, first);
  // The first small image is 840x1180 with four bytes per pixel.
  ASSERT_EQ(first.size(), 840U * 1180U * 4U);
  EXPECT_EQ(pixel(first, 840, 0, 0), (std::vector<std::uint8_t>{255, 53, 254, 0}));
  EXPECT_EQ(pixel(first, 840, 420, 590), (std::vector<std::uint8_t>{127, 127, 132, 230}));
  // The render replaces the 7 bytes of 9 already in the buffer rather than adding to them, so it
  // equals the first render.
  std::vector<std::uint8_t> second(7, 9);
  render_synthetic_image(shape, second);
  EXPECT_EQ(first, second);

  // A dense image: alpha by the dense rule only (120, 210 on lines, else 255, or 235+ in the
  // near-white blocks).
  const SyntheticImageSpec dense = synthetic_workload_images("synthetic_small")[2];
  std::vector<std::uint8_t> pixels;
  render_synthetic_image(dense, pixels);
  // Starting at 3 and stepping by 4 visits only the alpha bytes.
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    const std::uint8_t a = pixels[i];
    ASSERT_TRUE(a == 120 || a == 210 || a == 255 || a == 235) << i;
  }
}

TEST(SyntheticWorkload, TheSmallSetIsWrittenAndReadsBackAt300Dpi) {
  test::TempFolder folder;
  RipPerformanceDialogInput input;
  input.performance.autotune_inputs.workload = "synthetic_small";
  test::HeadlessAutotuneDialog dialog(input);
  const std::string target = folder.file("new/source");
  ASSERT_TRUE(generate_synthetic_workload(dialog, target));
  // 13 images give 13 pumps and 15 log lines, ending with the ready line.
  EXPECT_EQ(dialog.pumps, 13);
  EXPECT_EQ(dialog.log.size(), 15U);
  EXPECT_EQ(dialog.log.back(), "Synthetic workload is ready.");
  for (const SyntheticImageSpec &shape : synthetic_workload_images("synthetic_small")) {
    const ImageHeader header = codec_probe((fs::path(target) / shape.name).string());
    EXPECT_EQ(header.format, CodecFormat::Png);
    EXPECT_EQ(header.width, shape.width);
    EXPECT_EQ(header.height, shape.height);
    EXPECT_NEAR(header.dpi_x, 300.0, 0.01);
    EXPECT_NEAR(header.dpi_y, 300.0, 0.01);
    EXPECT_TRUE(header.has_alpha);
  }
  const SyntheticImageSpec first = synthetic_workload_images("synthetic_small").front();
  std::unique_ptr<CodecReader> reader = open_codec_reader((fs::path(target) / first.name).string());
  std::vector<std::uint8_t> rendered;
  render_synthetic_image(first, rendered);
  // The decoded pixels equal the render, so writing loses nothing.
  EXPECT_EQ(codec_read_all(*reader), rendered);
}

// A file standing where the target's parent folder should be makes folder creation fail. The
// Russian error status is recorded with an E: prefix, and nothing is logged.
TEST(SyntheticWorkload, WriteFailuresStopWithTheirTexts) {
  test::TempFolder folder;
  RipPerformanceDialogInput input;
  input.language = UiLanguage::Russian;
  input.performance.autotune_inputs.workload = "synthetic_small";
  {
    test::HeadlessAutotuneDialog dialog(input);
    folder.write_file("file", "x");
    EXPECT_FALSE(generate_synthetic_workload(dialog, folder.file("file") + "/source"));
    EXPECT_EQ(dialog.statuses,
              (std::vector<std::string>{"E:Не удалось создать папку для тестовых файлов."}));
    EXPECT_TRUE(dialog.log.empty());
  }
  {
    // A folder standing where the second image must go.
    input.language = UiLanguage::English;
    test::HeadlessAutotuneDialog dialog(input);
    const std::string target = folder.file("source");
    // The second image cannot be written over this folder, so the first is written and the third
    // never is. The status carries the failure's detail after the fixed prefix, and the same text
    // without E: is the last log line.
    fs::create_directories(fs::path(target) / "small_alpha_edges_02.png");
    EXPECT_FALSE(generate_synthetic_workload(dialog, target));
    ASSERT_EQ(dialog.statuses.size(), 1U);
    EXPECT_EQ(dialog.statuses[0].rfind("E:Synthetic PNG generation failed: ", 0), 0U)
        << dialog.statuses[0];
    EXPECT_GT(dialog.statuses[0].size(), std::string("E:Synthetic PNG generation failed: ").size());
    EXPECT_EQ(dialog.log.back(), dialog.statuses[0].substr(2));
    EXPECT_TRUE(fs::exists(fs::path(target) / "small_alpha_edges_01.png"));
    EXPECT_FALSE(fs::exists(fs::path(target) / "small_dense_cmyk_03.png"));
  }
}

} // namespace
} // namespace pelmo
