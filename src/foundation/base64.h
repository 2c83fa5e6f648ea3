#pragma once

// Base64 of RFC 4648, section 4: standard alphabet, "=" padding, no line breaks on output.

#include <string>
#include <string_view>

namespace pelmo {

// Every 3 bytes become 4 characters; a last group of 1 or 2 bytes is padded with "==" or "=".
std::string base64_encode(std::string_view bytes);

// Decodes strictly: white space is skipped wherever it stands, everything else must be the
// alphabet or padding at the end. On failure `out` is empty and the error text is one of
// "Invalid base64 payload length.", "Invalid base64 payload.", "Invalid base64 padding.",
// "Invalid base64 padding position.". The bits that padding leaves over are not checked.
bool base64_decode_strict(std::string_view text, std::string &out, std::string *error = nullptr);

} // namespace pelmo
