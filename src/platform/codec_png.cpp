#include "platform/codec_formats.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

namespace pelmo::codec_detail {

namespace {

// Interlaced files are decoded whole before the first row can be handed out.
constexpr std::uint64_t kInterlacedPixelCap = 268435456;

struct PngErrorState {
  std::string message;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto *state = static_cast<PngErrorState *>(png_get_error_ptr(png));
  if (state != nullptr) {
    state->message = message != nullptr ? message : "unknown libpng error";
    // libpng's own reader says only "Read Error" for a file that ends early.
    auto *file = static_cast<std::FILE *>(png_get_io_ptr(png));
    if (state->message == "Read Error" && file != nullptr && std::feof(file) != 0) {
      state->message = "the file ends before its image data (truncated)";
    }
  }
  png_longjmp(png, 1);
}

void on_png_warning(png_structp /*png*/, png_const_charp /*message*/) {}

// libpng reports errors by longjmp; each guarded call keeps no objects with destructors in
// the frames that the jump skips.
template <typename Fn> bool png_guarded(png_structp png, Fn &&fn) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  fn();
  return true;
}

struct PngReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReadHandles() = default;
  PngReadHandles(const PngReadHandles &) = delete;
  PngReadHandles &operator=(const PngReadHandles &) = delete;
  ~PngReadHandles() {
    if (png != nullptr) {
      png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
  }
};

class PngReader final : public CodecReader {
public:
  explicit PngReader(FilePtr file) : file_(std::move(file)) {
    LibpngHeader header;
    if (!open_libpng(header)) {
      throw CodecError(CodecErrorKind::Open, "PNG: " + errors_.message);
    }
    ImageHeader info;
    info.format = CodecFormat::Png;
    info.width = header.width;
    info.height = header.height;
    info.has_alpha = (header.color_type & PNG_COLOR_MASK_ALPHA) != 0 || header.has_trns;
    if (header.has_phys && header.unit == PNG_RESOLUTION_METER) {
      info.dpi_x = header.res_x * 0.0254;
      info.dpi_y = header.res_y * 0.0254;
    }
    interlaced_ = header.interlace != PNG_INTERLACE_NONE;
    if (rowbytes_ != std::size_t{header.width} * 4) {
      throw CodecError(CodecErrorKind::Open, "PNG: unexpected row layout after conversion");
    }
    set_info(info);
  }

protected:
  void decode_rows(std::uint32_t first_row, std::uint32_t count,
                   std::span<std::uint8_t> out) override {
    if (failed_) {
      throw CodecError(CodecErrorKind::Decode, "PNG: " + errors_.message);
    }
    const std::size_t stride = rowbytes_;
    if (interlaced_) {
      decode_interlaced(first_row, count, out);
      return;
    }
    png_structp png = handles_->png;
    std::uint8_t *base = out.data();
    const bool ok = png_guarded(png, [&] {
      for (std::uint32_t r = 0; r < count; ++r) {
        png_read_row(png, base + std::size_t{r} * stride, nullptr);
      }
    });
    if (!ok) {
      failed_ = true;
      throw CodecError(CodecErrorKind::Decode, "PNG: " + errors_.message);
    }
  }

private:
  struct LibpngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    png_uint_32 res_x = 0;
    png_uint_32 res_y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    int color_type = 0;
    int interlace = PNG_INTERLACE_NONE;
    bool has_trns = false;
    bool has_phys = false;
  };

  // Sets up libpng on the file from its start and reads the header; false with the message
  // in errors_.
  bool open_libpng(LibpngHeader &header) {
    handles_ = std::make_unique<PngReadHandles>();
    handles_->png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, on_png_error, on_png_warning);
    if (handles_->png == nullptr) {
      errors_.message = "cannot create decoder";
      return false;
    }
    handles_->info = png_create_info_struct(handles_->png);
    if (handles_->info == nullptr) {
      errors_.message = "cannot create decoder";
      return false;
    }
    png_structp png = handles_->png;
    png_infop pinfo = handles_->info;
    std::FILE *fp = file_.get();
    LibpngHeader &h = header;
    return png_guarded(png, [&] {
      png_init_io(png, fp);
      png_read_info(png, pinfo);
      h.width = png_get_image_width(png, pinfo);
      h.height = png_get_image_height(png, pinfo);
      h.color_type = png_get_color_type(png, pinfo);
      h.interlace = png_get_interlace_type(png, pinfo);
      h.has_trns = png_get_valid(png, pinfo, PNG_INFO_tRNS) != 0;
      h.has_phys = png_get_pHYs(png, pinfo, &h.res_x, &h.res_y, &h.unit) != 0;
      png_set_expand(png);
      png_set_scale_16(png);
      png_set_gray_to_rgb(png);
      png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
      passes_ = png_set_interlace_handling(png);
      png_read_update_info(png, pinfo);
      rowbytes_ = png_get_rowbytes(png, pinfo);
    });
  }

  void decode_interlaced(std::uint32_t first_row, std::uint32_t count,
                         std::span<std::uint8_t> out) {
    const std::uint32_t height = info().height;
    const std::size_t stride = rowbytes_;
    if (whole_.empty()) {
      const std::uint64_t pixels = std::uint64_t{info().width} * height;
      if (pixels > kInterlacedPixelCap) {
        throw CodecError(CodecErrorKind::Limit, "PNG: interlaced image too large to decode");
      }
      decode_all_passes();
    }
    std::copy_n(whole_.data() + std::size_t{first_row} * stride, std::size_t{count} * stride,
                out.data());
    if (first_row + count == height) {
      whole_ = {};
    }
  }

  // Each pass fills in its pixels over the rows that earlier passes started. The first pass
  // visits every row, and the image grows as it does, so a file that ends early fails before
  // the rest of its declared size is taken.
  void decode_all_passes() {
    const std::uint32_t height = info().height;
    const std::size_t stride = rowbytes_;
    const int passes = passes_;
    png_structp png = handles_->png;
    std::vector<std::uint8_t> &whole = whole_;
    const bool ok = png_guarded(png, [&] {
      for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t r = 0; r < height; ++r) {
          if (pass == 0) {
            whole.resize((std::size_t{r} + 1) * stride);
          }
          png_read_row(png, whole.data() + std::size_t{r} * stride, nullptr);
        }
      }
    });
    if (!ok) {
      failed_ = true;
      whole_ = {};
      throw CodecError(CodecErrorKind::Decode, "PNG: " + errors_.message);
    }
  }

  FilePtr file_;
  PngErrorState errors_;
  std::unique_ptr<PngReadHandles> handles_;
  std::size_t rowbytes_ = 0;
  int passes_ = 1;
  bool interlaced_ = false;
  // libpng's state is undefined after an error; later reads must not touch it.
  bool failed_ = false;
  std::vector<std::uint8_t> whole_;
};

} // namespace

std::unique_ptr<CodecReader> make_png_reader(FilePtr file, const std::string & /*path*/) {
  return std::make_unique<PngReader>(std::move(file));
}

} // namespace pelmo::codec_detail
