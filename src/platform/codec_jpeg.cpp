#include "platform/codec_formats.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

namespace pelmo::codec_detail {

namespace {

// Working memory libjpeg may take (progressive files keep every coefficient); beyond it
// the decode fails instead of swapping to a backing store.
constexpr long kJpegMemoryCap = 2L * 1024 * 1024 * 1024;
// Huffman codes take at least one bit per block for its DC value; arithmetic coding of a flat
// image can take less, hence the slack.
constexpr std::uint64_t kMinBlocksPerByte = 64;

struct JpegErrorState {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto *state = reinterpret_cast<JpegErrorState *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

// A file that ends early is an error here, not gray padding.
void on_jpeg_message(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    on_jpeg_error(cinfo);
  }
  if (level == -1) {
    ++cinfo->err->num_warnings;
  }
}

template <typename Fn> bool jpeg_guarded(JpegErrorState &state, Fn &&fn) {
  if (setjmp(state.jump) != 0) {
    return false;
  }
  fn();
  return true;
}

struct JpegHandle {
  jpeg_decompress_struct cinfo{};
  bool created = false;
  JpegHandle() = default;
  JpegHandle(const JpegHandle &) = delete;
  JpegHandle &operator=(const JpegHandle &) = delete;
  ~JpegHandle() {
    if (created) {
      jpeg_destroy_decompress(&cinfo);
    }
  }
};

std::uint8_t mul255(unsigned a, unsigned b) {
  return static_cast<std::uint8_t>((a * b + 127) / 255);
}

class JpegReader final : public CodecReader {
public:
  explicit JpegReader(FilePtr file) : file_(std::move(file)) {
    file_bytes_ = file_size(file_.get());
    jpeg_decompress_struct *cinfo = &handle_.cinfo;
    cinfo->err = jpeg_std_error(&errors_.mgr);
    errors_.mgr.error_exit = on_jpeg_error;
    errors_.mgr.emit_message = on_jpeg_message;
    std::FILE *fp = file_.get();
    bool *created = &handle_.created;
    const bool ok = jpeg_guarded(errors_, [&] {
      *created = true;
      jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
      cinfo->mem->max_memory_to_use = kJpegMemoryCap;
      jpeg_stdio_src(cinfo, fp);
      jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
      jpeg_read_header(cinfo, TRUE);
      if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
        cinfo->out_color_space = JCS_CMYK;
      } else {
        cinfo->out_color_space = JCS_EXT_RGBA;
      }
      jpeg_calc_output_dimensions(cinfo);
    });
    if (!ok) {
      throw CodecError(CodecErrorKind::Open, std::string("JPEG: ") + errors_.message);
    }
    cmyk_ = cinfo->out_color_space == JCS_CMYK;
    std::uint64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
      blocks += std::uint64_t{cinfo->comp_info[i].width_in_blocks} *
                cinfo->comp_info[i].height_in_blocks;
    }
    // Every block costs its scan at least a fraction of a byte: a file far too short for its
    // declared blocks is refused before a caller sizes buffers for it. Progressive files
    // would also hold coefficients for them all.
    if (blocks / kMinBlocksPerByte > file_bytes_) {
      throw CodecError(CodecErrorKind::Open, "JPEG: file too short for its declared size");
    }
    adobe_inverted_ = cmyk_ && cinfo->saw_Adobe_marker;
    ImageHeader info;
    info.format = CodecFormat::Jpeg;
    info.width = cinfo->image_width;
    info.height = cinfo->image_height;
    read_density(info);
    set_info(info);
    set_output_size(cinfo->output_width, cinfo->output_height);
  }

  void request_reduced_size(std::uint32_t target_width, std::uint32_t target_height) override {
    if (started_ || target_width == 0 || target_height == 0) {
      return;
    }
    jpeg_decompress_struct *cinfo = &handle_.cinfo;
    const std::uint64_t w = info().width;
    const std::uint64_t h = info().height;
    unsigned denom = 1;
    for (unsigned d : {8U, 4U, 2U}) {
      if ((w + d - 1) / d >= target_width && (h + d - 1) / d >= target_height) {
        denom = d;
        break;
      }
    }
    const bool ok = jpeg_guarded(errors_, [&] {
      cinfo->scale_num = 1;
      cinfo->scale_denom = denom;
      jpeg_calc_output_dimensions(cinfo);
    });
    if (!ok) {
      throw CodecError(CodecErrorKind::Decode, std::string("JPEG: ") + errors_.message);
    }
    set_output_size(cinfo->output_width, cinfo->output_height);
  }

protected:
  void decode_rows(std::uint32_t /*first_row*/, std::uint32_t count,
                   std::span<std::uint8_t> out) override {
    if (failed_) {
      throw CodecError(CodecErrorKind::Decode, std::string("JPEG: ") + errors_.message);
    }
    jpeg_decompress_struct *cinfo = &handle_.cinfo;
    const std::size_t stride = std::size_t{output_width()} * 4;
    std::uint8_t *base = out.data();
    bool *started = &started_;
    const bool ok = jpeg_guarded(errors_, [&] {
      if (!*started) {
        jpeg_start_decompress(cinfo);
        *started = true;
      }
      std::uint32_t done = 0;
      while (done < count) {
        JSAMPROW row = base + std::size_t{done} * stride;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
          // Only a suspending source returns 0 lines; stdio never suspends.
          cinfo->err->msg_code = JERR_INPUT_EMPTY;
          on_jpeg_error(reinterpret_cast<j_common_ptr>(cinfo));
        }
        ++done;
      }
    });
    if (!ok) {
      failed_ = true;
      throw CodecError(CodecErrorKind::Decode, std::string("JPEG: ") + errors_.message);
    }
    if (cmyk_) {
      cmyk_to_rgba(out, std::size_t{count} * output_width());
    }
  }

private:
  void read_density(ImageHeader &info) const {
    const jpeg_decompress_struct &cinfo = handle_.cinfo;
    if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
      const double factor = cinfo.density_unit == 2 ? 2.54 : 1.0;
      info.dpi_x = cinfo.X_density * factor;
      info.dpi_y = cinfo.Y_density * factor;
      return;
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
      if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
          std::memcmp(m->data, "Exif\0\0", 6) != 0) {
        continue;
      }
      if (auto res =
              exif_resolution(std::span<const std::uint8_t>(m->data + 6, m->data_length - 6))) {
        info.dpi_x = res->dpi_x;
        info.dpi_y = res->dpi_y;
      }
      return;
    }
  }

  // In place: a CMYK pixel has the size of an RGBA one. Adobe files store inverted inks.
  void cmyk_to_rgba(std::span<std::uint8_t> px, std::size_t pixels) const {
    std::uint8_t *p = px.data();
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
      unsigned c = p[0];
      unsigned m = p[1];
      unsigned y = p[2];
      unsigned k = p[3];
      if (!adobe_inverted_) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      p[0] = mul255(c, k);
      p[1] = mul255(m, k);
      p[2] = mul255(y, k);
      p[3] = 255;
    }
  }

  FilePtr file_;
  JpegErrorState errors_;
  JpegHandle handle_;
  std::uint64_t file_bytes_ = 0;
  bool started_ = false;
  bool failed_ = false;
  bool cmyk_ = false;
  bool adobe_inverted_ = false;
};

} // namespace

std::unique_ptr<CodecReader> make_jpeg_reader(FilePtr file, const std::string & /*path*/) {
  return std::make_unique<JpegReader>(std::move(file));
}

} // namespace pelmo::codec_detail
