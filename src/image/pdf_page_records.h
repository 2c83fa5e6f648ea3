#pragma once

// What the PDF renderer and its backends exchange: one page at one resolution, and a rendered
// page with its spot-white information.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pdf_worker.h"

namespace pelmo {

struct PdfPageInfo {
  std::uint32_t page_count = 0;
  std::uint32_t page_index = 0;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  float dpi_x = 0.0F;
  float dpi_y = 0.0F;
  float width_in = 0.0F;
  float height_in = 0.0F;
  bool spot_white_candidate = false;
};

// The RGBA bytes of a rendered page: where the renderer's worker wrote them, read and changed
// there a piece at a time, or bytes of our own.
class PdfPixels {
public:
  PdfPixels() = default;
  explicit PdfPixels(std::vector<std::uint8_t> bytes) : own_(std::move(bytes)) {}
  explicit PdfPixels(platform::PdfRaster raster) : shared_(std::move(raster)), in_shared_(true) {}

  std::size_t size() const { return in_shared_ ? shared_.size() : own_.size(); }
  bool empty() const { return size() == 0; }
  // Copies out.size() bytes from `offset`; throws when they cannot be read.
  void read(std::size_t offset, std::span<std::uint8_t> out) const;
  // Hands the bytes to `change` in pieces of whole pixels, in order, and keeps what it made of
  // them; `offset` is the piece's first byte.
  void change(const std::function<void(std::span<std::uint8_t> piece, std::size_t offset)> &change);
  // A copy of the bytes.
  std::vector<std::uint8_t> bytes() const;
  // The bytes in a vector of their own: moved when they are ours.
  std::vector<std::uint8_t> take_vector() &&;

  friend bool operator==(const PdfPixels &a, const PdfPixels &b) { return a.bytes() == b.bytes(); }
  friend bool operator==(const PdfPixels &a, const std::vector<std::uint8_t> &b) {
    return a.bytes() == b;
  }

private:
  std::vector<std::uint8_t> own_;
  platform::PdfRaster shared_;
  bool in_shared_ = false;
};

struct PdfRenderResult {
  PdfPageInfo page;
  PdfPixels rgba;
  std::vector<std::uint8_t> spot_white_mask;
  std::vector<std::uint8_t> spot_white_plane;
  bool has_transparency = false;
  bool spot_white_extracted = false;
  std::string spot_white_status;
};

// Reads the file in 1 MiB pieces with a 128-byte overlap; false when it cannot be read.
bool scan_spot_white_candidate(const std::string &path);

// The same scan, which also tells whether any Separation colour space is named: a page whose
// only spot colour is one Separation prints it as white, whatever its name.
struct PdfSpotScan {
  bool candidate = false;
  bool separation = false;
};
PdfSpotScan scan_spot_colours(const std::string &path);
// The same over the file's bytes in memory.
PdfSpotScan scan_spot_colours_in(std::string_view bytes);

// The bytes to render for a page that may hold white ink: a copy of `bytes` whose white paints
// are taken out of the colour render; nothing when the file itself is to be rendered, as for
// every page that draws no white ink (its content is then never read). White it cannot reach is
// logged for a white candidate (`scan`).
std::optional<std::string> colour_render_bytes(const std::string &path, std::string_view bytes,
                                               std::uint32_t page_index, const PdfSpotScan &scan);

// Builds the result from a backend's page and raster, and attaches the spot-white extraction
// of the same page at the raster's own size, read from the file's `bytes` (from the file at
// `path` when they are empty). `white_removed`: the raster was rendered without the page's
// white, which then still needs its paper where no colour covers it.
PdfRenderResult complete_render_result(const std::string &path, std::string_view bytes,
                                       const PdfPageInfo &page, PdfPixels rgba,
                                       bool has_transparency, bool white_removed = false);

} // namespace pelmo
