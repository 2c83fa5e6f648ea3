#pragma once

// What the PDF renderer and its backends exchange: one page at one resolution, and a rendered
// page with its spot-white information.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct PdfRenderResult {
  PdfPageInfo page;
  std::vector<std::uint8_t> rgba;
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

// The bytes to render for a page that may hold white ink: a copy of `bytes` whose white paints
// are taken out of the colour render; nothing when the file itself is to be rendered, as for
// every page that draws no white ink (its content is then never read). White it cannot reach is
// logged for a white candidate (`scan`).
std::optional<std::string> colour_render_bytes(const std::string &path, std::string_view bytes,
                                               std::uint32_t page_index, const PdfSpotScan &scan);

// Builds the result from a backend's page and raster, and attaches the spot-white extraction
// of the same page at the raster's own size. `white_removed`: the raster was rendered without
// the page's white, which then still needs its paper where no colour covers it.
PdfRenderResult complete_render_result(const std::string &path, const PdfPageInfo &page,
                                       std::vector<std::uint8_t> rgba, bool has_transparency,
                                       bool white_removed = false);

} // namespace pelmo
