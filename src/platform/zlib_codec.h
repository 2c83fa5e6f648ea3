#pragma once

// Deflate decoding and CRC-32 over zlib, for the ZIP and PDF readers. Plain types only.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmo::platform {

enum class RawInflateStatus {
  ok,             // the stream ended, within the output limit
  init_failed,    // the decoder could not be set up
  stream_error,   // corrupt data, or the stream did not end
  output_too_big, // the stream produced more than the limit allowed
};

struct RawInflateResult {
  RawInflateStatus status = RawInflateStatus::stream_error;
  std::uint64_t consumed = 0; // input bytes the decoder used
  std::uint64_t produced = 0; // output bytes the decoder gave
};

// Inflates a raw deflate stream (no zlib or gzip header). Never produces more than `max_output`
// bytes: one byte beyond it ends the work with output_too_big, so a hostile stream cannot grow
// the output without bound. `out` holds what was produced.
RawInflateResult raw_inflate(const std::uint8_t *data, std::uint64_t size, std::uint64_t max_output,
                             std::vector<std::uint8_t> &out);

// The same for a zlib stream (deflate with the two-byte header and Adler-32 trailer), as PDF's
// FlateDecode holds.
RawInflateResult zlib_inflate(const std::uint8_t *data, std::uint64_t size,
                              std::uint64_t max_output, std::vector<std::uint8_t> &out);

// Inflates a zlib stream only to learn where it ends and how much it gives: the output passes
// through a small scratch buffer and is dropped, and the work stops with output_too_big once
// more than `max_output` bytes came out, so a bomb costs neither memory nor much time.
RawInflateResult zlib_inflate_count(const std::uint8_t *data, std::uint64_t size,
                                    std::uint64_t max_output);

// The standard CRC-32 (zlib's, initial value 0).
std::uint32_t crc32_of(const std::uint8_t *data, std::uint64_t size);

} // namespace pelmo::platform
