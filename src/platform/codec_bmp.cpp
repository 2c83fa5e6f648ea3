/*
 * Reads BMP files into RGBA8 rows. The constructor parses the file header and either the 12-byte
 * core header or a 40 to 124 byte info header into a BmpLayout. It also loads the palette and
 * colour masks and checks that uncompressed pixel data fits in the file. Uncompressed rows are
 * read straight from their computed file offsets in blocks and converted one row at a time, so any
 * row range can be requested. Run-length files are expanded once, on the first decode, into a
 * sparse map of palette indices per row, which later calls look up.
 */
#include "platform/codec_formats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <map>

namespace pelmo::codec_detail {

namespace {

// Compression codes as stored in the info header.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
// Run-length files are expanded whole before the first row is handed out.
constexpr std::uint64_t kRlePixelCap = 268435456;
// Uncompressed rows are read from the file in blocks of about this size.
constexpr std::uint64_t kReadBlockBytes = 4U << 20;

// Little-endian fields; le32 joins two 16-bit halves.
std::uint32_t le16(const std::uint8_t *p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
}
std::uint32_t le32(const std::uint8_t *p) { return le16(p) | (le16(p + 2) << 16); }

// One channel of a bit-field pixel: shift moves the field down to bit 0, and max is the field's
// largest value, which extract scales to 0..255 with rounding. For the 5-bit mask 0x03E0, shift is
// 5 and max 31, so a field of 16 gives (16*255+15)/31 = 132.
struct MaskChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  MaskChannel() = default;
  explicit MaskChannel(std::uint32_t m) : mask(m) {
    if (m == 0) {
      return;
    }
    shift = std::countr_zero(m);
    const std::uint32_t bits = static_cast<std::uint32_t>(std::popcount(m));
    // A full 32-bit mask would make 1U << 32 undefined, hence the separate case.
    max = bits >= 32 ? 0xFFFFFFFFU : ((1U << bits) - 1);
  }
  std::uint8_t extract(std::uint32_t px, std::uint8_t none) const {
    if (mask == 0) {
      // none is returned for a channel the file gives no mask for.
      return none;
    }
    // Computed in 64 bits so that v*255 cannot overflow for fields up to 32 bits wide.
    const std::uint64_t v = (px & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// Everything decoding needs from the headers: stride is the file's row size padded to 4 bytes, and
// palette holds RGBA entries.
struct BmpLayout {
  std::uint64_t pixel_offset = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint32_t bpp = 0;
  std::uint32_t compression = kBiRgb;
  std::uint64_t stride = 0;
  std::array<MaskChannel, 4> masks{};
  std::array<std::array<std::uint8_t, 4>, 256> palette{};
};

class BmpReader final : public CodecReader {
public:
  // The file size is taken first because parse_header and run-length expansion check offsets
  // against it.
  BmpReader(FilePtr file, const std::string &path) : file_(std::move(file)) {
    file_bytes_ = file_size(file_.get());
    ImageHeader info;
    info.format = CodecFormat::Bmp;
    parse_header(info, path);
    set_info(info);
  }

  // Uncompressed row offsets can be computed for any row, and run-length rows come from the
  // expanded map, so rows need not be read in order.
  bool random_access() const noexcept override { return true; }

protected:
  void decode_rows(std::uint32_t first_row, std::uint32_t count,
                   std::span<std::uint8_t> out) override {
    // Run-length data cannot be located by row, so it goes through the expanded map.
    if (layout_.compression == kBiRle8 || layout_.compression == kBiRle4) {
      decode_rle_rows(first_row, count, out);
      return;
    }
    const std::uint64_t stride = layout_.stride;
    // A block holds at least one row, even when a row is wider than the block budget.
    const std::uint32_t rows_per_block =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kReadBlockBytes / stride));
    const std::size_t out_stride = std::size_t{layout_.width} * 4;
    std::uint32_t done = 0;
    while (done < count) {
      const std::uint32_t n = std::min(rows_per_block, count - done);
      const std::uint32_t top = first_row + done;
      // Bottom-up files store the requested block in reverse order, still contiguously.
      const std::uint32_t file_first = layout_.top_down ? top : layout_.height - top - n;
      block_.resize(static_cast<std::size_t>(stride * n));
      // parse_header checked that every uncompressed row lies inside the file, so a short read
      // here is an I/O failure.
      if (read_at(file_.get(), layout_.pixel_offset + file_first * stride, block_) !=
          block_.size()) {
        throw CodecError(CodecErrorKind::Decode, "BMP: pixel data read failed");
      }
      for (std::uint32_t r = 0; r < n; ++r) {
        const std::uint32_t file_row = layout_.top_down ? r : n - 1 - r;
        convert_row(block_.data() + file_row * stride,
                    out.data() + std::size_t{done + r} * out_stride);
      }
      done += n;
    }
  }

private:
  void parse_header(ImageHeader &info, const std::string &path) {
    // Room for the 14-byte file header and the largest info header; fewer bytes may be read.
    std::array<std::uint8_t, 14 + 124> head{};
    const std::size_t got = read_at(file_.get(), 0, head);
    // 26 bytes are enough for a core header; info headers are checked against got below.
    if (got < 14 + 12) {
      throw CodecError(CodecErrorKind::Open, "BMP: truncated header: '" + path + "'");
    }
    BmpLayout &l = layout_;
    l.pixel_offset = le32(&head[10]);
    const std::uint32_t dib = le32(&head[14]);
    const std::uint8_t *h = &head[14];
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t palette_entry = 4;
    std::uint32_t colors_used = 0;
    std::uint64_t extra_masks = 0;
    // Core header: 16-bit unsigned sizes, 3-byte BGR palette entries, and no compression or masks.
    if (dib == 12) {
      width = le16(h + 4);
      height = le16(h + 6);
      l.bpp = le16(h + 10);
      palette_entry = 3;
    } else if (dib >= 40 && dib <= 124 && got >= 14 + dib) {
      width = static_cast<std::int32_t>(le32(h + 4));
      height = static_cast<std::int32_t>(le32(h + 8));
      l.bpp = le16(h + 14);
      l.compression = le32(h + 16);
      const auto ppm_x = static_cast<std::int32_t>(le32(h + 24));
      const auto ppm_y = static_cast<std::int32_t>(le32(h + 28));
      colors_used = le32(h + 32);
      // Pixels per metre to dots per inch: 3780 gives about 96.01.
      if (ppm_x > 0) {
        info.dpi_x = ppm_x * 0.0254;
      }
      if (ppm_y > 0) {
        info.dpi_y = ppm_y * 0.0254;
      }
      std::array<std::uint32_t, 4> masks{};
      const bool bitfields = l.compression == kBiBitfields || l.compression == kBiAlphaBitfields;
      // A 40-byte header keeps its masks right after it in the file (three, or four with alpha),
      // and the palette starts past them. Longer headers hold the masks themselves, read only as
      // far as the header's size reaches.
      if (bitfields && dib == 40) {
        extra_masks = l.compression == kBiAlphaBitfields ? 16 : 12;
        std::array<std::uint8_t, 16> raw{};
        if (read_at(file_.get(), 14 + 40, std::span(raw).first(extra_masks)) != extra_masks) {
          throw CodecError(CodecErrorKind::Open, "BMP: truncated colour masks");
        }
        for (std::size_t i = 0; i < extra_masks / 4; ++i) {
          masks[i] = le32(&raw[i * 4]);
        }
      } else if (bitfields) {
        for (std::size_t i = 0; i < 4 && 40 + i * 4 + 4 <= dib; ++i) {
          masks[i] = le32(h + 40 + i * 4);
        }
      }
      if (bitfields) {
        // The mask decoding in convert_row handles only 2- and 4-byte pixels.
        if (l.bpp != 16 && l.bpp != 32) {
          throw CodecError(CodecErrorKind::Open, "BMP: colour masks need 16 or 32 bits");
        }
        for (std::size_t i = 0; i < 4; ++i) {
          l.masks[i] = MaskChannel(masks[i]);
        }
      }
    } else {
      throw CodecError(CodecErrorKind::Open, "BMP: unsupported header: '" + path + "'");
    }
    // The smallest int32 height is refused because negating it below would overflow.
    if (width < 0 || height == std::numeric_limits<std::int32_t>::min()) {
      throw CodecError(CodecErrorKind::Open, "BMP: invalid image size");
    }
    l.top_down = height < 0;
    l.width = static_cast<std::uint32_t>(width);
    l.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    info.width = l.width;
    info.height = l.height;

    const bool rle = l.compression == kBiRle8 || l.compression == kBiRle4;
    const bool known =
        (l.compression == kBiRgb &&
         (l.bpp == 1 || l.bpp == 4 || l.bpp == 8 || l.bpp == 16 || l.bpp == 24 || l.bpp == 32)) ||
        (l.compression == kBiRle8 && l.bpp == 8) || (l.compression == kBiRle4 && l.bpp == 4) ||
        ((l.compression == kBiBitfields || l.compression == kBiAlphaBitfields));
    // RLE8 needs 8 bits and RLE4 needs 4 bits per pixel. Top-down run-length files are refused,
    // since expansion and lookup both number rows from the bottom.
    if (!known || (rle && l.top_down)) {
      throw CodecError(CodecErrorKind::Open, "BMP: unsupported pixel format");
    }
    // Plain 16-bit pixels are 5-5-5 with the top bit unused. Plain 32-bit pixels ignore their top
    // byte, so neither has alpha.
    if (l.compression == kBiRgb && l.bpp == 16) {
      l.masks = {MaskChannel(0x7C00), MaskChannel(0x03E0), MaskChannel(0x001F), MaskChannel()};
    } else if (l.compression == kBiRgb && l.bpp == 32) {
      l.masks = {MaskChannel(0xFF0000), MaskChannel(0xFF00), MaskChannel(0xFF), MaskChannel()};
    }
    // Alpha is reported only when a mask for it was given.
    info.has_alpha = l.masks[3].mask != 0;

    if (l.bpp <= 8) {
      // Indexed depths need a palette. It starts after the header and after any masks stored past
      // a 40-byte header.
      read_palette(14 + std::uint64_t{dib} + extra_masks, palette_entry, colors_used);
    }
    // Example: width 3 at 24 bits is 72 bits, padded to 12 bytes.
    l.stride = (std::uint64_t{l.width} * l.bpp + 31) / 32 * 4;
    // Run-length data is checked against the file while it is expanded instead.
    if (l.width == 0 || l.height == 0 || rle) {
      return;
    }
    // The offset is checked first so that file_bytes_ - pixel_offset cannot wrap.
    if (l.pixel_offset > file_bytes_ || l.stride * l.height > file_bytes_ - l.pixel_offset) {
      throw CodecError(CodecErrorKind::Open, "BMP: file is shorter than its pixel data");
    }
  }

  void read_palette(std::uint64_t at, std::uint32_t entry, std::uint32_t used) {
    const std::uint32_t full = 1U << layout_.bpp;
    // colors_used of 0 means a full palette. Larger counts are capped at 2^bpp, so at most 256
    // entries of up to 4 bytes fit in raw.
    const std::uint32_t count = used == 0 ? full : std::min(used, full);
    std::array<std::uint8_t, 256 * 4> raw{};
    const std::size_t want = std::size_t{count} * entry;
    const std::size_t got = read_at(file_.get(), at, std::span(raw).first(want));
    // Entries are stored blue, green, red. Entries the read fell short of keep their earlier
    // value.
    for (std::uint32_t i = 0; i < count && (i + 1) * entry <= got; ++i) {
      const std::uint8_t *p = &raw[i * entry];
      layout_.palette[i] = {p[2], p[1], p[0], 255};
    }
    // Indices past the palette decode as opaque black.
    for (std::uint32_t i = count; i < 256; ++i) {
      layout_.palette[i] = {0, 0, 0, 255};
    }
  }

  void convert_row(const std::uint8_t *src, std::uint8_t *dst) const {
    const BmpLayout &l = layout_;
    const std::uint32_t w = l.width;
    switch (l.bpp) {
    case 1:
    case 4:
    case 8: {
      const std::uint32_t per_byte = 8 / l.bpp;
      const std::uint32_t mask = (1U << l.bpp) - 1;
      for (std::uint32_t x = 0; x < w; ++x) {
        // Pixels fill each byte from its high bits. At 4 bits, x=0 takes bits 4..7 and x=1 takes
        // bits 0..3; at 1 bit, x=0 is bit 7.
        const std::uint32_t shift = 8 - l.bpp * (x % per_byte + 1);
        const auto &c = l.palette[(src[x / per_byte] >> shift) & mask];
        std::copy_n(c.data(), 4, dst + std::size_t{x} * 4);
      }
      break;
    }
    case 24:
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t *p = src + std::size_t{x} * 3;
        std::uint8_t *q = dst + std::size_t{x} * 4;
        // File order is blue, green, red.
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = 255;
      }
      break;
    case 16:
    case 32: {
      const std::size_t bytes = l.bpp / 8;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t *p = src + x * bytes;
        const std::uint32_t px = bytes == 2 ? le16(p) : le32(p);
        std::uint8_t *q = dst + std::size_t{x} * 4;
        q[0] = l.masks[0].extract(px, 0);
        q[1] = l.masks[1].extract(px, 0);
        q[2] = l.masks[2].extract(px, 0);
        // A missing colour mask gives 0, and a missing alpha mask gives opaque.
        q[3] = l.masks[3].extract(px, 255);
      }
      break;
    }
    // Every depth parse_header accepts has a case above.
    default:
      break;
    }
  }

  void decode_rle_rows(std::uint32_t first_row, std::uint32_t count, std::span<std::uint8_t> out) {
    if (!expanded_) {
      expand_rle();
    }
    const std::uint32_t w = layout_.width;
    const std::uint32_t h = layout_.height;
    for (std::uint32_t r = 0; r < count; ++r) {
      std::uint8_t *dst = out.data() + std::size_t{r} * w * 4;
      // Map keys count from the bottom row, so image row 0 is key h-1.
      const auto row = rle_rows_.find(h - 1 - (first_row + r));
      if (row == rle_rows_.end()) {
        // A row the stream never wrote is filled with palette entry 0. Pixels beyond a written
        // row's length get the same entry below.
        for (std::uint32_t x = 0; x < w; ++x) {
          std::copy_n(layout_.palette[0].data(), 4, dst + std::size_t{x} * 4);
        }
        continue;
      }
      const std::vector<std::uint8_t> &src = row->second;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t index = x < src.size() ? src[x] : 0;
        std::copy_n(layout_.palette[index].data(), 4, dst + std::size_t{x} * 4);
      }
    }
  }

  // Expands the run-length stream into one palette index per pixel. Only rows the stream
  // writes are held, each as far as it is written, so a short stream that declares a huge
  // image costs little; pixels and rows the stream skips keep index 0.
  void expand_rle() {
    const std::uint32_t w = layout_.width;
    const std::uint32_t h = layout_.height;
    // The cap bounds the declared size, even though only written rows are stored.
    if (std::uint64_t{w} * h > kRlePixelCap) {
      throw CodecError(CodecErrorKind::Limit, "BMP: run-length image too large to decode");
    }
    if (layout_.pixel_offset >= file_bytes_) {
      throw CodecError(CodecErrorKind::Decode, "BMP: missing pixel data");
    }
    // The stream is read whole, from the pixel offset to the end of the file.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(file_bytes_ - layout_.pixel_offset));
    if (read_at(file_.get(), layout_.pixel_offset, data) != data.size()) {
      throw CodecError(CodecErrorKind::Decode, "BMP: pixel data read failed");
    }
    std::map<std::uint32_t, std::vector<std::uint8_t>> rows;
    // current caches the row last written, and std::map nodes stay put when other rows are
    // inserted, so the pointer stays valid. current_y starts out of range so that the first put
    // always looks its row up.
    std::vector<std::uint8_t> *current = nullptr;
    std::uint64_t current_y = std::numeric_limits<std::uint64_t>::max();
    const bool rle4 = layout_.compression == kBiRle4;
    std::uint64_t x = 0;
    std::uint64_t y = 0; // counted from the bottom row
    std::size_t at = 0;
    auto put = [&](std::uint8_t value) {
      // Pixels outside the image are dropped, but they still advance x as the stream counts them.
      if (x < w && y < h) {
        if (y != current_y) {
          current = &rows.try_emplace(static_cast<std::uint32_t>(y)).first->second;
          current_y = y;
        }
        // A row grows only as far as the stream writes it.
        if (current->size() <= x) {
          current->resize(static_cast<std::size_t>(x) + 1, 0);
        }
        (*current)[static_cast<std::size_t>(x)] = value;
      }
      ++x;
    };
    // The loop ends at the end-of-image code or once y passes the top row. Data that runs out
    // before either throws.
    while (y < h) {
      if (at + 2 > data.size()) {
        throw CodecError(CodecErrorKind::Decode, "BMP: run-length data ends early");
      }
      const std::uint8_t n = data[at];
      const std::uint8_t v = data[at + 1];
      at += 2;
      // Encoded run: n copies of v. In RLE4, v holds two indices used alternately, so n=5 with
      // v=0x12 gives 1,2,1,2,1.
      if (n > 0) {
        for (std::uint32_t i = 0; i < n; ++i) {
          put(rle4 ? static_cast<std::uint8_t>(i % 2 == 0 ? v >> 4 : v & 0x0F) : v);
        }
      } else if (v == 0) {
        x = 0;
        ++y;
      } else if (v == 1) {
        break;
      } else if (v == 2) {
        if (at + 2 > data.size()) {
          throw CodecError(CodecErrorKind::Decode, "BMP: run-length data ends early");
        }
        x += data[at];
        y += data[at + 1];
        at += 2;
      } else {
        const std::size_t bytes = rle4 ? (v + 1U) / 2 : v;
        if (at + bytes > data.size()) {
          throw CodecError(CodecErrorKind::Decode, "BMP: run-length data ends early");
        }
        for (std::uint32_t i = 0; i < v; ++i) {
          const std::uint8_t b = data[at + (rle4 ? i / 2 : i)];
          put(rle4 ? static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
        }
        // Absolute runs are padded to an even byte count: RLE4 with v=5 uses 3 bytes plus 1
        // padding byte.
        at += bytes + (bytes & 1);
      }
    }
    // expanded_ is set only after a complete expansion, so a throw above leaves it false and the
    // next decode tries again.
    rle_rows_ = std::move(rows);
    expanded_ = true;
  }

  FilePtr file_;
  std::uint64_t file_bytes_ = 0;
  BmpLayout layout_;
  // Reused across decode_rows calls on the uncompressed path.
  std::vector<std::uint8_t> block_;
  // Run-length rows by their index from the bottom row.
  std::map<std::uint32_t, std::vector<std::uint8_t>> rle_rows_;
  bool expanded_ = false;
};

} // namespace

// The constructor parses the header, so a malformed or unsupported file throws CodecError here
// rather than at the first decode.
std::unique_ptr<CodecReader> make_bmp_reader(FilePtr file, const std::string &path) {
  return std::make_unique<BmpReader>(std::move(file), path);
}

} // namespace pelmo::codec_detail
