#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelmo::test {

// Writers of small PNG, JPEG, WebP and BMP files for the codec tests. Every writer takes
// RGBA rows (width x height x 4 bytes, top row first) and throws std::runtime_error.

// A repeatable RGBA pattern; alpha varies when `with_alpha`, else it is 255.
std::vector<std::uint8_t> rgba_pattern(std::uint32_t width, std::uint32_t height, bool with_alpha);
// A pattern drawn from `colors` distinct opaque colours, for palette formats.
std::vector<std::uint8_t> palette_pattern(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t colors);

void write_bytes(const std::string &path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> read_bytes(const std::string &path);
// Keeps the first `size` bytes of a file.
void truncate_file(const std::string &path, std::size_t size);

enum class PngColor { Gray, GrayAlpha, Rgb, Rgba, Palette };

struct PngOptions {
  PngColor color = PngColor::Rgba;
  int bit_depth = 8; // 8 or 16 (palette: 8)
  bool interlaced = false;
  std::uint32_t ppm_x = 0; // pHYs in pixels per metre; none when both are 0
  std::uint32_t ppm_y = 0;
  bool trns = false;            // palette: a transparency chunk from the colours' alpha
  bool trns_after_idat = false; // move that chunk behind the image data
};

std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba,
                                    const PngOptions &options = {});
void write_png(const std::string &path, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgba, const PngOptions &options = {});
// A gray PNG of one value, written row by row; for sizes too large to hold as RGBA.
void write_flat_gray_png(const std::string &path, std::uint32_t width, std::uint32_t height,
                         std::uint8_t value);

// A PNG whose header declares `width` x `height` RGBA pixels but holds one tiny IDAT.
std::vector<std::uint8_t> hostile_png(std::uint32_t width, std::uint32_t height,
                                      bool interlaced = false);

// A 16 x 16 JPEG whose frame header says side x side, cut a little after its first scan
// starts; `path` is scratch space for the encoder.
std::vector<std::uint8_t> hostile_jpeg(const std::string &path, bool progressive,
                                       std::uint16_t side = 16384);
// A lossless 16 x 16 WebP whose header says side x side (at most 16383), cut short.
std::vector<std::uint8_t> hostile_webp(const std::string &path, std::uint32_t side = 16383);
// A run-length BMP with 16 x 16 pixels of data whose header says side x side, without its
// end-of-bitmap code.
std::vector<std::uint8_t> hostile_rle_bmp(std::int32_t side = 16384);

struct JpegOptions {
  int quality = 95;
  bool gray = false;
  bool cmyk = false; // Adobe-style inverted CMYK from the RGB values
  bool jfif = true;
  bool progressive = false;
  int density_unit = 0; // 0 aspect only, 1 dots per inch, 2 dots per cm
  std::uint16_t x_density = 1;
  std::uint16_t y_density = 1;
  std::optional<double> exif_dpi_x =
      std::nullopt; // an EXIF block with XResolution/YResolution in inches
  std::optional<double> exif_dpi_y = std::nullopt;
};

void write_jpeg(const std::string &path, std::uint32_t width, std::uint32_t height,
                std::span<const std::uint8_t> rgba, const JpegOptions &options = {});

struct WebpOptions {
  bool lossless = true;
  std::optional<double> exif_dpi = std::nullopt; // adds an extended header with an EXIF chunk
};

void write_webp(const std::string &path, std::uint32_t width, std::uint32_t height,
                std::span<const std::uint8_t> rgba, const WebpOptions &options = {});

struct BmpOptions {
  int bpp = 24; // 1, 4, 8 (palette), 16, 24, 32
  bool top_down = false;
  bool bitfields = false; // 16: 565 masks; 32: RGBA masks with alpha (V5 header)
  bool rle8 = false;      // bpp 8 only
  std::int32_t ppm_x = 0;
  std::int32_t ppm_y = 0;
  std::optional<std::int32_t> header_width = std::nullopt; // written in place of the real size
  std::optional<std::int32_t> header_height = std::nullopt;
};

std::vector<std::uint8_t> bmp_bytes(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba,
                                    const BmpOptions &options = {});
void write_bmp(const std::string &path, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgba, const BmpOptions &options = {});

} // namespace pelmo::test
