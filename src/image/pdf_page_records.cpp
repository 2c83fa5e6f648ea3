#include "image/pdf_page_records.h"

#include <fstream>
#include <stdexcept>

#include "foundation/logger.h"
#include "image/pdf_object_reader.h"
#include "image/pdf_renderer.h"
#include "image/pdf_spot_rewrite.h"
#include "image/pdf_spot_white.h"

namespace pelmo {

namespace {

constexpr std::size_t kScanChunk = 1'048'576;
constexpr std::size_t kScanCarry = 128;
constexpr std::uint64_t kMaxRgbaBytes = 1'073'741'824;

} // namespace

void PdfRenderer::check_buffer_limits(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) {
    throw std::runtime_error("PdfRenderer: rendered PDF dimensions are empty");
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > 4'611'686'018'427'387'903ULL) {
    throw std::runtime_error("PdfRenderer: PDF render buffer size overflow");
  }
  if (pixels * 4 > kMaxRgbaBytes) {
    throw std::runtime_error("PdfRenderer: requested PDF render exceeds 1 GiB RGBA buffer; lower "
                             "DPI or render a smaller page");
  }
}

bool scan_spot_white_candidate(const std::string &path) {
  return scan_spot_colours(path).candidate;
}

PdfSpotScan scan_spot_colours(const std::string &path) {
  PdfSpotScan scan;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return scan;
  }
  std::string carry;
  std::string chunk(kScanChunk, '\0');
  bool object_streams = false;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) {
      break;
    }
    std::string text = carry;
    text.append(chunk, 0, got);
    text = to_lower_copy(text);
    if (has_spot_white_candidate(text)) {
      scan.candidate = true;
      return scan;
    }
    scan.separation = scan.separation || text.find("/separation") != std::string::npos;
    object_streams = object_streams || text.find("/objstm") != std::string::npos;
    carry = text.size() <= kScanCarry ? text : text.substr(text.size() - kScanCarry);
  }
  // Colour spaces kept in compressed object streams are invisible to the byte scan; their
  // white must still lead to the loader's warning when the extraction cannot reach it.
  if (!object_streams) {
    return scan;
  }
  const auto bytes = read_file_bytes(path, kSpotWhiteFileCap);
  scan.candidate = bytes && object_streams_have_spot_white_candidate(scan_indirect_objects(*bytes));
  return scan;
}

std::optional<std::string> colour_render_bytes(const std::string &path, std::string_view bytes,
                                               std::uint32_t page_index, const PdfSpotScan &scan) {
  if (!scan.candidate && !scan.separation) {
    return std::nullopt;
  }
  // Past the extraction's cap the white has no mask, so the render keeps showing it.
  if (bytes.size() > kSpotWhiteFileCap) {
    return std::nullopt;
  }
  // Only a page that draws white pays for reading its content. A white candidate whose page
  // cannot be classified, or whose forms may hold white, still goes to the rewrite, which
  // names the white it cannot reach.
  const PdfPageWhiteUse use = classify_page_white(bytes, page_index);
  if (!use.white && !(scan.candidate && (!use.readable || use.forms))) {
    return std::nullopt;
  }
  Logger::instance().log(LogLevel::Debug, "PdfRenderer: page ", page_index + 1, " of '", path,
                         "' may draw white ink; its content is read for white paints");
  PdfWhiteRewrite rewrite = rewrite_white_out_of_colour(bytes, page_index);
  if (scan.candidate && !rewrite.unreached.empty()) {
    Logger::instance().warn("PdfRenderer: page ", page_index + 1, " of '", path,
                            "' has white ink out of reach (", rewrite.unreached, "); ",
                            rewrite.effect);
  }
  return std::move(rewrite.bytes);
}

namespace {

// White ink is printed only under covered pixels: where the white reaches past the colour, the
// colour is laid over paper white up to the white's coverage, which prints no colour ink.
bool lay_colour_on_paper(std::vector<std::uint8_t> &rgba, const std::vector<std::uint8_t> &mask) {
  bool transparent = false;
  for (std::size_t i = 0; i < mask.size() && i * 4 + 3 < rgba.size(); ++i) {
    std::uint8_t *p = rgba.data() + i * 4;
    const unsigned a = p[3];
    const unsigned w = mask[i];
    if (w > a) {
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>((p[c] * a + 255 * (w - a) + w / 2) / w);
      }
      p[3] = static_cast<std::uint8_t>(w);
    }
    transparent = transparent || p[3] != 255;
  }
  return transparent;
}

} // namespace

PdfRenderResult complete_render_result(const std::string &path, const PdfPageInfo &page,
                                       std::vector<std::uint8_t> rgba, bool has_transparency,
                                       bool white_removed) {
  PdfRenderResult result;
  result.page = page;
  result.rgba = std::move(rgba);
  result.has_transparency = has_transparency;
  PdfSpotWhiteResult white =
      extract_pdf_spot_white(path, page.page_index, page.width_px, page.height_px);
  result.spot_white_mask = std::move(white.mask);
  result.spot_white_plane = std::move(white.soft_mask_coverage);
  result.spot_white_status = std::move(white.status);
  result.spot_white_extracted = !result.spot_white_mask.empty();
  if (white_removed && result.spot_white_extracted &&
      result.spot_white_mask.size() * 4 == result.rgba.size()) {
    result.has_transparency = lay_colour_on_paper(result.rgba, result.spot_white_mask);
  }
  return result;
}

} // namespace pelmo
