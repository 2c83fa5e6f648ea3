/*
 * Wraps a libtiff handle for reading the first directory of a TIFF file. open() installs warning
 * and error handlers that format each libtiff message and pass it to the caller's sink. tags()
 * copies the directory's tags into a plain TiffTags value, and read_strip() and read_tile() decode
 * one strip or tile into a caller's buffer. The libtiff handle and the sink live together in one
 * heap Handle, because libtiff keeps a pointer to that sink as handler user data while the file is
 * open. Each reader returns an empty or -1 result when no file is open.
 */
#include "platform/tiff_file.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pelmo {

struct TiffFile::Handle {
  TIFF *tif = nullptr;
  // Its address is given to libtiff as handler user data, so it must not move while tif is open.
  TiffMessageSink sink;
};

namespace {

// libtiff hands its own printf-style format and arguments.
__attribute__((format(printf, 3, 0))) int forward_message(void *user, bool is_error,
                                                          const char *fmt, va_list args) {
  // The user pointer is &Handle::sink from open(); an empty std::function is skipped so it is
  // never called.
  auto *sink = static_cast<TiffMessageSink *>(user);
  if (sink != nullptr && *sink) {
    char buffer[512];
    // vsnprintf cuts the text at 511 bytes plus the NUL, so a longer message arrives truncated
    // rather than overrunning the buffer.
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    (*sink)(is_error, std::string(buffer));
  }
  // Returning 1 tells libtiff the message was handled, so it is not also passed to the
  // process-wide handlers, even when there is no sink to receive it.
  return 1;
}

__attribute__((format(printf, 4, 0))) int on_warning(TIFF *, void *user, const char *,
                                                     const char *fmt, va_list args) {
  return forward_message(user, false, fmt, args);
}

__attribute__((format(printf, 4, 0))) int on_error(TIFF *, void *user, const char *,
                                                   const char *fmt, va_list args) {
  return forward_message(user, true, fmt, args);
}

struct OpenOptionsDeleter {
  // Frees the options on every return from open(), whether or not TIFFOpenExt succeeded.
  void operator()(TIFFOpenOptions *options) const { TIFFOpenOptionsFree(options); }
};

// TIFFGetField returns 1 only when the tag is present, so absence becomes nullopt rather than the
// zero left in value.
template <typename T> std::optional<T> field(TIFF *tif, ttag_t tag) {
  T value{};
  if (TIFFGetField(tif, tag, &value) != 1) {
    return std::nullopt;
  }
  return value;
}

// libtiff keeps NumberOfInks equal to the count of NUL-terminated names it holds, so the
// names never run past the tag's bytes; the copy limit guards a name without its NUL.
std::string copy_ink_names(const char *text, std::size_t names) {
  // With names 2 and text "Cyan\0Black\0", the loop copies 11 bytes and stops after the second
  // NUL, keeping both terminators as stored.
  std::string out;
  std::size_t found = 0;
  while (found < names && out.size() < TiffTags::kInkNamesCopyLimit) {
    const char c = text[out.size()];
    out.push_back(c);
    if (c == '\0') {
      ++found;
    }
  }
  return out;
}

} // namespace

TiffFile::~TiffFile() { close(); }

bool TiffFile::open(const std::string &path, TiffMessageSink sink) {
  // Closing first means a failed open leaves the object closed, not still on the previous file.
  close();
  // The Handle is heap-allocated before the handlers are set, so &handle->sink keeps its address
  // when ownership moves into handle_.
  auto handle = std::make_unique<Handle>();
  handle->sink = std::move(sink);
  std::unique_ptr<TIFFOpenOptions, OpenOptionsDeleter> options(TIFFOpenOptionsAlloc());
  // If the options cannot be allocated, the file still opens with null options and libtiff's
  // default handlers, and the sink then receives nothing.
  if (options) {
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &on_warning, &handle->sink);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &on_error, &handle->sink);
  }
  // Paths are UTF-8 on this platform, so the narrow open covers every path. Strips are read, not
  // mapped: every mapped page a sheet's strips touch would stay in the process's memory until the
  // file closes, as much as the whole image for a long sheet.
  handle->tif = TIFFOpenExt(path.c_str(), "rm", options.get());
  // The unique_ptr frees the Handle here, and handle_ stays null from close().
  if (handle->tif == nullptr) {
    return false;
  }
  handle_ = handle.release();
  return true;
}

void TiffFile::close() noexcept {
  if (handle_ != nullptr) {
    // The handlers point into the Handle, so it is deleted only after the TIFF that uses them is
    // closed.
    TIFFClose(handle_->tif);
    delete handle_;
    handle_ = nullptr;
  }
}

TiffTags TiffFile::tags() const {
  TiffTags t;
  if (handle_ == nullptr) {
    return t;
  }
  TIFF *tif = handle_->tif;
  // An absent width or height reads as 0, not as an error.
  t.width = field<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH).value_or(0);
  t.height = field<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH).value_or(0);
  // These four take libtiff's default when the tag is absent; if libtiff has none, the field keeps
  // the 0 from TiffTags.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples_per_pixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits_per_sample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar_config);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sample_format);
  t.x_resolution = field<float>(tif, TIFFTAG_XRESOLUTION);
  t.y_resolution = field<float>(tif, TIFFTAG_YRESOLUTION);
  t.resolution_unit = field<std::uint16_t>(tif, TIFFTAG_RESOLUTIONUNIT);
  t.photometric = field<std::uint16_t>(tif, TIFFTAG_PHOTOMETRIC);
  std::uint16_t extra_count = 0;
  std::uint16_t *extra_types = nullptr;
  // ExtraSamples comes as a count plus a pointer into libtiff's storage, so it is copied into a
  // vector that outlives the open file.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) == 1) {
    t.has_extra_samples = true;
    if (extra_types != nullptr) {
      t.extra_samples.assign(extra_types, extra_types + extra_count);
    } else {
      // With a count but no array, each extra sample is recorded as type 0.
      t.extra_samples.assign(extra_count, 0);
    }
  }
  t.number_of_inks = field<std::uint16_t>(tif, TIFFTAG_NUMBEROFINKS).value_or(0);
  const char *ink_text = nullptr;
  // Ink names are read only when NumberOfInks is nonzero, and at most kMaxInkNames of them are
  // copied.
  if (t.number_of_inks != 0 && TIFFGetField(tif, TIFFTAG_INKNAMES, &ink_text) == 1 &&
      ink_text != nullptr) {
    t.ink_names =
        copy_ink_names(ink_text, std::min<std::size_t>(t.number_of_inks, TiffTags::kMaxInkNames));
  }
  t.is_bigtiff = TIFFIsBigTIFF(tif) != 0;
  t.tiled = TIFFIsTiled(tif) != 0;
  // Read for tiled files too; libtiff supplies its default when the tag is absent.
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &t.rows_per_strip);
  if (t.tiled) {
    t.tile_width = field<std::uint32_t>(tif, TIFFTAG_TILEWIDTH).value_or(0);
    t.tile_length = field<std::uint32_t>(tif, TIFFTAG_TILELENGTH).value_or(0);
    // A size that does not fit int64 becomes -1 instead of being cast into a wrong value.
    t.tile_size = TIFFTileSize64(tif) > static_cast<std::uint64_t>(INT64_MAX)
                      ? -1
                      : static_cast<std::int64_t>(TIFFTileSize64(tif));
  } else {
    t.strip_size = TIFFStripSize64(tif) > static_cast<std::uint64_t>(INT64_MAX)
                       ? -1
                       : static_cast<std::int64_t>(TIFFStripSize64(tif));
    // Strip fields are filled only for striped files and tile fields only for tiled ones; the rest
    // keep 0.
    t.strip_count = TIFFNumberOfStrips(tif);
  }
  return t;
}

std::int64_t TiffFile::read_strip(std::uint32_t strip, std::span<std::uint8_t> out) {
  if (handle_ == nullptr) {
    return -1;
  }
  // Decodes at most out.size() bytes and returns the count, or -1 when libtiff fails, including
  // for a strip index past the strip count.
  return TIFFReadEncodedStrip(handle_->tif, strip, out.data(), static_cast<tmsize_t>(out.size()));
}

std::int64_t TiffFile::read_tile(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> out) {
  if (handle_ == nullptr) {
    return -1;
  }
  // TIFFReadTile assumes a buffer of a whole tile; the caller sizes `out` from tile_size.
  const ttile_t tile = TIFFComputeTile(handle_->tif, x, y, 0, 0);
  return TIFFReadEncodedTile(handle_->tif, tile, out.data(), static_cast<tmsize_t>(out.size()));
}

} // namespace pelmo
