#pragma once

// Keeps white ink out of the colour render of a PDF page. The renderers paint a spot colour in
// its alternate colour; a white spot belongs on the white channel only. This rewrites the page's
// content streams in an incremental update of the file. Without overprint a White paint of any
// kind paints paper white (it knocks out the colour below), and a DeviceN colour paints with its
// white colourant at zero. Under overprint a White paint never removes what lies below: at tint 0,
// or where the white mask takes it, it paints nothing; elsewhere it keeps its preview colour.
// Whatever else the page draws keeps its bytes. Where the reader is unsure of the content, nothing
// changes. Never throws for bad input.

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
  // What that white does in the print, to follow `unreached` in a warning.
  std::string effect;
};

PdfWhiteRewrite rewrite_white_out_of_colour(std::string_view bytes, std::uint32_t page_index);

} // namespace pelmo
