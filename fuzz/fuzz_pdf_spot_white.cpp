// The PDF object reader, the spot-white extraction, the white ink check of a page, the colour
// render's rewrite and the render bounds over arbitrary bytes, as they meet a hostile file: never a
// crash, never a write outside the masks, bounded work.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "image/pdf_object_reader.h"
#include "image/pdf_render_bounds.h"
#include "image/pdf_spot_rewrite.h"
#include "image/pdf_spot_white.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  // The last byte picks the page and a mask size, so odd geometries get exercised too.
  const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
  const std::uint32_t page = pick & 1U;
  const std::uint32_t width = 16U + (pick >> 4) * 8U;
  const std::uint32_t height = 16U + ((pick >> 1) & 7U) * 8U;
  const pelmo::PdfSpotWhiteResult result =
      pelmo::extract_pdf_spot_white_from_bytes(bytes, page, width, height);
  if (!result.mask.empty() && result.mask.size() != static_cast<std::size_t>(width) * height) {
    __builtin_trap();
  }
  // The colour render's copy only ever appends to the file.
  const pelmo::PdfWhiteRewrite rewrite = pelmo::rewrite_white_out_of_colour(bytes, page);
  if (rewrite.bytes && std::string_view(*rewrite.bytes).substr(0, size) != bytes) {
    __builtin_trap();
  }
  // A rewrite that leaves white in the colour render says what that white does.
  if (rewrite.unreached.empty() != rewrite.effect.empty()) {
    __builtin_trap();
  }
  // Where the page or its resources cannot be read, nothing else is known about it.
  const pelmo::PdfPageWhiteUse use = pelmo::classify_page_white(bytes, page);
  if (!use.readable && (use.white || use.forms)) {
    __builtin_trap();
  }
  // The render bounds pass the file or refuse it, and throw nothing else; small budgets keep the
  // work of a run small.
  pelmo::PdfRenderBudget budget;
  budget.content_bytes = 1U << 20;
  budget.inline_inflated_bytes = 1U << 20;
  try {
    pelmo::check_pdf_render_bounds(bytes, "fuzz.pdf", page, budget);
  } catch (const pelmo::PdfRefusedError &) {
  }
  const pelmo::PdfObjectTable table = pelmo::scan_indirect_objects(bytes);
  for (const auto &[number, object] : table.objects) {
    (void)pelmo::read_object_data(table, number, 4096);
    (void)pelmo::decode_image_samples(object.body, 8, 8);
    (void)pelmo::stream_length_ends_stream(object.body, table);
  }
  // The bytes as content: the end of an inline image lies within them.
  const pelmo::PdfTokens tokens = pelmo::tokenize_pdf(bytes.substr(0, 4096));
  const auto three = [](const pelmo::PdfTokens &, std::size_t, std::size_t) {
    return std::optional<int>(3);
  };
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i].text == "ID") {
      const auto end =
          pelmo::find_inline_image_end(bytes, tokens[i].offset + 3U, tokens, 0, i - 1, three);
      if (end && (*end + 2 > size || bytes.substr(*end, 2) != "EI")) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
