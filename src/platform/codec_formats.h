#pragma once

// Private to the codec layer: one factory per format and the small helpers they share.

#include "platform/codec_reader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelmo::codec_detail {

struct FileCloser {
  void operator()(std::FILE *file) const noexcept {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for binary reading; throws CodecError(Open) naming the path on failure.
FilePtr open_file(const std::string &path);

// Size of an open file in bytes; throws CodecError(Open) when it cannot be told.
std::uint64_t file_size(std::FILE *file);

// Reads up to `size` bytes at `offset`; returns the number read.
std::size_t read_at(std::FILE *file, std::uint64_t offset, std::span<std::uint8_t> out);

struct Resolution {
  double dpi_x = 0.0;
  double dpi_y = 0.0;
};

// Resolution tags (XResolution, YResolution, ResolutionUnit) of an EXIF block that starts
// with the TIFF header ("II*\0" or "MM\0*"); nothing when absent or malformed.
std::optional<Resolution> exif_resolution(std::span<const std::uint8_t> tiff_block);

std::unique_ptr<CodecReader> make_png_reader(FilePtr file, const std::string &path);
std::unique_ptr<CodecReader> make_jpeg_reader(FilePtr file, const std::string &path);
std::unique_ptr<CodecReader> make_bmp_reader(FilePtr file, const std::string &path);
std::unique_ptr<CodecReader> make_webp_reader(FilePtr file, const std::string &path);

} // namespace pelmo::codec_detail
