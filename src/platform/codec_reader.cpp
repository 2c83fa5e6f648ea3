/*
 * Holds the format-independent half of image reading. open_codec_reader opens the file, sniffs up
 * to 12 leading bytes to pick a format-specific reader, and records the file size on it.
 * CodecReader::read_rows checks every row request before passing it to that reader's decode_rows.
 * codec_read_all drives read_rows band by band into one buffer that grows as rows arrive. The
 * codec_detail helpers give the format readers file access and an EXIF resolution parser.
 */
#include "platform/codec_reader.h"

#include "platform/codec_formats.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};

// Returns the 16-bit value at `at` in the given byte order: bytes 0x34 0x12 read as 0x1234
// little-endian and as 0x3412 big-endian.
std::uint32_t read_u16(std::span<const std::uint8_t> data, std::size_t at, bool little) {
  const std::uint32_t a = data[at];
  const std::uint32_t b = data[at + 1];
  return little ? (a | (b << 8)) : ((a << 8) | b);
}

// Joins two 16-bit halves; the first half is the low one in little-endian order and the high one
// in big-endian order.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at, bool little) {
  const std::uint32_t lo = read_u16(data, at, little);
  const std::uint32_t hi = read_u16(data, at + 2, little);
  return little ? (lo | (hi << 16)) : ((lo << 16) | hi);
}

} // namespace

// Formats without an override leave the output at full size.
void CodecReader::request_reduced_size(std::uint32_t /*target_width*/,
                                       std::uint32_t /*target_height*/) {}

// Resets the output size to the full size, so a subclass must call this before any
// set_output_size.
void CodecReader::set_info(const ImageHeader &info) {
  info_ = info;
  output_width_ = info.width;
  output_height_ = info.height;
}

void CodecReader::set_output_size(std::uint32_t width, std::uint32_t height) {
  output_width_ = width;
  output_height_ = height;
}

void CodecReader::read_rows(std::uint32_t first_row, std::uint32_t count,
                            std::span<std::uint8_t> out) {
  if (count == 0) {
    return;
  }
  // Written as a subtraction so that first_row + count cannot overflow. With a height of 100,
  // first_row 90 and count 20 fails because 20 > 10.
  if (first_row >= output_height_ || count > output_height_ - first_row) {
    throw CodecError(CodecErrorKind::Usage, "CodecReader::read_rows: row range out of bounds");
  }
  const std::uint64_t bytes = std::uint64_t{count} * output_width_ * 4;
  if (out.size() < bytes) {
    throw CodecError(CodecErrorKind::Usage, "CodecReader::read_rows: output buffer too small");
  }
  // Random-access readers may jump to any row; the others must continue exactly where the last
  // call stopped.
  if (!random_access() && first_row != next_row_) {
    throw CodecError(CodecErrorKind::Usage,
                     "CodecReader::read_rows: rows of this format can only be read in order");
  }
  decode_rows(first_row, count, out.first(static_cast<std::size_t>(bytes)));
  // Advances only when decode_rows returns; after a throw, next_row_ is unchanged, so a retry
  // starts at the same row.
  next_row_ = first_row + count;
}

// Signatures are tried in order, and a head too short for a signature skips that format; two bytes
// are enough for BMP.
CodecFormat codec_sniff_format(std::span<const std::uint8_t> head) noexcept {
  if (head.size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), head.begin())) {
    return CodecFormat::Png;
  }
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    return CodecFormat::Jpeg;
  }
  if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') {
    return CodecFormat::Bmp;
  }
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
      std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
    return CodecFormat::Webp;
  }
  return CodecFormat::Unknown;
}

std::unique_ptr<CodecReader> open_codec_reader(const std::string &path) {
  codec_detail::FilePtr file = codec_detail::open_file(path);
  std::array<std::uint8_t, 12> head{};
  // Fewer than 12 bytes come back for a tiny file; only the bytes actually read are sniffed.
  const std::size_t got = codec_detail::read_at(file.get(), 0, head);
  // The size only guides buffering: unknown (0) when the file cannot seek.
  std::uint64_t size = 0;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long end = std::ftell(file.get());
    size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  }
  // Both the head read and the size probe moved the position, and each reader is built expecting
  // the stream at offset 0.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    throw CodecError(CodecErrorKind::Open, "cannot rewind '" + path + "'");
  }
  // Checked after the rewind, so both seeks have already succeeded before an empty file is
  // reported.
  if (got == 0) {
    throw CodecError(CodecErrorKind::Open, "the file is empty: '" + path + "'");
  }
  std::unique_ptr<CodecReader> reader;
  switch (codec_sniff_format(std::span<const std::uint8_t>(head.data(), got))) {
  case CodecFormat::Png:
    reader = codec_detail::make_png_reader(std::move(file), path);
    break;
  case CodecFormat::Jpeg:
    reader = codec_detail::make_jpeg_reader(std::move(file), path);
    break;
  case CodecFormat::Bmp:
    reader = codec_detail::make_bmp_reader(std::move(file), path);
    break;
  case CodecFormat::Webp:
    reader = codec_detail::make_webp_reader(std::move(file), path);
    break;
  case CodecFormat::Unknown:
    throw CodecError(CodecErrorKind::Open, "unrecognised image format: '" + path + "'");
  }
  // Set through friend access, because the format constructors cannot see the size.
  reader->source_bytes_ = size;
  return reader;
}

ImageHeader codec_probe(const std::string &path) { return open_codec_reader(path)->info(); }

std::vector<std::uint8_t> codec_read_all(CodecReader &reader) {
  const std::uint64_t bytes = std::uint64_t{reader.output_width()} * reader.output_height() * 4;
  if (bytes > std::numeric_limits<std::size_t>::max()) {
    throw CodecError(CodecErrorKind::Limit, "codec_read_all: image too large");
  }
  // The buffer grows band by band as rows decode (the vector doubles its capacity), so a
  // small file that declares a huge size fails on its missing data, not on its buffer. A file
  // of at least 1/64 of the decoded size is plausible: its buffer is taken at once, without the
  // copies of growing.
  constexpr std::uint64_t kBandBytes = 4U << 20;
  constexpr std::uint64_t kPlausibleExpansion = 64;
  const std::uint64_t stride = std::uint64_t{reader.output_width()} * 4;
  const std::uint32_t height = reader.output_height();
  // For example, a width of 4000 gives a 16000-byte stride and 4194304 / 16000 = 262 rows per
  // band; a single row wider than 4 MiB still gets a band of 1.
  const auto band_rows =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kBandBytes / stride, 1, height));
  std::vector<std::uint8_t> pixels;
  // A 4000 x 3000 image decodes to 48000000 bytes, so a file of at least 750000 bytes reserves it
  // all at once. An unknown size (0) reserves only when the image is under 64 bytes.
  if (reader.source_bytes() >= bytes / kPlausibleExpansion) {
    pixels.reserve(static_cast<std::size_t>(bytes));
  }
  for (std::uint32_t y = 0; y < height; y += band_rows) {
    const std::uint32_t n = std::min(band_rows, height - y);
    // The buffer is resized just before each band is read, so it only grows as far as decoding has
    // actually reached.
    pixels.resize(static_cast<std::size_t>(stride * (y + n)));
    reader.read_rows(y, n,
                     std::span<std::uint8_t>(pixels).subspan(static_cast<std::size_t>(stride * y)));
  }
  return pixels;
}

namespace codec_detail {

FilePtr open_file(const std::string &path) {
  // Opened without blocking and checked before reading: a FIFO would wait for a writer forever.
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // An empty path never reaches open and is reported as ENOENT.
  if (fd < 0) {
    const int err = errno;
    throw CodecError(CodecErrorKind::Open,
                     "cannot open '" + path + "': " + std::strerror(path.empty() ? ENOENT : err));
  }
  struct stat st {};
  // The descriptor is closed before throwing, since no FILE owns it yet.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw CodecError(CodecErrorKind::Open, "not a regular file: '" + path + "'");
  }
  // Clears O_NONBLOCK so that later reads of the regular file block normally; if F_GETFL fails,
  // the flag stays set.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  FilePtr file(::fdopen(fd, "rb"));
  if (!file) {
    const int err = errno;
    ::close(fd);
    throw CodecError(CodecErrorKind::Open, "cannot open '" + path + "': " + std::strerror(err));
  }
  return file;
}

// Leaves the position at offset 0, so callers can read from the start without seeking.
std::uint64_t file_size(std::FILE *file) {
  if (std::fseek(file, 0, SEEK_END) != 0) {
    throw CodecError(CodecErrorKind::Open, "cannot seek to the end of the file");
  }
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    throw CodecError(CodecErrorKind::Open, "cannot tell the file size");
  }
  return static_cast<std::uint64_t>(size);
}

// Returns the number of bytes read, which can be short at end of file. It returns 0 when the
// offset does not fit in a long or the seek fails.
std::size_t read_at(std::FILE *file, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    return 0;
  }
  return std::fread(out.data(), 1, out.size(), file);
}

std::optional<Resolution> exif_resolution(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) {
    return std::nullopt;
  }
  bool little = false;
  // Byte-order mark: II is followed by 42 in little-endian, MM by 42 in big-endian; anything else
  // is not a TIFF block.
  if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0) {
    little = true;
  } else if (!(tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42)) {
    return std::nullopt;
  }
  // The first directory's offset is relative to the start of the block, and its 2-byte entry count
  // must lie inside it.
  const std::uint64_t ifd = read_u32(tiff, 4, little);
  if (ifd + 2 > tiff.size()) {
    return std::nullopt;
  }
  const std::uint32_t entries = read_u16(tiff, static_cast<std::size_t>(ifd), little);
  double x = 0.0;
  double y = 0.0;
  std::uint32_t unit = 2; // inches unless the block says otherwise
  // Entries are 12 bytes each; the loop stops at the first entry that runs past the block, keeping
  // what it has read so far.
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t at = ifd + 2 + std::uint64_t{i} * 12;
    if (at + 12 > tiff.size()) {
      break;
    }
    const auto pos = static_cast<std::size_t>(at);
    const std::uint32_t tag = read_u16(tiff, pos, little);
    const std::uint32_t type = read_u16(tiff, pos + 2, little);
    // A type 3 entry holds its 16-bit value inline at pos + 8; type 5 entries instead hold an
    // offset to a numerator/denominator pair.
    if (tag == 0x0128 && type == 3) {
      unit = read_u16(tiff, pos + 8, little);
    } else if ((tag == 0x011A || tag == 0x011B) && type == 5) {
      const std::uint64_t value_at = read_u32(tiff, pos + 8, little);
      // A pair lying outside the block is skipped; a zero denominator yields 0 rather than
      // dividing.
      if (value_at + 8 > tiff.size()) {
        continue;
      }
      const std::uint32_t num = read_u32(tiff, static_cast<std::size_t>(value_at), little);
      const std::uint32_t den = read_u32(tiff, static_cast<std::size_t>(value_at) + 4, little);
      const double value = den == 0 ? 0.0 : static_cast<double>(num) / den;
      (tag == 0x011A ? x : y) = value;
    }
  }
  // Unit 3 values are per centimetre, so 118.11 becomes 300.0 per inch. Any unit other than 2 or 3
  // gives no result.
  if (unit == 3) {
    x *= 2.54;
    y *= 2.54;
  } else if (unit != 2) {
    return std::nullopt;
  }
  // One axis may still be 0 in the result; only when both are missing or non-positive is nothing
  // returned.
  if (x <= 0.0 && y <= 0.0) {
    return std::nullopt;
  }
  return Resolution{x, y};
}

} // namespace codec_detail

} // namespace pelmo
