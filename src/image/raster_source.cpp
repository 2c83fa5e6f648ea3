/*
 * Opens image files as raster sources that serve whole rows or rectangular regions, choosing the
 * class from the file's input format. A shared base counts reads, rejects bad ranges, crops
 * regions out of full-width rows, and holds a whole decoded image as the fallback for any source.
 * TIFF reads rows natively until one fails, then decodes fully for good. Codec formats read
 * directly when the decoder is random access; otherwise they use a forward window or a row store,
 * and on any decoder failure they drop to the full decode. PDF renders page 0 once, at
 * construction.
 */
#include "image/raster_source.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include "foundation/checks.h"
#include "foundation/logger.h"
#include "image/codec_decode.h"
#include "image/image_loader.h"
#include "image/image_records.h"
#include "image/input_formats.h"
#include "image/raster_source_seams.h"
#include "image/tiff_reader.h"
#include "platform/codec_reader.h"

namespace pelmo {

namespace {

constexpr const char *kEmptyMetadata = "raster source has empty metadata";
constexpr const char *kRowsOutOfBounds = "requested row range is out of bounds";
constexpr const char *kRegionOutOfBounds = "requested region is out of bounds";

// An exception with an empty what() is reported with the caller's fallback text instead of an
// empty string.
std::string exception_text(const std::exception &e, const char *fallback) {
  const std::string text = e.what();
  return text.empty() ? std::string(fallback) : text;
}

std::uint64_t row_bytes_of(const ImageInfo &info) {
  // Widened to 64 bits before the multiply, so a large width times the channel count cannot wrap
  // in 32 bits.
  return static_cast<std::uint64_t>(info.width) * info.channel_count;
}

// Shared checks of read_rows: nullopt to continue, otherwise the result to return.
std::optional<bool> check_rows(const ImageInfo &info, std::uint32_t first_row,
                               std::uint32_t row_count, std::vector<std::uint8_t> &out,
                               std::string *error) {
  // A zero-row read succeeds with an empty buffer before the metadata is checked, so even a source
  // with empty metadata answers it true.
  if (row_count == 0) {
    out.clear();
    return true;
  }
  if (info.width == 0 || info.height == 0 || info.channel_count == 0) {
    return set_error(error, kEmptyMetadata);
  }
  // Written as a subtraction so first_row + row_count cannot wrap; the first test guarantees
  // first_row < height. For example, height 100, first_row 90 and row_count 20 fails because 20 >
  // 10.
  if (first_row >= info.height || row_count > info.height - first_row) {
    return set_error(error, kRowsOutOfBounds);
  }
  return std::nullopt;
}

std::optional<bool> check_region(const ImageInfo &info, const PixelRect &rect,
                                 std::vector<std::uint8_t> &out, std::string *error) {
  if (rect.width == 0 || rect.height == 0) {
    out.clear();
    return true;
  }
  if (info.width == 0 || info.height == 0 || info.channel_count == 0) {
    return set_error(error, kEmptyMetadata);
  }
  // The same subtraction form as for rows, applied to both axes, so x + width and y + height are
  // never computed.
  if (rect.x >= info.width || rect.y >= info.height || rect.width > info.width - rect.x ||
      rect.height > info.height - rect.y) {
    return set_error(error, kRegionOutOfBounds);
  }
  return std::nullopt;
}

// Copies columns x .. x+width-1 of every row of `rows` into `out`.
void crop_rows(const ImageInfo &info, const PixelRect &rect, const std::vector<std::uint8_t> &rows,
               std::vector<std::uint8_t> &out) {
  // `rows` holds rect.height full-width rows starting at rect.y. With width 10, 4 channels and x =
  // 2, width 3, the source stride is 40 and the destination stride 12, so bytes 8 to 19 of each
  // row are copied.
  const std::size_t cc = info.channel_count;
  const std::size_t src_stride = static_cast<std::size_t>(info.width) * cc;
  const std::size_t dst_stride = static_cast<std::size_t>(rect.width) * cc;
  out.resize(dst_stride * rect.height);
  for (std::uint32_t r = 0; r < rect.height; ++r) {
    std::memcpy(out.data() + r * dst_stride, rows.data() + r * src_stride + rect.x * cc,
                dst_stride);
  }
}

void copy_full_rows(const ImageInfo &info, const std::vector<std::uint8_t> &full,
                    std::uint32_t first_row, std::uint32_t row_count,
                    std::vector<std::uint8_t> &out) {
  // Assumes check_rows has already bounded the range and that full_ holds every row of the image.
  const std::size_t stride = static_cast<std::size_t>(row_bytes_of(info));
  out.resize(stride * row_count);
  std::memcpy(out.data(), full.data() + stride * first_row, out.size());
}

class RasterSourceBase : public RasterSource {
public:
  const ImageInfo &metadata() const override { return info_; }
  RasterSourceStats stats() const override { return stats_; }

  bool read_region(const PixelRect &rect, std::vector<std::uint8_t> &out,
                   std::string *error) override {
    // Counted before the checks, so rejected and empty reads are counted too; the same holds for
    // row reads below.
    ++stats_.region_reads;
    if (error != nullptr) {
      error->clear();
    }
    if (const auto early = check_region(info_, rect, out, error)) {
      return *early;
    }
    // Validation is done once here, so the overrides of read_region_checked can assume a non-empty
    // region inside the image.
    return read_region_checked(rect, out, error);
  }

protected:
  explicit RasterSourceBase(const char *unknown_decode_error)
      : unknown_decode_error_(unknown_decode_error) {}

  virtual bool read_region_checked(const PixelRect &rect, std::vector<std::uint8_t> &out,
                                   std::string *error) {
    // By default a region costs its full-width rows; the codec source overrides this.
    return read_region_by_rows(rect, out, error);
  }

  // Counts a row read and runs its checks: nullopt to go on, otherwise the result.
  std::optional<bool> begin_row_read(std::uint32_t first_row, std::uint32_t row_count,
                                     std::vector<std::uint8_t> &out, std::string *error) {
    ++stats_.row_reads;
    if (error != nullptr) {
      error->clear();
    }
    return check_rows(info_, first_row, row_count, out, error);
  }

  // Serves rows from the whole decoded image, decoding it first when it is not there yet.
  bool read_rows_from_full(std::uint32_t first_row, std::uint32_t row_count,
                           std::vector<std::uint8_t> &out, std::string *error) {
    std::string decode_error;
    // The decode happens on the first row read that needs it; later fallback reads copy from
    // full_.
    if (!ensure_full_image(decode_error)) {
      return set_error(error, decode_error);
    }
    copy_full_rows(info_, full_, first_row, row_count, out);
    return true;
  }

  // One attempt at the whole image into full_: false with the reason in decode_error.
  virtual bool decode_full_image(std::string &decode_error) = 0;

  // Used when no cheaper region path exists; it goes through the virtual read_rows, so each
  // source's own row path and fallback apply.
  bool read_region_by_rows(const PixelRect &rect, std::vector<std::uint8_t> &out,
                           std::string *error) {
    std::vector<std::uint8_t> rows;
    if (!read_rows(rect.y, rect.height, rows, error)) {
      return false;
    }
    crop_rows(info_, rect, rows, out);
    return true;
  }

  ImageInfo info_;
  RasterSourceStats stats_;
  std::vector<std::uint8_t> full_;

private:
  // A failed decode leaves full_ empty, so the next read tries again.
  bool ensure_full_image(std::string &decode_error) {
    // A non-empty full_ is the only sign that a decode has already succeeded.
    if (!full_.empty()) {
      return true;
    }
    try {
      // Exceptions from a subclass decode become the error text. A non-std exception, or one with
      // an empty message, gets unknown_decode_error_.
      if (decode_full_image(decode_error)) {
        return true;
      }
    } catch (const std::exception &e) {
      decode_error = exception_text(e, unknown_decode_error_);
    } catch (...) {
      decode_error = unknown_decode_error_;
    }
    // Cleared after any failure so that a partly filled buffer is not taken as decoded on the next
    // call.
    full_.clear();
    return false;
  }

  const char *unknown_decode_error_;
};

class TiffRasterSource final : public RasterSourceBase {
public:
  TiffRasterSource(const std::string &path, std::function<void()> before_native_read)
      : RasterSourceBase("unknown TIFF decode error"),
        before_native_read_(std::move(before_native_read)) {
    // Exceptions from opening or reading the metadata leave the constructor, so no source is made
    // for such a file.
    fill_image_paths(info_, path);
    reader_.open(path);
    meta_ = reader_.read_meta();
    describe_tiff_image(meta_, info_);
  }

  bool supports_native_rows() const override { return true; }

  std::string row_read_mode() const override {
    return fallback_ ? "fallback full-image decode (" + last_error_ + ")"
                     : "native TIFF partial rows";
  }

  bool read_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t> &out,
                 std::string *error) override {
    if (const auto early = begin_row_read(first_row, row_count, out, error)) {
      return *early;
    }
    // fallback_ is never reset, so after one native failure every read of this source uses the
    // full decode.
    if (!fallback_) {
      try {
        // The hook runs inside the try, so an exception it throws also switches the source to the
        // fallback.
        if (before_native_read_) {
          before_native_read_();
        }
        std::vector<std::uint8_t> raw = reader_.read_rows(first_row, row_count);
        // Grayscale rows are widened from the file's samples to info_'s channel count before they
        // are returned.
        if (meta_.is_gray) {
          expand_gray(raw, row_count, out);
        } else {
          out = std::move(raw);
        }
        return true;
      } catch (const std::exception &e) {
        switch_to_fallback("native row read failed: " + exception_text(e, "unknown error"));
      } catch (...) {
        switch_to_fallback("native row read failed: unknown error");
      }
    }
    return read_rows_from_full(first_row, row_count, out, error);
  }

protected:
  bool decode_full_image(std::string &decode_error) override {
    std::vector<std::uint8_t> raw = reader_.read_all();
    ++stats_.full_decodes;
    // An empty decode is a failure, and full_ stays empty so the next read tries again.
    if (raw.empty()) {
      decode_error = "TIFF full decode produced empty image";
      return false;
    }
    if (meta_.is_gray) {
      expand_gray(raw, meta_.height, full_);
    } else {
      full_ = std::move(raw);
    }
    return true;
  }

private:
  void switch_to_fallback(const std::string &reason) {
    fallback_ = true;
    last_error_ = reason;
    Logger::instance().log(LogLevel::Warn, "RasterSource(TIFF): ", last_error_,
                           "; switching to full-load fallback for ", info_.source_path);
  }

  void expand_gray(const std::vector<std::uint8_t> &raw, std::uint32_t rows,
                   std::vector<std::uint8_t> &out) const {
    // raw must hold samples_per_pixel bytes per pixel. For example, width 100, 2 rows and 1 sample
    // need 200 bytes; with 4 output channels the result is 800 bytes.
    const std::size_t pixels = static_cast<std::size_t>(meta_.width) * rows;
    if (raw.size() != pixels * meta_.samples_per_pixel) {
      throw std::runtime_error("RasterSource(TIFF): grayscale row buffer size mismatch");
    }
    out.resize(pixels * info_.channel_count);
    expand_gray_pixels(meta_, raw.data(), pixels, info_.channel_count, out.data());
  }

  std::function<void()> before_native_read_;
  TiffReader reader_;
  TiffMeta meta_;
  bool fallback_ = false;
  std::string last_error_;
};

// PNG, JPEG and WebP decoders run forward only, so their rows are decoded once, as far down
// as a read needs, into a row store that later reads (bottom strips first) are served from.
// BMP is random access and is read straight from the file.
class CodecRasterSource final : public RasterSourceBase {
public:
  CodecRasterSource(const std::string &path, const RasterSourceSeams &seams)
      : RasterSourceBase("unknown WIC decode error"), before_native_read_(seams.before_native_read),
        memory_limit_(seams.row_memory_limit_bytes), spill_directory_(seams.spill_directory),
        free_space_(seams.free_space ? seams.free_space : FreeSpaceQuery(folder_free_space)),
        window_(seams.forward_window) {
    fill_image_paths(info_, path);
    // The probed size fixes info_; the row decoder below must report the same size or native reads
    // are off.
    const CodecFrameInfo frame = codec_probe_frame(path);
    describe_codec_image(info_, frame.width, frame.height, frame.dpi_x, frame.dpi_y,
                         frame.has_alpha);
    try {
      decoder_ = open_codec_reader(path);
      // A file replaced since the probe must not be read into rows of the probed size.
      native_ =
          decoder_->output_width() == info_.width && decoder_->output_height() == info_.height;
    } catch (const std::exception &) {
      native_ = false;
    }
    // Without a matching decoder every read of this source goes through the full decode.
    if (!native_) {
      decoder_.reset();
      last_error_ = "WIC decoder open failed";
    }
  }

  bool supports_native_rows() const override { return native_; }

  std::string row_read_mode() const override {
    if (native_) {
      return "native WIC CopyPixels rows";
    }
    if (!last_error_.empty()) {
      return "fallback full-image decode (" + last_error_ + ")";
    }
    return "fallback full-image decode (WIC native row reads not available)";
  }

  bool read_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t> &out,
                 std::string *error) override {
    if (const auto early = begin_row_read(first_row, row_count, out, error)) {
      return *early;
    }
    if (native_) {
      // Native reads are limited to 32-bit byte counts. For example, 300,000 px × 4 channels ×
      // 4,000 rows is 4.8e9 bytes, which is over the limit, so native reading is dropped without a
      // warning.
      const std::uint64_t stride = row_bytes_of(info_);
      const std::uint64_t size = stride * row_count;
      if (stride > std::numeric_limits<std::uint32_t>::max() ||
          size > std::numeric_limits<std::uint32_t>::max()) {
        drop_native("WIC native row read overflow", false);
      } else if (native_rows(first_row, row_count, out, error)) {
        return true;
      } else if (no_room_) {
        return false;
      } else {
        drop_native("WIC CopyPixels row read failed", true);
      }
    }
    return read_rows_from_full(first_row, row_count, out, error);
  }

protected:
  bool read_region_checked(const PixelRect &rect, std::vector<std::uint8_t> &out,
                           std::string *error) override {
    // Only the needed rows are read natively and then cropped, with the same 32-bit limits on the
    // region's own stride and size.
    if (native_) {
      const std::uint64_t stride = static_cast<std::uint64_t>(rect.width) * info_.channel_count;
      const std::uint64_t size = stride * rect.height;
      if (stride > std::numeric_limits<std::uint32_t>::max() ||
          size > std::numeric_limits<std::uint32_t>::max()) {
        drop_native("WIC native region read overflow", false);
      } else {
        std::vector<std::uint8_t> rows;
        if (native_rows(rect.y, rect.height, rows, error)) {
          crop_rows(info_, rect, rows, out);
          return true;
        }
        if (no_room_) {
          return false;
        }
        drop_native("WIC CopyPixels region read failed", true);
      }
    }
    return read_region_by_rows(rect, out, error);
  }

private:
  // Fills `out` with the rows from the native decoder; false after any decoder failure. Rows
  // that cannot be held at all (no_room_) fail the read with their reason and without a full
  // decode, which could not hold them either.
  bool native_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t> &out,
                   std::string *error) {
    // Reset on every call so that an earlier no-room result does not affect this read.
    no_room_ = false;
    try {
      if (before_native_read_) {
        before_native_read_();
      }
      const std::size_t stride = static_cast<std::size_t>(row_bytes_of(info_));
      // Random-access decoders are read straight into `out`, with no window or store.
      if (decoder_->random_access()) {
        out.resize(stride * row_count);
        decoder_->read_rows(first_row, row_count, out);
        return true;
      }
      // The window is tried first when the seams enabled it; once it gives up, reads fall through
      // to the row store.
      if (window_ && window_rows(first_row, row_count, stride, out)) {
        return true;
      }
      // The store is made on the first forward read that needs it, sized for every row. A space
      // error ends the read with no_room_ set instead of dropping native reading.
      if (!store_) {
        try {
          store_ = std::make_unique<RowStore>(stride, info_.height, memory_limit_, spill_directory_,
                                              free_space_);
        } catch (const RowStoreSpaceError &e) {
          Logger::instance().log(LogLevel::Error, "RasterSource(WIC): ", e.what(), " for ",
                                 info_.source_path);
          set_error(error, e.what());
          no_room_ = true;
          return false;
        }
      }
      const std::uint32_t end = first_row + row_count;
      // Decode in bounded chunks so a far-down first request does not call the decoder once
      // per row nor once for the whole image in one span.
      constexpr std::uint32_t kChunkRows = 64;
      // Decodes from the decoder's next row down to the end of the request, in chunks of at most
      // 64 rows. A fresh decoder asked for rows 1000 to 1009 makes 16 calls, covering rows 0 to 63
      // up to 960 to 1009. Rows already in the store are served with no decoding.
      while (decoder_->next_row() < end) {
        const std::uint32_t next = decoder_->next_row();
        const std::uint32_t count = std::min(kChunkRows, end - next);
        store_->prepare(next, count);
        decoder_->read_rows(next, count, store_->block(next, count));
      }
      const std::span<std::uint8_t> block = store_->block(first_row, row_count);
      out.assign(block.begin(), block.end());
      return true;
    } catch (const std::exception &) {
      // The caller logs the switch to the full decode, which reports the decoder's own text.
      return false;
    }
  }

  // Rows [window_first_, next decoder row) are kept in window_rows_; rows above a read are let
  // go, and a read above the kept rows starts the decoder again from the top. False once reads
  // have gone back too often: the caller keeps every row from then on.
  bool window_rows(std::uint32_t first_row, std::uint32_t row_count, std::size_t stride,
                   std::vector<std::uint8_t> &out) {
    // Rows above window_first_ have been let go and the decoder only moves forward, so the file is
    // opened again and decoded from row 0. The size is rechecked in case the file changed.
    if (first_row < window_first_) {
      decoder_ = open_codec_reader(info_.source_path);
      if (decoder_->output_width() != info_.width || decoder_->output_height() != info_.height) {
        throw std::runtime_error("the file changed while it was read");
      }
      window_rows_.clear();
      window_first_ = 0;
      // With kWindowRestarts at 2, the third restart turns the window off for good; the caller
      // then keeps every row in the store.
      if (++window_restarts_ > kWindowRestarts) {
        // Reads keep going back: hold every row instead of decoding the file over and over.
        Logger::instance().log(LogLevel::Debug,
                               "RasterSource(WIC): rows read out of order; "
                               "keeping every row of ",
                               info_.source_path);
        window_ = false;
        return false;
      }
    }
    // Drops rows above min(first_row, next decoder row): the read does not need them and only
    // decoded rows are held. For example, with window_first_ 0, next row 64 and first_row 100,
    // rows 0 to 63 go; after decoding to 128, rows 64 to 99 go.
    const auto let_go = [&] {
      const std::uint32_t upto = std::min(first_row, decoder_->next_row());
      if (upto > window_first_) {
        window_rows_.erase(window_rows_.begin(),
                           window_rows_.begin() +
                               static_cast<std::ptrdiff_t>((upto - window_first_) * stride));
        window_first_ = upto;
      }
    };
    let_go();
    const std::uint32_t end = first_row + row_count;
    constexpr std::uint32_t kChunkRows = 64;
    while (decoder_->next_row() < end) {
      const std::uint32_t next = decoder_->next_row();
      const std::uint32_t count = std::min(kChunkRows, end - next);
      const std::size_t at = window_rows_.size();
      window_rows_.resize(at + count * stride);
      decoder_->read_rows(next, count, std::span(window_rows_).subspan(at, count * stride));
      // Called after each chunk, so memory holds at most the requested rows plus one chunk.
      let_go();
    }
    // window_first_ never exceeds first_row here, because a read above the kept rows restarted at
    // 0, so the offset cannot be negative.
    const auto from =
        window_rows_.begin() + static_cast<std::ptrdiff_t>((first_row - window_first_) * stride);
    out.assign(from, from + static_cast<std::ptrdiff_t>(row_count * stride));
    return true;
  }

  void drop_native(const char *reason, bool log) {
    // Releases the decoder, store and window rows together; from here on every read uses the full
    // decode.
    native_ = false;
    last_error_ = reason;
    if (log) {
      Logger::instance().log(LogLevel::Warn, "RasterSource(WIC): ", last_error_,
                             "; switching to full-load fallback for ", info_.source_path);
    }
    decoder_.reset();
    store_.reset();
    window_rows_.clear();
  }

  bool decode_full_image(std::string &decode_error) override {
    CodecImage image = codec_decode_full(info_.source_path);
    ++stats_.full_decodes;
    if (image.pixels.empty()) {
      decode_error = "WIC full decode produced empty image";
      return false;
    }
    // A full decode of a different size than the probe is rejected, since row offsets rely on the
    // probed width and height.
    if (image.width != info_.width || image.height != info_.height) {
      decode_error = "Full decode size does not match the probed size";
      return false;
    }
    full_ = std::move(image.pixels);
    return true;
  }

  std::function<void()> before_native_read_;
  std::uint64_t memory_limit_;
  std::string spill_directory_;
  FreeSpaceQuery free_space_;
  bool no_room_ = false;
  std::unique_ptr<CodecReader> decoder_;
  std::unique_ptr<RowStore> store_;
  static constexpr int kWindowRestarts = 2;
  bool window_ = false;
  int window_restarts_ = 0;
  std::uint32_t window_first_ = 0;
  std::vector<std::uint8_t> window_rows_;
  bool native_ = false;
  std::string last_error_;
};

// The page is rendered once, page 0 at 300 dpi, and every row is served from that raster where
// the renderer wrote it.
class PdfRasterSource final : public RasterSourceBase {
public:
  explicit PdfRasterSource(const std::string &path)
      : RasterSourceBase("PDF raster source has no pixels") {
    // The render happens in the constructor, so a render failure means no source is made; rows are
    // later only copied out.
    pixels_ = pdf_rows_from_render(path, 300.0F, render_pdf_page(path, 0, 300.0F), info_);
    // A full decode is counted only when the render produced pixels.
    stats_.full_decodes = pixels_.empty() ? 0 : 1;
  }

  bool supports_native_rows() const override { return true; }
  std::string row_read_mode() const override { return "cached PDF raster row reads"; }

  bool read_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t> &out,
                 std::string *error) override {
    if (const auto early = begin_row_read(first_row, row_count, out, error)) {
      return *early;
    }
    // There is no full-image fallback for PDF, so an empty render fails every row read.
    if (pixels_.empty()) {
      return set_error(error, "PDF raster source has no pixels");
    }
    const std::size_t stride = static_cast<std::size_t>(row_bytes_of(info_));
    out.resize(stride * row_count);
    try {
      // Copies stride × row_count bytes from offset stride × first_row, and turns any exception
      // from the read into the error text.
      pixels_.read(stride * first_row, out);
    } catch (const std::exception &e) {
      return set_error(error, e.what());
    }
    return true;
  }

protected:
  bool decode_full_image(std::string &decode_error) override {
    // Always fails; the base only calls this when rows go through read_rows_from_full, which this
    // class never uses.
    decode_error = "PDF raster source has no pixels";
    return false;
  }

private:
  PdfPixels pixels_;
};

} // namespace

std::shared_ptr<RasterSource> open_raster_source(const std::string &path,
                                                 const RasterSourceSeams &seams) {
  // The extension rule of lower_extension: the dot is sought in the whole path.
  const InputFormat *format = input_format_of_path(path);
  // A path whose extension maps to no input format is rejected before any file is opened.
  if (format == nullptr) {
    throw std::runtime_error("RasterSource: unsupported image extension: " + path);
  }
  switch (format->decoder) {
  case InputDecoder::Tiff:
    return std::make_shared<TiffRasterSource>(path, seams.before_native_read);
  case InputDecoder::Codec:
    return std::make_shared<CodecRasterSource>(path, seams);
  case InputDecoder::Pdf:
    return std::make_shared<PdfRasterSource>(path);
  }
  // Reached only for a decoder value the switch does not name.
  throw std::runtime_error("RasterSource: unsupported image extension: " + path);
}

std::shared_ptr<RasterSource> RasterSource::open(const std::string &path) {
  return open_raster_source(path, RasterSourceSeams{});
}

bool RasterSource::reads_forward_only(const std::string &path) {
  const std::string ext = lower_extension(path);
  // BMP is not listed because its codec reads are random access.
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

} // namespace pelmo
