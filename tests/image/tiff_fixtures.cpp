/*
 * Writes TIFF test fixtures from a `TiffLayout` with libtiff, and produces the repeatable byte
 * pattern used when a layout gives no pixels, so tests can recompute the expected bytes.
 * `write_tiff` sets the required tags, sets the optional ones only when they are present, writes
 * the pixels as tiles or one scanline at a time, and then writes the directory. Any failure raises
 * `std::runtime_error` after the file has been closed.
 */
#include "image/tiff_fixtures.h"

#include <tiffio.h>

#include <algorithm>
#include <stdexcept>

namespace pelmo::test {

std::uint8_t tiff_pattern_byte(std::uint32_t x, std::uint32_t y, std::uint32_t sample) {
  // A byte that depends linearly on x, y and the sample, taken mod 256: (0, 0, 0) is 5, one step
  // in x adds 7, in y adds 13 and in the sample adds 29.
  return static_cast<std::uint8_t>((x * 7 + y * 13 + sample * 29 + 5) & 0xFF);
}

std::vector<std::uint8_t> tiff_pattern(const TiffLayout &layout) {
  // Depths below 8 bits still take one byte per sample, and every byte of a multi-byte sample gets
  // the same pattern value.
  const std::size_t bytes_per_sample = layout.bits / 8 == 0 ? 1 : layout.bits / 8;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(layout.width) * layout.height *
                                layout.samples * bytes_per_sample);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      for (std::uint32_t s = 0; s < layout.samples; ++s) {
        for (std::size_t b = 0; b < bytes_per_sample; ++b) {
          out[i++] = tiff_pattern_byte(x, y, s);
        }
      }
    }
  }
  return out;
}

void write_tiff(const std::string &path, const TiffLayout &layout) {
  // Mode "w8" creates a BigTIFF file, "w" a classic one.
  TIFF *tif = TIFFOpen(path.c_str(), layout.bigtiff ? "w8" : "w");
  if (tif == nullptr) {
    throw std::runtime_error("write_tiff: cannot create " + path);
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sample_format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    // Palette images get a colour map; the one static 256-entry array, all zero, serves as the
    // red, green and blue tables.
    static std::uint16_t map[256];
    TIFFSetField(tif, TIFFTAG_COLORMAP, map, map, map);
  }
  if (layout.extra_samples) {
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES,
                 static_cast<std::uint16_t>(layout.extra_samples->size()),
                 layout.extra_samples->data());
  }
  if (layout.ink_names) {
    // The count is taken from `size()`, because the names contain NULs and the length must include
    // them.
    TIFFSetField(tif, TIFFTAG_INKNAMES, static_cast<std::uint16_t>(layout.ink_names->size()),
                 layout.ink_names->c_str());
  }
  if (layout.x_resolution) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(*layout.x_resolution));
  }
  if (layout.y_resolution) {
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(*layout.y_resolution));
  }
  if (layout.resolution_unit) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *layout.resolution_unit);
  }
  const std::vector<std::uint8_t> pixels =
      layout.pixels.empty() ? tiff_pattern(layout) : layout.pixels;
  const std::size_t bytes_per_sample = layout.bits / 8 == 0 ? 1 : layout.bits / 8;
  const std::size_t row_bytes =
      static_cast<std::size_t>(layout.width) * layout.samples * bytes_per_sample;
  bool ok = true;
  // Tiled path: each tile is zero-filled and then gets the rows and columns that lie inside the
  // image, so right and bottom edge tiles are padded with zeros.
  if (layout.tile_width != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile_width);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile_length);
    const std::size_t tile_row = static_cast<std::size_t>(layout.tile_width) * layout.samples;
    std::vector<std::uint8_t> tile(tile_row * layout.tile_length);
    for (std::uint32_t ty = 0; ty < layout.height && ok; ty += layout.tile_length) {
      for (std::uint32_t tx = 0; tx < layout.width && ok; tx += layout.tile_width) {
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t r = 0; r < layout.tile_length && ty + r < layout.height; ++r) {
          // Columns are clipped at the right edge: with width 37 and tile width 16, the tile at x
          // = 32 takes 5 columns.
          const std::uint32_t cols = std::min(layout.tile_width, layout.width - tx);
          std::copy_n(pixels.data() + (ty + r) * row_bytes + tx * layout.samples,
                      cols * layout.samples, tile.data() + r * tile_row);
        }
        // `TIFFWriteTile` returns -1 on error, which stops both loops.
        ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 layout.rows_per_strip == 0 ? 1U : layout.rows_per_strip);
    for (std::uint32_t y = 0; y < layout.height && ok; ++y) {
      // `TIFFWriteScanline` takes a non-const buffer pointer, hence the cast.
      ok = TIFFWriteScanline(tif, const_cast<std::uint8_t *>(pixels.data() + y * row_bytes), y,
                             0) >= 0;
    }
  }
  // The directory is written even after a failed pixel write, and the file is closed before the
  // throw.
  ok = TIFFWriteDirectory(tif) != 0 && ok;
  TIFFClose(tif);
  if (!ok) {
    throw std::runtime_error("write_tiff: cannot write " + path);
  }
}

} // namespace pelmo::test
