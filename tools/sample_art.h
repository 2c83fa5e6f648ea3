#pragma once

// The sample artwork of the demo, the end-to-end tests and the benchmarks, drawn by our own
// code: photo-like gradients with transparency (PNG, WebP), a CMYK TIFF with a white channel,
// a JPEG, a BMP, and PDFs (an RGB image page for the Ghostscript comparison, and a page painted
// partly in a white spot colour).

#include <cstdint>
#include <string>
#include <vector>

namespace pelmo::tools {

enum class SampleKind { PhotoPng, CmykWhiteTiff, PhotoJpeg, LogoWebp, BadgeBmp, SpotWhitePdf };

struct SampleArt {
  SampleKind kind;
  std::string file_name;
  double width_in;
  double height_in;
};

// The artwork set, in a fixed order; the PDF only when `with_pdf`.
std::vector<SampleArt> sample_set(bool with_pdf);

// Writes one sample into `folder` at `dpi` pixels per inch (the size in inches stays) and
// returns its path. Throws std::runtime_error.
std::string write_sample(const SampleArt &sample, const std::string &folder, double dpi);

// The benchmark artwork: a 10 x 10 inch, 300 dpi RGB image as PNG and the same pixels as a
// one-page PDF of the same size. Returns the two paths.
std::vector<std::string> write_bench_artwork(const std::string &folder, std::uint32_t pixels = 3000,
                                             double size_in = 10.0);

// A long sheet's worth of benchmark artwork at 300 dpi: the benchmark scene stretched over the
// width and repeated every 10 inches down, as an RGB PNG and an uncompressed RGB TIFF named
// bench_<W>x<H>in_rgb. Returns the two paths.
std::vector<std::string> write_sheet_artwork(const std::string &folder, double width_in,
                                             double height_in);

} // namespace pelmo::tools
