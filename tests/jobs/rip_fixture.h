#pragma once

// Artwork, masks and an independent reader of device files for the RIP pipeline tests.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/random_masks.h"
#include "jobs/stream_rip_options.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo::test {

using CmykPixel = std::array<std::uint8_t, 4>;
// A CMYK TIFF of w x h pixels at `dpi`, each pixel from `pixel(x, y)`.
void write_cmyk_tiff(const std::string &path, std::uint32_t w, std::uint32_t h, float dpi,
                     const std::function<CmykPixel(std::uint32_t, std::uint32_t)> &pixel);
// A CMYK TIFF with its own white channel at `dpi`: random blobs of every channel, white specks
// and lines, so that the white, its choke and the colour spread all have edges to work on.
void write_random_artwork(const std::string &path, std::uint32_t w, std::uint32_t h, float dpi,
                          std::uint32_t seed);

// An RGBA PNG at `dpi`: opaque blobs (light, dark, any colour) and thin lines over transparency.
void write_random_png_artwork(const std::string &path, std::uint32_t w, std::uint32_t h, float dpi,
                              std::uint32_t seed);

// Curves that map byte v of every channel to v x limit / 255.
RipSettings linear_curves(float cyan, float magenta, float yellow, float black, float white);

JobSettings job_for(PrintHead head, const std::string &mode_id);

// The device file as its format defines it, decoded without the writer's code.
struct DeviceFile {
  std::array<std::uint32_t, 12> header{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t slots = 0;
  std::vector<std::uint8_t> bytes;

  // Drop level of dot x of device row y (0 = top of the sheet) in slot s.
  int level(std::uint32_t slot, std::uint32_t x, std::uint32_t y) const;
  // Mean level over the dots [x0, x1) x [y0, y1).
  double mean_level(std::uint32_t slot, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                    std::uint32_t y1) const;
  // Dots with a drop in a slot.
  std::uint64_t dots(std::uint32_t slot) const;
};

// Throws when the file is shorter or longer than its header says.
DeviceFile read_device_file(const std::string &path);

std::string file_bytes(const std::string &path);
// Files in `folder` whose names hold the writer's temporary marker.
std::size_t temporary_files_in(const std::string &folder);

} // namespace pelmo::test
