/*
 * Encodes bytes to padded base64 and decodes it back strictly. Encoding packs each 3 bytes into a
 * 24-bit value and emits four 6-bit indices into kAlphabet, padding a short tail. Decoding first
 * drops white space, then maps each character through kDecode and rebuilds up to 3 bytes per
 * 4-character group. kDecode is built at compile time from the same alphabet, so the two
 * directions share one character order. Every decode failure empties `out` and reports through
 * set_error.
 */
#include "foundation/base64.h"

#include <array>
#include <cstdint>

#include "foundation/checks.h"

namespace pelmo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers are negative, so they can never be mistaken for a digit value 0..63; the decoder
// tells them apart from digits by the sign.
constexpr std::int8_t kPadding = -2;
constexpr std::int8_t kInvalid = -1;

// Every byte starts out invalid; then each alphabet character gets its index and '=' gets the
// padding marker. Any other byte, including those above 127, stays invalid.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto &entry : table) {
    entry = kInvalid;
  }
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  table[static_cast<unsigned char>('=')] = kPadding;
  return table;
}

constexpr std::array<std::int8_t, 256> kDecode = make_decode_table();

bool is_base64_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Exact output size, 4 characters per started group of 3 bytes: 5 bytes give (5 + 2) / 3 * 4 =
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto at = [&](std::size_t i) -> std::uint32_t {
    return static_cast<unsigned char>(bytes[i]);
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D, 0x61, 0x6E, which packs to 0x4D616E; its 6-bit parts 19, 22, 5, 46 give
    // "TWFu".
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte fills 8 of the 12 bits of two characters, so two '=' follow.
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

bool base64_decode_strict(std::string_view text, std::string &out, std::string *error) {
  out.clear();
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (!is_base64_space(c)) {
      compact.push_back(c);
    }
  }
  // The length is checked after white space is dropped, so line-wrapped input passes; "TWE="
  // passes, "TWE" fails.
  if (compact.size() % 4 != 0) {
    return set_error(error, "Invalid base64 payload length.");
  }
  out.reserve(compact.size() / 4 * 3);
  const std::size_t groups = compact.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint32_t bits = 0;
    int pads = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int8_t v = kDecode[static_cast<unsigned char>(compact[g * 4 + k])];
      // After a '=', any later non-padding character fails, so "TW=E" is refused.
      if (v == kInvalid || (pads > 0 && v != kPadding)) {
        out.clear();
        return set_error(error, "Invalid base64 payload.");
      }
      if (v == kPadding) {
        ++pads;
      }
      // Padding adds zero bits, so the group still shifts to a full 24 bits.
      bits = (bits << 6) | static_cast<std::uint32_t>(v < 0 ? 0 : v);
    }
    if (pads > 2) {
      out.clear();
      return set_error(error, "Invalid base64 padding.");
    }
    if (pads > 0 && g + 1 != groups) {
      out.clear();
      return set_error(error, "Invalid base64 padding position.");
    }
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    // One '=' yields two bytes and two '=' yield one; "TWE=" gives "Ma".
    if (pads < 2) {
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    }
    if (pads < 1) {
      out.push_back(static_cast<char>(bits & 0xFF));
    }
  }
  return true;
}

} // namespace pelmo
