#include "image/pdf_page_records.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "foundation/logger.h"
#include "image/pdf_object_reader.h"
#include "image/pdf_renderer.h"
#include "image/pdf_spot_rewrite.h"
#include "image/pdf_spot_white.h"

namespace pelmo {

namespace {

// Shared rasters are read and changed this much at a time: a few MB held twice at most.
constexpr std::size_t kPixelPiece = std::size_t{4} << 20;
constexpr std::size_t kScanChunk = 1'048'576;
constexpr std::size_t kScanCarry = 128;
constexpr std::uint64_t kMaxRgbaBytes = 1'073'741'824;

} // namespace

void PdfPixels::read(std::size_t offset, std::span<std::uint8_t> out) const {
  if (!in_shared_) {
    if (offset > own_.size() || out.size() > own_.size() - offset) {
      throw std::runtime_error("PdfPixels: read past the raster");
    }
    std::copy_n(own_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return;
  }
  if (!shared_.read(offset, out)) {
    throw std::runtime_error("PdfPixels: cannot read the rendered raster");
  }
}

void PdfPixels::change(
    const std::function<void(std::span<std::uint8_t> piece, std::size_t offset)> &change) {
  if (!in_shared_) {
    change(own_, 0);
    return;
  }
  std::vector<std::uint8_t> piece;
  for (std::size_t at = 0; at < shared_.size(); at += kPixelPiece) {
    piece.resize(std::min(kPixelPiece, shared_.size() - at));
    read(at, piece);
    change(piece, at);
    if (!shared_.write(at, piece)) {
      throw std::runtime_error("PdfPixels: cannot write the rendered raster");
    }
  }
}

std::vector<std::uint8_t> PdfPixels::bytes() const {
  std::vector<std::uint8_t> out(size());
  read(0, out);
  return out;
}

std::vector<std::uint8_t> PdfPixels::take_vector() && {
  if (!in_shared_) {
    return std::move(own_);
  }
  std::vector<std::uint8_t> out = bytes();
  shared_ = platform::PdfRaster();
  in_shared_ = false;
  return out;
}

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

namespace {

// The scan over the file's text, `read` filling a piece of it at a time (0 at its end); `whole`
// is the file for its object streams.
template <typename Read, typename Whole> PdfSpotScan scan_pieces(Read read, Whole whole) {
  PdfSpotScan scan;
  std::string carry;
  std::string chunk(kScanChunk, '\0');
  bool object_streams = false;
  for (;;) {
    const std::size_t got = read(chunk);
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
  const std::optional<std::string_view> bytes = whole();
  scan.candidate = bytes && object_streams_have_spot_white_candidate(scan_indirect_objects(*bytes));
  return scan;
}

} // namespace

bool scan_spot_white_candidate(const std::string &path) {
  return scan_spot_colours(path).candidate;
}

PdfSpotScan scan_spot_colours(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  std::optional<std::string> bytes;
  return scan_pieces(
      [&](std::string &chunk) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return static_cast<std::size_t>(in.gcount());
      },
      [&]() -> std::optional<std::string_view> {
        bytes = read_file_bytes(path, kSpotWhiteFileCap);
        return bytes ? std::optional<std::string_view>(*bytes) : std::nullopt;
      });
}

PdfSpotScan scan_spot_colours_in(std::string_view bytes) {
  std::size_t at = 0;
  return scan_pieces(
      [&](std::string &chunk) {
        const std::size_t got = std::min(chunk.size(), bytes.size() - at);
        chunk.replace(0, got, bytes.substr(at, got));
        at += got;
        return got;
      },
      [&]() -> std::optional<std::string_view> {
        return bytes.size() <= kSpotWhiteFileCap ? std::optional<std::string_view>(bytes)
                                                 : std::nullopt;
      });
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
bool lay_colour_on_paper(PdfPixels &rgba, const std::vector<std::uint8_t> &mask) {
  bool transparent = false;
  rgba.change([&](std::span<std::uint8_t> piece, std::size_t offset) {
    const std::size_t first = offset / 4;
    for (std::size_t i = 0; first + i < mask.size() && i * 4 + 3 < piece.size(); ++i) {
      std::uint8_t *p = piece.data() + i * 4;
      const unsigned a = p[3];
      const unsigned w = mask[first + i];
      if (w > a) {
        for (int c = 0; c < 3; ++c) {
          p[c] = static_cast<std::uint8_t>((p[c] * a + 255 * (w - a) + w / 2) / w);
        }
        p[3] = static_cast<std::uint8_t>(w);
      }
      transparent = transparent || p[3] != 255;
    }
  });
  return transparent;
}

} // namespace

PdfRenderResult complete_render_result(const std::string &path, std::string_view bytes,
                                       const PdfPageInfo &page, PdfPixels rgba,
                                       bool has_transparency, bool white_removed) {
  PdfRenderResult result;
  result.page = page;
  result.rgba = std::move(rgba);
  result.has_transparency = has_transparency;
  // Past its cap the extraction reads nothing and says so.
  PdfSpotWhiteResult white =
      bytes.empty() || bytes.size() > kSpotWhiteFileCap
          ? extract_pdf_spot_white(path, page.page_index, page.width_px, page.height_px)
          : extract_pdf_spot_white_from_bytes(bytes, page.page_index, page.width_px,
                                              page.height_px);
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
