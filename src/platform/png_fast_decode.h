#pragma once

// A quicker decoder for the common PNG: 8-bit, non-interlaced RGB or RGBA without tRNS.
// Plain types only.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace pelmo {

// Images whose filtered rows (height x (1 + width x channels) bytes) fit the cap are inflated in
// one piece before the first row is handed out; larger ones block by block as they are read.
inline constexpr std::uint64_t kPngWholeInflateCap = std::uint64_t{256} << 20;

// An image inflated in one piece is unfiltered by several threads before its first row is handed
// out, when it is large and more than one CPU is usable; each thread's row follows the one above
// by at least a segment of this many bytes.
inline constexpr std::size_t kPngUnfilterSegment = 768;

// What a decoder did, for tests that must tell which way a file went.
struct PngDecodeCounts {
  std::uint64_t fast_decoded = 0;   // images the fast decoder read to the end
  std::uint64_t whole_inflated = 0; // of those, the ones inflated in one piece
};

// How a PNG is decoded; the defaults are the production choice. Tests and benchmarks change them
// to force one path.
struct PngDecodeOptions {
  bool fast = true; // off: every PNG goes to libpng
  std::uint64_t whole_inflate_cap = kPngWholeInflateCap;
  // 1 or more: that many threads unfilter every image inflated in one piece, whatever its size,
  // in segments of `unfilter_segment` bytes (a multiple of 12); 0: the automatic choice.
  unsigned unfilter_threads = 0;
  std::size_t unfilter_segment = kPngUnfilterSegment;
  PngDecodeCounts *counts = nullptr; // counted when set; one decode at a time
};

} // namespace pelmo

namespace pelmo::codec_detail {

// Decodes the IDAT stream to RGBA rows. It takes only a stream that is sound in every respect
// it can check (IDAT lengths and CRCs, zlib window and checksum, filter bytes, exact size, the
// stream ending with its chunk); on anything else read_rows returns false and the caller hands
// the file back to libpng, so odd and broken files keep libpng's behaviour and texts. Rows it
// has handed out are the ones libpng gives for the file. A stream inflated in one piece must
// also be followed by no IDAT data and fit, all chunks together, the length one chunk may have.
class PngFastDecoder {
public:
  virtual ~PngFastDecoder() = default;
  // Writes the next `count` rows (width x 4 bytes each) to `out`. False when the stream is not
  // one it takes; `out` then holds anything and later calls return false too.
  virtual bool read_rows(std::uint32_t count, std::uint8_t *out) = 0;
};

// `file` stands just after the header of the first IDAT chunk, `first_idat_length` bytes long;
// `channels` is 3 or 4. Nothing when the image is outside what the decoder takes.
std::unique_ptr<PngFastDecoder> start_png_fast_decoder(std::FILE *file, std::uint32_t width,
                                                       std::uint32_t height, int channels,
                                                       std::uint32_t first_idat_length,
                                                       const PngDecodeOptions &options);

} // namespace pelmo::codec_detail
