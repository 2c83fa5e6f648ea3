#pragma once

// Keeps white ink out of the colour render of a PDF page. The renderers paint a spot colour in
// its alternate colour; a white spot belongs on the white channel only. This rewrites the page's
// content streams in an incremental update of the file: white paints under overprint paint
// nothing, white paints without overprint paint paper white (they knock out the colour below),
// and the white colourant of a DeviceN colour is set to zero. Never throws for bad input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

struct PdfWhiteRewrite {
  // The whole file with the update appended; nothing when no paint had to change.
  std::optional<std::string> bytes;
  // What white stays in the colour render and why; empty when none is known.
  std::string unreached;
};

PdfWhiteRewrite rewrite_white_out_of_colour(std::string_view bytes, std::uint32_t page_index);

} // namespace pelmo
