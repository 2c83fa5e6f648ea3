#include "tools/sample_art.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "image/image_meta_probe.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

TEST(SampleArt, RasterSamplesKeepTheirSizeInInches) {
  test::TempFolder folder;
  for (const tools::SampleArt &sample : tools::sample_set(false)) {
    if (sample.kind == tools::SampleKind::LogoWebp) {
      continue; // a WebP carries no resolution
    }
    SCOPED_TRACE(sample.file_name);
    const ImageMeta meta =
        ImageMetaProbe::probe_uncached(tools::write_sample(sample, folder.file("art"), 72.0));
    EXPECT_NEAR(meta.width / meta.dpi_x, sample.width_in, 0.02);
    EXPECT_NEAR(meta.height / meta.dpi_y, sample.height_in, 0.02);
  }
}

// The PDFs are checked by an independent reader, so that a broken cross-reference table or
// stream length shows here and not only in a renderer's repair messages.
TEST(SampleArt, PdfSamplesAreWellFormed) {
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "qpdf is not installed";
  }
  test::TempFolder folder;
  std::vector<std::string> pdfs = tools::write_bench_artwork(folder.file("bench"), 64, 1.0);
  pdfs.erase(pdfs.begin());
  pdfs.push_back(tools::write_sample({tools::SampleKind::SpotWhitePdf, "w.pdf", 2.0, 2.0},
                                     folder.file("art"), 30.0));
  for (const std::string &pdf : pdfs) {
    const std::string command = "qpdf --check '" + pdf + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << pdf;
  }
}

} // namespace
} // namespace pelmo
