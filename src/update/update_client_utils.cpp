/*
 * Decoding, nonce and JSON helpers for the update check. base64_decode first filters and validates
 * the whole text, then converts six bits per symbol into bytes. The nonce comes from the platform
 * random source. parse_bounded_json_object checks the size before parsing. The two bool routines
 * leave out untouched when they fail.
 */
#include "update/update_client_utils.h"

#include <nlohmann/json.hpp>

#include <array>

#include "foundation/checks.h"
#include "foundation/digest.h"
#include "platform/crypto.h"

namespace pelmo {

namespace {

// Both alphabets are accepted at once: '+' or '-' is 62 and '/' or '_' is 63, so standard and
// URL-safe symbols may mix. -1 marks anything else.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+' || c == '-') {
    return 62;
  }
  if (c == '/' || c == '_') {
    return 63;
  }
  return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

bool base64_decode(std::string_view text, std::vector<std::uint8_t> &out, std::string *error) {
  std::string symbols;
  symbols.reserve(text.size());
  std::size_t padding = 0;
  for (const char c : text) {
    if (is_blank(c)) {
      continue;
    }
    if (c == '=') {
      ++padding;
      continue;
    }
    // Nothing but padding may follow padding.
    if (padding > 0 || base64_value(c) < 0) {
      return set_error(error, "Base64 decode failed");
    }
    symbols.push_back(c);
  }
  // A lone symbol in the last group carries no whole byte; padding only fills a group.
  if (symbols.size() % 4 == 1 || padding > 2 ||
      (padding > 0 && (symbols.size() + padding) % 4 != 0)) {
    return set_error(error, "Base64 decode failed");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  // Each symbol adds 6 bits, and a byte is emitted once 8 are held. Two symbols (12 bits) give one
  // byte, three (18) give two and four give three; leftover low bits are discarded.
  for (const char c : symbols) {
    buffer = (buffer << 6) | static_cast<std::uint32_t>(base64_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  out = std::move(bytes);
  return true;
}

// Callers treat the empty string as failure.
std::string generate_client_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::random_bytes(bytes)) {
    return {};
  }
  return hex_lower(bytes.data(), bytes.size());
}

bool parse_bounded_json_object(std::string_view text, std::size_t max_bytes, nlohmann::json &out,
                               std::string *error) {
  if (text.size() > max_bytes) {
    return set_error(error, "JSON body exceeds maximum allowed size");
  }
  nlohmann::json parsed;
  try {
    // Exceptions are enabled and comments are not ignored, so a comment is a parse error; the
    // exception text becomes the error.
    parsed = nlohmann::json::parse(text, nullptr, true, false);
  } catch (const nlohmann::json::exception &e) {
    return set_error(error, e.what());
  }
  if (!parsed.is_object()) {
    return set_error(error, "JSON root must be an object");
  }
  out = std::move(parsed);
  return true;
}

} // namespace pelmo
