/*
 * Decodes WebP files with libwebp after reading the whole file into memory, capped at 1 GiB. The
 * constructor reads the header and any EXIF resolution. request_reduced_size may then shrink the
 * output, which libwebp scales during decoding. The first read_rows call checks that each chunk
 * fits in the file, then decodes the full image in one go: straight into the caller's buffer when
 * every row is asked for, otherwise into a libwebp-owned buffer that later calls copy from and
 * that is freed after the last row.
 */
#include "platform/codec_formats.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>

namespace pelmo::codec_detail {

namespace {

// A WebP image is at most 16383 x 16383; no sound file comes near this size.
constexpr std::uint64_t kWebpFileCap = 1024ULL * 1024 * 1024;

std::uint32_t webp_le32(const std::uint8_t *p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// The resolution of a WebP file lives only in an EXIF chunk of the extended format.
std::optional<Resolution> webp_exif_resolution(std::span<const std::uint8_t> data) {
  // Chunks start after the 12-byte RIFF header. Each has a 4-byte id, a 4-byte little-endian size
  // and a payload padded to even length: a 13-byte payload is followed by one pad byte, so the
  // next chunk starts 22 bytes on.
  std::size_t at = 12;
  while (at + 8 <= data.size()) {
    const std::uint64_t size = webp_le32(data.data() + at + 4);
    const std::size_t payload = at + 8;
    // A chunk claiming more bytes than remain ends the scan with no resolution; the subtraction
    // form cannot overflow.
    if (size > data.size() - payload) {
      return std::nullopt;
    }
    if (std::memcmp(data.data() + at, "EXIF", 4) == 0) {
      auto block = data.subspan(payload, static_cast<std::size_t>(size));
      // Skips the optional Exif marker so that exif_resolution sees the TIFF byte-order bytes
      // first.
      if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) {
        block = block.subspan(6);
      }
      return exif_resolution(block);
    }
    at = payload + static_cast<std::size_t>(size + (size & 1));
  }
  return std::nullopt;
}

class WebpReader final : public CodecReader {
public:
  WebpReader(FilePtr file, const std::string &path) {
    const std::uint64_t size = file_size(file.get());
    if (size > kWebpFileCap) {
      throw CodecError(CodecErrorKind::Limit, "WebP: file too large: '" + path + "'");
    }
    data_.resize(static_cast<std::size_t>(size));
    // Anything short of the full size is refused.
    if (read_at(file.get(), 0, data_) != data_.size()) {
      throw CodecError(CodecErrorKind::Open, "WebP: cannot read '" + path + "'");
    }
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data_.data(), data_.size(), &features) != VP8_STATUS_OK) {
      throw CodecError(CodecErrorKind::Open, "WebP: invalid header");
    }
    if (features.has_animation) {
      throw CodecError(CodecErrorKind::Open, "WebP: animated files are not supported");
    }
    if (features.width <= 0 || features.height <= 0) {
      throw CodecError(CodecErrorKind::Open, "WebP: invalid image size");
    }
    ImageHeader info;
    info.format = CodecFormat::Webp;
    info.width = static_cast<std::uint32_t>(features.width);
    info.height = static_cast<std::uint32_t>(features.height);
    info.has_alpha = features.has_alpha != 0;
    if (auto res = webp_exif_resolution(data_)) {
      info.dpi_x = res->dpi_x;
      info.dpi_y = res->dpi_y;
    }
    set_info(info);
  }

  void request_reduced_size(std::uint32_t target_width, std::uint32_t target_height) override {
    // Ignored once rows have been read, for a zero target, or unless both sides shrink. 4000 x
    // 3000 asked for 1000 x 750 outputs exactly 1000 x 750, while 1000 x 3000 keeps the full size.
    if (next_row() != 0 || target_width == 0 || target_height == 0 ||
        target_width >= info().width || target_height >= info().height) {
      return;
    }
    set_output_size(target_width, target_height);
  }

protected:
  void decode_rows(std::uint32_t first_row, std::uint32_t count,
                   std::span<std::uint8_t> out) override {
    const std::size_t stride = std::size_t{output_width()} * 4;
    // Forward-only order guarantees that row 0 is the first request, so decoding happens only
    // here.
    if (first_row == 0) {
      check_complete();
      // A request for the whole image decodes straight into `out` and skips the copy.
      if (count == output_height()) {
        decode(&out);
        return;
      }
      decode(nullptr);
    }
    std::copy_n(whole_.rgba() + std::size_t{first_row} * stride, std::size_t{count} * stride,
                out.data());
    // Frees libwebp's buffer once the last row has been handed out.
    if (first_row + count == output_height()) {
      whole_.release();
    }
  }

private:
  // libwebp's own output buffer, filled by the decoder rather than cleared first.
  class DecodedImage {
  public:
    DecodedImage() { WebPInitDecBuffer(&buffer_); }
    ~DecodedImage() { release(); }
    DecodedImage(const DecodedImage &) = delete;
    DecodedImage &operator=(const DecodedImage &) = delete;
    WebPDecBuffer &buffer() { return buffer_; }
    const std::uint8_t *rgba() const { return buffer_.u.RGBA.rgba; }
    void release() { WebPFreeDecBuffer(&buffer_); }

  private:
    WebPDecBuffer buffer_{};
  };

  // The decoder needs the whole output buffer before it reads any pixel data, so a file that
  // ends inside its chunks is refused before that buffer is taken.
  void check_complete() const {
    if (data_.size() < 12) {
      throw CodecError(CodecErrorKind::Decode, "WebP: nothing left to decode");
    }
    // The stored RIFF size excludes the 8 bytes of the RIFF id and size field.
    const std::uint64_t riff_end = std::uint64_t{webp_le32(data_.data() + 4)} + 8;
    if (riff_end > data_.size()) {
      throw CodecError(CodecErrorKind::Decode, "WebP: file ends inside its data");
    }
    std::uint64_t at = 12;
    while (at + 8 <= riff_end) {
      const std::uint64_t size = webp_le32(data_.data() + at + 4);
      // Each chunk, including its pad byte, must fit in what remains before riff_end.
      if (size > riff_end - at - 8) {
        throw CodecError(CodecErrorKind::Decode, "WebP: file ends inside its data");
      }
      at += 8 + size + (size & 1);
    }
  }

  // Into `out` when given, else into libwebp's own buffer (whole_).
  void decode(std::span<std::uint8_t> *out) {
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) {
      throw CodecError(CodecErrorKind::Decode, "WebP: decoder version mismatch");
    }
    if (output_width() != info().width || output_height() != info().height) {
      config.options.use_scaling = 1;
      config.options.scaled_width = static_cast<int>(output_width());
      config.options.scaled_height = static_cast<int>(output_height());
    }
    VP8StatusCode status = VP8_STATUS_OK;
    if (out != nullptr) {
      config.output.colorspace = MODE_RGBA;
      // The decoder writes tight rows of output_width x 4 bytes into `out`, whose length read_rows
      // has already cut to count x stride.
      config.output.is_external_memory = 1;
      config.output.u.RGBA.rgba = out->data();
      config.output.u.RGBA.stride = static_cast<int>(std::size_t{output_width()} * 4);
      config.output.u.RGBA.size = out->size();
      status = WebPDecode(data_.data(), data_.size(), &config);
      WebPFreeDecBuffer(&config.output);
    } else {
      WebPDecBuffer &buffer = whole_.buffer();
      buffer.colorspace = MODE_RGBA;
      config.output = buffer;
      status = WebPDecode(data_.data(), data_.size(), &config);
      buffer = config.output;
      // decode_rows copies rows assuming they are packed with no gaps, so any other stride is
      // treated as a failed decode.
      if (status == VP8_STATUS_OK &&
          buffer.u.RGBA.stride != static_cast<int>(std::size_t{output_width()} * 4)) {
        status = VP8_STATUS_INVALID_PARAM;
      }
      if (status != VP8_STATUS_OK) {
        whole_.release();
      }
    }
    // The file bytes are dropped after the single decode, whether it succeeded or failed. A retry
    // from row 0 then finds data_ empty, and check_complete throws.
    data_ = {};
    if (status != VP8_STATUS_OK) {
      throw CodecError(CodecErrorKind::Decode, "WebP: decode failed (status " +
                                                   std::to_string(static_cast<int>(status)) + ")");
    }
  }

  std::vector<std::uint8_t> data_;
  DecodedImage whole_;
};

} // namespace

std::unique_ptr<CodecReader> make_webp_reader(FilePtr file, const std::string &path) {
  return std::make_unique<WebpReader>(std::move(file), path);
}

} // namespace pelmo::codec_detail
