#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/image_header.h"

namespace pelmo {

enum class CodecErrorKind : std::uint8_t {
  Open,   // missing file, unknown signature or unreadable header
  Decode, // corrupt or truncated pixel data
  Limit,  // a size beyond what the layer agrees to hold in memory
  Usage,  // a request the reader cannot serve (rows out of order, out of range)
};

class CodecError : public std::runtime_error {
public:
  CodecError(CodecErrorKind kind, const std::string &what)
      : std::runtime_error(what), kind_(kind) {}
  CodecErrorKind kind() const noexcept { return kind_; }

private:
  CodecErrorKind kind_;
};

// Reads one image as 8-bit RGBA rows (R, G, B, A, alpha not premultiplied, alpha 255 for
// opaque formats), top row first. PNG, JPEG and WebP are forward-only: rows must be asked
// for in order. Uncompressed BMP is random access.
class CodecReader {
public:
  virtual ~CodecReader() = default;
  CodecReader(const CodecReader &) = delete;
  CodecReader &operator=(const CodecReader &) = delete;

  // Full-size header information.
  const ImageHeader &info() const noexcept { return info_; }

  // Asks the decoder to produce a smaller image of at least target_width x target_height
  // where the format can reduce while decoding (JPEG scaled IDCT, WebP's own rescaler).
  // Only before the first read; other formats ignore it.
  virtual void request_reduced_size(std::uint32_t target_width, std::uint32_t target_height);

  // Size of the rows read_rows returns: the full size unless a reduction took effect.
  std::uint32_t output_width() const noexcept { return output_width_; }
  std::uint32_t output_height() const noexcept { return output_height_; }

  virtual bool random_access() const noexcept { return false; }
  // Size of the file read, 0 when not known.
  std::uint64_t source_bytes() const noexcept { return source_bytes_; }
  std::uint32_t next_row() const noexcept { return next_row_; }

  // Fills `out` (count x output_width x 4 bytes) with rows first_row .. first_row+count-1.
  // Forward-only readers accept only first_row == next_row(). Throws CodecError.
  void read_rows(std::uint32_t first_row, std::uint32_t count, std::span<std::uint8_t> out);

protected:
  CodecReader() = default;
  void set_info(const ImageHeader &info);
  void set_output_size(std::uint32_t width, std::uint32_t height);
  virtual void decode_rows(std::uint32_t first_row, std::uint32_t count,
                           std::span<std::uint8_t> out) = 0;

private:
  ImageHeader info_;
  std::uint32_t output_width_ = 0;
  std::uint32_t output_height_ = 0;
  std::uint32_t next_row_ = 0;
  std::uint64_t source_bytes_ = 0;

  friend std::unique_ptr<CodecReader> open_codec_reader(const std::string &path);
};

// Format from the leading bytes of a file (at least 12 bytes are looked at when present).
CodecFormat codec_sniff_format(std::span<const std::uint8_t> head) noexcept;

// Opens a PNG, JPEG, BMP or WebP file and reads its header. Throws CodecError.
std::unique_ptr<CodecReader> open_codec_reader(const std::string &path);

// Header information only. Throws CodecError.
ImageHeader codec_probe(const std::string &path);

// Decodes every row of `reader` into one buffer of output_width x output_height x 4 bytes,
// taken as rows arrive. The caller checks its own pixel caps first.
std::vector<std::uint8_t> codec_read_all(CodecReader &reader);

} // namespace pelmo
