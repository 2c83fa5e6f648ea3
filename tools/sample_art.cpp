/*
 * Generates sample and benchmark artwork procedurally and writes it in several formats. Pixel
 * generators turn normalized pixel-centre coordinates u and v into RGBA, RGB or five-channel CMYK
 * plus White buffers. BMP bytes and single-page PDFs are built here, the PDFs through PdfBuilder,
 * while PNG, JPEG, WebP and TIFF go through the platform codec calls. write_sample maps each
 * SampleKind to one generator and one encoder, sizing pixels from inches times dpi. Files are
 * saved through write_file_atomic or write_tiff_file, and the benchmark writers reuse the opaque
 * photo scene at a fixed size or tiled into long sheets.
 */
#include "tools/sample_art.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "foundation/durable_file.h"
#include "platform/codec_png_writer.h"
#include "platform/codec_writers.h"

namespace pelmo::tools {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds to the nearest 0..255 step and clamps, so values pushed out of range by grain come out as
// 0 or 255: 1.03 gives 255, and 0.5 gives 128.
std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

// Hermite easing of x between e0 and e1: t = 0.5 gives 0.5, and t = 0.25 gives 0.15625.
double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// A sunset-like scene: sky gradient, a sun, rolling hills and fine texture; u, v in 0..1.
void photo_rgb(double u, double v, double &r, double &g, double &b) {
  // v grows with the row index, so the sky runs from warm at row 0 to bluer further down.
  r = 0.95 - 0.55 * v;
  g = 0.55 + 0.25 * std::sin(kPi * v);
  b = 0.35 + 0.6 * v;
  const double sun = std::hypot(u - 0.7, v - 0.3);
  // The glow falls off as exp(-40 d²): at 0.1 from the sun centre (0.7, 0.3) it is about 0.67, and
  // at 0.3 about 0.03.
  const double glow = std::exp(-sun * sun * 40.0);
  r = r + (1.0 - r) * glow;
  g = g + (0.85 - g) * glow;
  b = b * (1.0 - glow);
  const double hill = 0.65 + 0.08 * std::sin(u * 2.0 * kPi * 1.5) + 0.04 * std::sin(u * 23.0);
  // Below the wavy hill line near v = 0.65 the sky is replaced by ground whose red rises and green
  // falls with depth.
  if (v > hill) {
    const double depth = (v - hill) / (1.0 - hill + 1e-9);
    r = 0.15 + 0.25 * depth;
    g = 0.35 + 0.3 * (1.0 - depth);
    b = 0.12;
  }
  // Adds fine texture of at most ±0.03 to all three channels, which may push them outside 0..1
  // until to_byte clamps them.
  const double grain = 0.03 * std::sin(u * 311.0 + v * 173.0) * std::sin(v * 97.0);
  r += grain;
  g += grain;
  b += grain;
}

// Soft-edged ellipse: 1 inside, falling to 0 over the outer tenth.
double vignette_alpha(double u, double v) {
  // d is 1 where the ellipse touches the image edges; d = 0.925 gives alpha 0.5, and the corners,
  // past d = 1, are fully transparent.
  const double d = std::hypot((u - 0.5) / 0.5, (v - 0.5) / 0.5);
  return 1.0 - smoothstep(0.85, 1.0, d);
}

std::vector<std::uint8_t> rgba_pixels(std::uint32_t w, std::uint32_t h, bool alpha) {
  std::vector<std::uint8_t> px(std::uint64_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Pixels are sampled at their centres, so u and v stay strictly inside 0..1.
      const double u = (x + 0.5) / w;
      const double v = (y + 0.5) / h;
      double r = 0;
      double g = 0;
      double b = 0;
      photo_rgb(u, v, r, g, b);
      std::uint8_t *p = px.data() + (std::uint64_t{y} * w + x) * 4;
      p[0] = to_byte(r);
      p[1] = to_byte(g);
      p[2] = to_byte(b);
      // Without alpha every pixel is opaque, so stripping the fourth byte later loses nothing.
      p[3] = alpha ? to_byte(vignette_alpha(u, v)) : 255;
    }
  }
  return px;
}

std::vector<std::uint8_t> drop_alpha(std::span<const std::uint8_t> rgba) {
  // Keeps the first three bytes of each 4-byte pixel, in order.
  std::vector<std::uint8_t> rgb(rgba.size() / 4 * 3);
  for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  return rgb;
}

// A logo: coloured rings on a transparent ground.
std::vector<std::uint8_t> logo_pixels(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::uint64_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w - 0.5;
      const double v = (y + 0.5) / h - 0.5;
      // d is 1 at the middle of each edge; fmod splits it into bands a quarter wide, each opaque
      // over its inner 60% and at 35% alpha for the rest, with nothing past d = 0.95.
      const double d = std::hypot(u, v) * 2.0;
      const double ring = std::fmod(d * 4.0, 1.0);
      const double a = d < 0.95 ? (ring < 0.6 ? 1.0 : 0.35) : 0.0;
      const double angle = std::atan2(v, u);
      std::uint8_t *p = px.data() + (std::uint64_t{y} * w + x) * 4;
      // Hue follows the angle around the centre, with the three channels' cosines about a third of
      // a turn apart.
      p[0] = to_byte(0.5 + 0.5 * std::cos(angle));
      p[1] = to_byte(0.5 + 0.5 * std::cos(angle + 2.1));
      p[2] = to_byte(0.5 + 0.5 * std::cos(angle + 4.2));
      p[3] = to_byte(a);
    }
  }
  return px;
}

// CMYK gradients with a white underbase under a rounded square, empty around it. A White sample
// holds 255 minus the white's coverage, as the loader reads it: 0 is full white.
std::vector<std::uint8_t> cmyk_white_pixels(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::uint64_t{w} * h * 5, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w;
      const double v = (y + 0.5) / h;
      // du and dv measure how far the point lies beyond a square of half-side 0.3; anything within
      // 0.12 of that square counts as inside, which gives a rounded square spanning 0.08 to 0.92.
      const double du = std::max(std::abs(u - 0.5) - 0.3, 0.0);
      const double dv = std::max(std::abs(v - 0.5) - 0.3, 0.0);
      const bool inside = std::hypot(du, dv) < 0.12;
      std::uint8_t *p = px.data() + (std::uint64_t{y} * w + x) * 5;
      // Outside the square, the zero-filled CMYK stays empty and White is set to 255, meaning no
      // white; inside, White stays 0, a full white underbase.
      if (!inside) {
        p[4] = 255;
        continue;
      }
      p[0] = to_byte(u);
      p[1] = to_byte(v);
      p[2] = to_byte(1.0 - u * v);
      // Black peaks at 25% in the centre and fades to 0 at the edges.
      p[3] = to_byte(0.25 * std::pow(std::sin(kPi * u) * std::sin(kPi * v), 4.0));
    }
  }
  return px;
}

std::vector<std::uint8_t> bmp_bytes(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                    std::uint32_t h, double dpi) {
  // BMP rows are padded to a multiple of 4 bytes: width 10 needs 30 bytes and is stored in 32.
  const std::uint32_t row = (w * 3 + 3) / 4 * 4;
  const std::uint32_t data = row * h;
  // The 54 bytes are the 14-byte file header plus the 40-byte info header; fields left zero mean
  // uncompressed with no palette.
  std::vector<std::uint8_t> out(54 + std::uint64_t{data}, 0);
  const auto put16 = [&](std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  put16(26, 1);
  put16(28, 24);
  put32(34, data);
  // Resolution is stored in pixels per metre: 300 dpi gives 11811.
  const auto ppm = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
  put32(38, ppm);
  put32(42, ppm);
  for (std::uint32_t y = 0; y < h; ++y) {
    // BMP stores rows bottom-up, so source row y lands at h - 1 - y, and each pixel is written as
    // blue, green, red.
    std::uint8_t *dst = out.data() + 54 + std::uint64_t{h - 1 - y} * row;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t *s = rgba.data() + (std::uint64_t{y} * w + x) * 4;
      dst[3 * x] = s[2];
      dst[3 * x + 1] = s[1];
      dst[3 * x + 2] = s[0];
    }
  }
  return out;
}

// A minimal PDF: numbered objects, catalog 1, page tree 2, a cross-reference table.
class PdfBuilder {
public:
  // Objects 1 and 2 are the catalog and page tree written by bytes, so the first added object is
  // number 3; the returned number is what other objects use to reference it.
  int add(const std::string &body) {
    objects_.push_back(body);
    return static_cast<int>(objects_.size()) + 2;
  }
  // The /Length given is that of the stored bytes, after compression when flate is set.
  int add_stream(const std::string &dictionary, std::span<const std::uint8_t> data, bool flate) {
    const std::vector<std::uint8_t> packed =
        flate ? zlib_compress(data) : std::vector<std::uint8_t>(data.begin(), data.end());
    std::string body = "<< " + dictionary + (flate ? " /Filter /FlateDecode" : "") + " /Length " +
                       std::to_string(packed.size()) + " >>\nstream\n";
    body.append(packed.begin(), packed.end());
    body += "\nendstream";
    return add(body);
  }
  // Offsets are recorded as each object is appended in number order, so the cross-reference table
  // lists objects 1, 2, 3 and on after free entry 0, each line exactly 20 bytes; page must be a
  // number returned by add.
  std::string bytes(int page) const {
    std::string out = "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    const auto object = [&](int number, const std::string &body) {
      offsets.push_back(out.size());
      out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The page tree has exactly one kid, the given page.
    object(2, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      object(static_cast<int>(i) + 3, objects_[i]);
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    // startxref gives the byte offset where the xref keyword begins.
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

private:
  std::vector<std::string> objects_;
};

// The classic locale keeps the decimal point a '.' whatever the global locale is, as PDF numbers
// require; default stream precision keeps six significant digits.
std::string number_text(double v) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << v;
  return text.str();
}

std::string image_page_pdf(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                           double width_pt, double height_pt) {
  PdfBuilder pdf;
  const int image =
      pdf.add_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                         std::to_string(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                     rgb, true);
  // An image is painted into the unit square, so this matrix scales it to fill the whole page.
  const std::string content =
      "q " + number_text(width_pt) + " 0 0 " + number_text(height_pt) + " 0 0 cm /Im0 Do Q\n";
  const int contents = pdf.add_stream(
      "", std::span(reinterpret_cast<const std::uint8_t *>(content.data()), content.size()), false);
  const int page =
      pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number_text(width_pt) + " " +
              number_text(height_pt) + "] /Resources << /XObject << /Im0 " + std::to_string(image) +
              " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
  return pdf.bytes(page);
}

// A badge: an RGB photo image over a rectangle painted in the White spot colour, which shows as
// a margin of white ink around the image.
std::string spot_white_pdf(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                           double width_pt, double height_pt) {
  PdfBuilder pdf;
  const int image =
      pdf.add_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                         std::to_string(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                     rgb, true);
  // Type 2 function: tint t maps to CMYK (0, 0, 0, 0.2 t), the colour used where the White
  // separation cannot be shown.
  const int tint =
      pdf.add("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 0.2] /N 1 >>");
  const int white = pdf.add("[/Separation /White /DeviceCMYK " + std::to_string(tint) + " 0 R]");
  // One margin, 8% of the width, is used on both axes: a 3 in page is 216 pt wide, which gives m =
  // 17.28 pt.
  const double m = width_pt * 0.08;
  // The white stops short of the page edge, so the page's corners stay bare.
  std::string content = "q /CSW cs 1 scn " + number_text(m / 2) + " " + number_text(m / 2) + " " +
                        number_text(width_pt - m) + " " + number_text(height_pt - m) + " re f Q\n";
  // The image is inset by m on every side, so a band of white m/2 wide shows between its edge and
  // the edge of the white rectangle.
  content += "q " + number_text(width_pt - 2 * m) + " 0 0 " + number_text(height_pt - 2 * m) + " " +
             number_text(m) + " " + number_text(m) + " cm /Im0 Do Q\n";
  // A red rectangle over the image's lower-left corner, 30% by 15% of the page.
  content += "q 0.9 0.1 0.2 rg " + number_text(m) + " " + number_text(m) + " " +
             number_text(width_pt * 0.3) + " " + number_text(height_pt * 0.15) + " re f Q\n";
  const int contents = pdf.add_stream(
      "", std::span(reinterpret_cast<const std::uint8_t *>(content.data()), content.size()), false);
  // The page names the separation /CSW, which the content selects with cs before 1 scn paints it
  // at full tint.
  const int page =
      pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number_text(width_pt) + " " +
              number_text(height_pt) + "] /Resources << /XObject << /Im0 " + std::to_string(image) +
              " 0 R >> /ColorSpace << /CSW " + std::to_string(white) + " 0 R >> >> /Contents " +
              std::to_string(contents) + " 0 R >>");
  return pdf.bytes(page);
}

// write_file_atomic reports a failure through its error text, which is rethrown together with the
// path.
void save(const std::string &path, std::string_view bytes) {
  std::string error;
  if (!write_file_atomic(path, bytes, &error)) {
    throw std::runtime_error("cannot write " + path + ": " + error);
  }
}

void save(const std::string &path, std::span<const std::uint8_t> bytes) {
  save(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// At least 8 pixels a side: 1.5 in at 10 dpi gives 15, while 0.02 in at 300 dpi would give 6 and
// becomes 8.
std::uint32_t pixels_for(double inches, double dpi) {
  return std::max<std::uint32_t>(8, static_cast<std::uint32_t>(std::lround(inches * dpi)));
}

} // namespace

std::vector<SampleArt> sample_set(bool with_pdf) {
  std::vector<SampleArt> set = {
      {SampleKind::PhotoPng, "sunset_transparent.png", 4.0, 3.0},
      {SampleKind::CmykWhiteTiff, "cmyk_white_underbase.tif", 3.0, 3.0},
      {SampleKind::PhotoJpeg, "landscape.jpg", 3.0, 2.0},
      {SampleKind::LogoWebp, "rings_logo.webp", 2.0, 2.0},
      {SampleKind::BadgeBmp, "badge.bmp", 2.0, 1.5},
  };
  if (with_pdf) {
    set.push_back({SampleKind::SpotWhitePdf, "spot_white_badge.pdf", 3.0, 3.0});
  }
  return set;
}

std::string write_sample(const SampleArt &sample, const std::string &folder, double dpi) {
  // The folder and any missing parents are created first; each kind then writes to
  // folder/file_name and returns that path.
  std::filesystem::create_directories(folder);
  const std::string path = (std::filesystem::path(folder) / sample.file_name).string();
  const std::uint32_t w = pixels_for(sample.width_in, dpi);
  const std::uint32_t h = pixels_for(sample.height_in, dpi);
  switch (sample.kind) {
  case SampleKind::PhotoPng: {
    const auto px = rgba_pixels(w, h, true);
    save(path, encode_png(px, w, h, PngPixelLayout::Rgba8, dpi));
    break;
  }
  case SampleKind::CmykWhiteTiff: {
    TiffWriteLayout layout;
    layout.width = w;
    layout.height = h;
    layout.samples = 5;
    // TIFF photometric 5 is separated ink colour, here five samples per pixel in the order the ink
    // names list.
    layout.photometric = 5;
    layout.extra_samples = 1;
    // The length 32 is given explicitly because the names are separated by NULs; built from the
    // literal alone, the string would stop at the first NUL.
    layout.ink_names = std::string("Cyan\0Magenta\0Yellow\0Black\0White\0", 32);
    layout.dpi = static_cast<float>(dpi);
    write_tiff_file(path, layout, cmyk_white_pixels(w, h));
    break;
  }
  case SampleKind::PhotoJpeg: {
    const auto rgb = drop_alpha(rgba_pixels(w, h, false));
    save(path, encode_jpeg(rgb, w, h, 92, static_cast<std::uint16_t>(std::lround(dpi))));
    break;
  }
  case SampleKind::LogoWebp: {
    const auto px = logo_pixels(w, h);
    save(path, encode_webp(px, w, h));
    break;
  }
  case SampleKind::BadgeBmp: {
    const auto px = rgba_pixels(w, h, false);
    save(path, bmp_bytes(px, w, h, dpi));
    break;
  }
  case SampleKind::SpotWhitePdf: {
    // The embedded image is half the sample's raster, at least 8 pixels a side, placed on a page
    // sized in points at 72 per inch.
    const std::uint32_t iw = std::max<std::uint32_t>(8, w / 2);
    const std::uint32_t ih = std::max<std::uint32_t>(8, h / 2);
    const auto rgb = drop_alpha(rgba_pixels(iw, ih, false));
    save(path, spot_white_pdf(rgb, iw, ih, sample.width_in * 72.0, sample.height_in * 72.0));
    break;
  }
  }
  return path;
}

std::vector<std::string> write_bench_artwork(const std::string &folder, std::uint32_t pixels,
                                             double size_in) {
  std::filesystem::create_directories(folder);
  const auto rgb = drop_alpha(rgba_pixels(pixels, pixels, false));
  const std::string png = (std::filesystem::path(folder) / "bench_10x10in_rgb.png").string();
  const std::string pdf = (std::filesystem::path(folder) / "bench_10x10in_rgb.pdf").string();
  // The PNG's density is pixels over size_in, so the image prints at exactly size_in inches.
  save(png, encode_png(rgb, pixels, pixels, PngPixelLayout::Rgb8, pixels / size_in));
  // The PDF embeds the same RGB bytes on a square page size_in * 72 points wide.
  save(pdf, image_page_pdf(rgb, pixels, pixels, size_in * 72.0, size_in * 72.0));
  return {png, pdf};
}

std::vector<std::string> write_sheet_artwork(const std::string &folder, double width_in,
                                             double height_in) {
  constexpr double kDpi = 300.0;
  const auto w = static_cast<std::uint32_t>(std::lround(width_in * kDpi));
  const auto h = static_cast<std::uint32_t>(std::lround(height_in * kDpi));
  // Only a tile at most 10 in tall is rendered, and taller sheets repeat it: 23 by 100 in at 300
  // dpi gives 6900 x 30000 pixels from a 3000-row tile copied ten times.
  const auto tile_h = static_cast<std::uint32_t>(std::lround(std::min(height_in, 10.0) * kDpi));
  if (w == 0 || h == 0 || tile_h == 0) {
    throw std::runtime_error("write_sheet_artwork: empty sheet");
  }
  const auto tile = drop_alpha(rgba_pixels(w, tile_h, false));
  std::vector<std::uint8_t> rgb(std::uint64_t{w} * h * 3);
  const std::uint64_t tile_bytes = tile.size();
  // Each tile spans the full width, so its bytes are whole rows, and every copy, including a
  // cut-short last one, ends on a row boundary.
  for (std::uint64_t at = 0; at < rgb.size(); at += tile_bytes) {
    std::copy_n(tile.begin(), std::min<std::uint64_t>(tile_bytes, rgb.size() - at),
                rgb.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::filesystem::create_directories(folder);
  std::ostringstream name;
  // Default stream formatting names a 23 by 100 sheet bench_23x100in_rgb and writes an 8.5 in
  // width as 8.5.
  name << "bench_" << width_in << "x" << height_in << "in_rgb";
  const auto base = std::filesystem::path(folder) / name.str();
  const std::string png = base.string() + ".png";
  const std::string tif = base.string() + ".tif";
  save(png, encode_png(rgb, w, h, PngPixelLayout::Rgb8, kDpi));
  // The same pixels go to a TIFF with three samples per pixel at 300 dpi.
  write_tiff_file(tif, TiffWriteLayout{w, h, 3, 2, 0, {}, static_cast<float>(kDpi)}, rgb);
  return {png, tif};
}

} // namespace pelmo::tools
