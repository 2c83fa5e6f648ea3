/*
 * Decodes deflate data through zlib under a hard cap on output. inflate_stream serves both raw and
 * zlib-wrapped streams, chosen by window bits, and grows its output vector as zlib fills it.
 * zlib_inflate_count runs the same loop into a reused stack buffer, to measure a stream without
 * keeping it. Input and output go to zlib in slices no larger than a uInt, and each inflater is
 * released by its InflateStream owner on every return path. crc32_of applies the same slicing to
 * zlib's CRC-32.
 */
#include "platform/zlib_codec.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace pelmo::platform {

namespace {

// zlib counts in 32-bit units; larger buffers are fed in slices.
constexpr std::uint64_t kSlice = std::numeric_limits<uInt>::max();

// Owns one z_stream: inflateEnd runs only when inflateInit2 succeeded, and copying is deleted so
// the stream is never ended twice.
class InflateStream {
public:
  // Negative window bits select raw deflate; positive ones expect the zlib header and trailer.
  explicit InflateStream(int window_bits) { ok_ = inflateInit2(&stream_, window_bits) == Z_OK; }
  InflateStream(const InflateStream &) = delete;
  InflateStream &operator=(const InflateStream &) = delete;
  ~InflateStream() {
    if (ok_) {
      inflateEnd(&stream_);
    }
  }
  bool ok() const { return ok_; }
  z_stream &get() { return stream_; }

private:
  z_stream stream_{};
  bool ok_ = false;
};

RawInflateResult inflate_stream(const std::uint8_t *data, std::uint64_t size,
                                std::uint64_t max_output, std::vector<std::uint8_t> &out,
                                int window_bits) {
  RawInflateResult result;
  // Cleared first, so an init failure returns it empty.
  out.clear();
  InflateStream inflater(window_bits);
  if (!inflater.ok()) {
    result.status = RawInflateStatus::init_failed;
    return result;
  }
  z_stream &zs = inflater.get();
  // One spare byte shows that the stream wants to produce more than the limit. The buffer grows
  // as output arrives, so a small stream that declares a huge size costs only what it yields.
  const std::uint64_t capacity = max_output + 1;
  // The first buffer is four times the input, at least 64 KiB, and never past capacity. With
  // max_output 10 it is 11 bytes. With 1000 input bytes and a 1000000 limit it is 65536, doubling
  // to 131072 and so on until capped at 1000001.
  std::uint64_t allocated =
      std::min<std::uint64_t>(capacity, std::max<std::uint64_t>(65536, size * 4));
  out.resize(static_cast<std::size_t>(allocated));
  std::uint64_t in_pos = 0;
  std::uint64_t out_pos = 0; // bytes of `out` handed to zlib so far
  int rc = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && in_pos < size) {
      const std::uint64_t n = std::min(kSlice, size - in_pos);
      // zlib takes a non-const pointer but does not write through it.
      zs.next_in = const_cast<Bytef *>(data + in_pos);
      zs.avail_in = static_cast<uInt>(n);
      in_pos += n;
    }
    // Room is never given past capacity, so zlib can write at most the one spare byte beyond
    // max_output, which the check after inflate reports.
    if (zs.avail_out == 0 && out_pos < capacity) {
      if (out_pos == allocated) {
        allocated = std::min(capacity, allocated * 2);
        out.resize(static_cast<std::size_t>(allocated));
      }
      const std::uint64_t n = std::min(kSlice, allocated - out_pos);
      zs.next_out = out.data() + out_pos;
      zs.avail_out = static_cast<uInt>(n);
      out_pos += n;
    }
    const uInt before_in = zs.avail_in;
    const uInt before_out = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    // out_pos includes space still unused in avail_out, so subtracting it counts only the bytes
    // zlib wrote.
    const std::uint64_t produced = out_pos - zs.avail_out;
    result.produced = produced;
    if (produced > max_output) {
      out.resize(static_cast<std::size_t>(produced));
      result.status = RawInflateStatus::output_too_big;
      // consumed excludes input still waiting in avail_in.
      result.consumed = in_pos - zs.avail_in;
      return result;
    }
    if (rc == Z_STREAM_END) {
      break;
    }
    const bool progressed = zs.avail_in != before_in || zs.avail_out != before_out;
    // Z_BUF_ERROR only means no progress was possible on this call; it becomes an error when the
    // input is spent and nothing moved, as with a truncated stream.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || (!progressed && in_pos >= size)) {
      out.resize(static_cast<std::size_t>(produced));
      result.status = RawInflateStatus::stream_error;
      result.consumed = in_pos - zs.avail_in;
      return result;
    }
  }
  const std::uint64_t produced = out_pos - zs.avail_out;
  out.resize(static_cast<std::size_t>(produced));
  result.status = RawInflateStatus::ok;
  result.consumed = in_pos - zs.avail_in;
  result.produced = produced;
  return result;
}

constexpr std::size_t kCountScratch = 16384;

} // namespace

RawInflateResult raw_inflate(const std::uint8_t *data, std::uint64_t size, std::uint64_t max_output,
                             std::vector<std::uint8_t> &out) {
  return inflate_stream(data, size, max_output, out, -MAX_WBITS);
}

RawInflateResult zlib_inflate(const std::uint8_t *data, std::uint64_t size,
                              std::uint64_t max_output, std::vector<std::uint8_t> &out) {
  return inflate_stream(data, size, max_output, out, MAX_WBITS);
}

RawInflateResult zlib_inflate_count(const std::uint8_t *data, std::uint64_t size,
                                    std::uint64_t max_output) {
  RawInflateResult result;
  InflateStream inflater(MAX_WBITS);
  if (!inflater.ok()) {
    result.status = RawInflateStatus::init_failed;
    return result;
  }
  z_stream &zs = inflater.get();
  // Output overwrites the same 16 KiB stack buffer every round and is discarded; only its count is
  // kept.
  std::uint8_t scratch[kCountScratch];
  std::uint64_t in_pos = 0;
  for (;;) {
    if (zs.avail_in == 0 && in_pos < size) {
      const std::uint64_t n = std::min(kSlice, size - in_pos);
      zs.next_in = const_cast<Bytef *>(data + in_pos);
      zs.avail_in = static_cast<uInt>(n);
      in_pos += n;
    }
    zs.next_out = scratch;
    zs.avail_out = static_cast<uInt>(kCountScratch);
    const uInt before_in = zs.avail_in;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::uint64_t given = kCountScratch - zs.avail_out;
    result.produced += given;
    result.consumed = in_pos - zs.avail_in;
    // produced can exceed max_output by up to one scratch buffer before this stops the loop.
    if (result.produced > max_output) {
      result.status = RawInflateStatus::output_too_big;
      return result;
    }
    if (rc == Z_STREAM_END) {
      result.status = RawInflateStatus::ok;
      return result;
    }
    // Output progress is measured by given, because avail_out is reset every round.
    const bool progressed = zs.avail_in != before_in || given != 0;
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || (!progressed && in_pos >= size)) {
      result.status = RawInflateStatus::stream_error;
      return result;
    }
  }
}

std::uint32_t crc32_of(const std::uint8_t *data, std::uint64_t size) {
  // The seed comes from crc32 with a null buffer; an empty input returns that seed.
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const std::uint64_t n = std::min(kSlice, size);
    crc = crc32(crc, data, static_cast<uInt>(n));
    data += n;
    size -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

} // namespace pelmo::platform
