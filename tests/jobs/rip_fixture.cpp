/*
 * Test helpers that write synthetic artwork as TIFF or PNG, build rip and job settings, and decode
 * device files without the writer's code. The artwork writers fill an interleaved row-major byte
 * buffer and pass it to the image fixture writers. The random writers are seeded, so a given seed
 * reproduces the same file. read_device_file loads bytes through file_bytes, decodes a 48-byte
 * header of twelve little-endian words and checks the total size against it. Only after that may
 * level, mean_level and dots read the 2-bit drop levels from the body.
 */
#include "jobs/rip_fixture.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "image/fixtures.h"
#include "image/tiff_fixtures.h"

namespace pelmo::test {

void write_cmyk_tiff(const std::string &path, std::uint32_t w, std::uint32_t h, float dpi,
                     const std::function<CmykPixel(std::uint32_t, std::uint32_t)> &pixel) {
  TiffLayout layout;
  layout.width = w;
  layout.height = h;
  layout.samples = 4;
  layout.photometric = 5; // separated
  layout.x_resolution = dpi;
  layout.y_resolution = dpi;
  layout.resolution_unit = 2; // inch
  // Four interleaved bytes per pixel, C, M, Y, K; std::size_t{w} widens before the multiply so the
  // product does not wrap in 32 bits.
  layout.pixels.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const CmykPixel p = pixel(x, y);
      std::copy(p.begin(), p.end(), layout.pixels.begin() + (std::size_t{y} * w + x) * 4);
    }
  }
  write_tiff(path, layout);
}

void write_random_artwork(const std::string &path, std::uint32_t w, std::uint32_t h, float dpi,
                          std::uint32_t seed) {
  // Seeding mt19937 makes the artwork reproducible: the same seed always gives the same blobs,
  // specks and lines.
  std::mt19937 rng(seed);
  // pick(n) returns 0 to n - 1 and needs n > 0, so the w / 2 and h / 2 draws below need w and h of
  // at least 2.
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  TiffLayout layout;
  layout.width = w;
  layout.height = h;
  layout.samples = 5; // C, M, Y, K and the artwork's own white
  layout.photometric = 5;
  // One extra sample marked 0, the TIFF value for unspecified data, so the fifth channel is not
  // read as alpha.
  layout.extra_samples = std::vector<std::uint16_t>{0};
  layout.x_resolution = dpi;
  layout.y_resolution = dpi;
  layout.resolution_unit = 2;
  // All channels start at zero, so a pixel outside every blob carries neither ink nor white.
  layout.pixels.assign(std::size_t{w} * h * 5, 0);
  const auto at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> std::uint8_t & {
    return layout.pixels[(std::size_t{y} * w + x) * 5 + c];
  };
  // Blobs of every channel: colour edges, wide white, light colour over white.
  for (std::uint32_t c = 0; c < 5; ++c) {
    for (int blob = 0; blob < 6; ++blob) {
      const std::uint32_t x0 = pick(w);
      const std::uint32_t y0 = pick(h);
      // Each blob spans at least 2 pixels unless clipped by the edge, and at most w / 2 + 1 wide
      // and h / 2 + 1 high.
      const std::uint32_t x1 = std::min(w, x0 + 2 + pick(w / 2));
      const std::uint32_t y1 = std::min(h, y0 + 2 + pick(h / 2));
      // White blobs are always full 255; colour blobs take 8 to 255, so none collapses to zero
      // ink.
      const auto v = static_cast<std::uint8_t>(c == 4 ? 255 : 8 + pick(248));
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
          at(x, y, c) = v;
        }
      }
    }
  }
  // Specks and one-pixel lines of white: thin white that the adaptive choke keeps.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // About 4 in 100 pixels become a white speck, on top of whatever blobs are there.
      if (pick(100) < 4) {
        at(x, y, 4) = 255;
      }
    }
  }
  // Four full-width one-pixel rows of white; a row drawn twice or over a white blob simply stays
  // 255.
  for (int line = 0; line < 4; ++line) {
    const std::uint32_t y = pick(h);
    for (std::uint32_t x = 0; x < w; ++x) {
      at(x, y, 4) = 255;
    }
  }
  write_tiff(path, layout);
}

void write_random_png_artwork(const std::string &path, std::uint32_t w, std::uint32_t h, float dpi,
                              std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  // The canvas starts fully transparent, with alpha 0, which is what the thin lines below sit
  // over.
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
  const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                        std::array<std::uint8_t, 4> c) {
    // fill clips to the image, so blobs and lines reaching past the right or bottom edge are cut
    // instead of written out of range.
    for (std::uint32_t y = y0; y < std::min(y1, h); ++y) {
      for (std::uint32_t x = x0; x < std::min(x1, w); ++x) {
        std::copy(c.begin(), c.end(), rgba.begin() + (std::size_t{y} * w + x) * 4);
      }
    }
  };
  // One of three choices: near-white, near-black, or a random opaque colour.
  const auto colour = [&]() -> std::array<std::uint8_t, 4> {
    switch (pick(3)) {
    case 0:
      return {250, 250, 245, 255}; // light enough to keep its white
    case 1:
      return {20, 20, 30, 255};
    default:
      return {static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256)),
              static_cast<std::uint8_t>(pick(256)), 255};
    }
  };
  for (int blob = 0; blob < 12; ++blob) {
    const std::uint32_t x0 = pick(w);
    const std::uint32_t y0 = pick(h);
    fill(x0, y0, x0 + 2 + pick(w / 2), y0 + 2 + pick(h / 2), colour());
  }
  // Opaque lines of one or two pixels over transparency: thin white.
  for (int line = 0; line < 8; ++line) {
    const std::uint32_t thick = 1 + pick(2);
    // Even lines are transparent cuts through the blobs and odd lines are opaque colour, each 1 or
    // 2 pixels thick, running across or down the whole image.
    const std::array<std::uint8_t, 4> c =
        line % 2 == 0 ? std::array<std::uint8_t, 4>{0, 0, 0, 0} : colour();
    if (pick(2) == 0) {
      const std::uint32_t y0 = pick(h);
      fill(0, y0, w, y0 + thick, c);
    } else {
      const std::uint32_t x0 = pick(w);
      fill(x0, 0, x0 + thick, h, c);
    }
  }
  // PNG stores pixels per metre: at 300 dpi, 300 / 0.0254 = 11811.02, and adding 0.5 before
  // truncating rounds it to 11811.
  const auto ppm = static_cast<std::uint32_t>(dpi / 0.0254F + 0.5F);
  write_png(path, w, h, rgba, {.color = PngColor::Rgba, .ppm_x = ppm, .ppm_y = ppm});
}

RipSettings linear_curves(float cyan, float magenta, float yellow, float black, float white) {
  RipSettings settings;
  const std::array<float, 5> limits{cyan, magenta, yellow, black, white};
  for (std::size_t c = 0; c < 5; ++c) {
    // The five limits go to the channels in C, M, Y, K, white order; each curve's other two fields
    // are 1.0 and empty.
    settings.channels[c] = ChannelCurve{limits[c], 1.0F, {}};
  }
  return settings;
}

JobSettings job_for(PrintHead head, const std::string &mode_id) {
  JobSettings job;
  job.print_head = head;
  const PrintMode *mode = find_print_mode(head, mode_id);
  // An unknown mode id throws instead of leaving a default mode, so a mistyped id fails the test
  // at once.
  if (mode == nullptr) {
    throw std::invalid_argument("no print mode " + mode_id);
  }
  job.print_mode = *mode;
  job.output_channel_map = default_output_channel_map(head);
  return job;
}

int DeviceFile::level(std::uint32_t slot, std::uint32_t x, std::uint32_t y) const {
  // Row cycles run from the bottom row of the sheet to the top one.
  const std::size_t cycle = std::size_t{slots} * stride;
  // Each device row holds slots runs of stride bytes, and rows are stored bottom first. For
  // example, with slots 2, stride 10 and height 4, dot 5 of slot 1 on row 0 is at 48 + 3 x 20 + 10
  // + 1 = 119.
  const std::size_t at =
      48 + std::size_t{height - 1 - y} * cycle + std::size_t{slot} * stride + x / 4;
  // Four 2-bit dots per byte, the first in the top bits: dot 5 has x % 4 = 1 and shifts right by
  // 4. bytes.at throws std::out_of_range for a position past the body.
  return (bytes.at(at) >> (6 - 2 * (x % 4))) & 3;
}

double DeviceFile::mean_level(std::uint32_t slot, std::uint32_t x0, std::uint32_t x1,
                              std::uint32_t y0, std::uint32_t y1) const {
  double sum = 0.0;
  std::uint64_t n = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      sum += level(slot, x, y);
      ++n;
    }
  }
  // An empty rectangle gives 0 instead of dividing by zero.
  return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

std::uint64_t DeviceFile::dots(std::uint32_t slot) const {
  std::uint64_t n = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Any nonzero level counts as one dot, whatever the drop size.
      n += level(slot, x, y) != 0 ? 1 : 0;
    }
  }
  return n;
}

std::string file_bytes(const std::string &path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A missing or unreadable file gives an empty string, which read_device_file then rejects as
  // shorter than its header.
  if (ec) {
    return {};
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

DeviceFile read_device_file(const std::string &path) {
  const std::string raw = file_bytes(path);
  DeviceFile f;
  f.bytes.assign(raw.begin(), raw.end());
  // The header is twelve 32-bit words, 48 bytes, and must be present before any field can be read.
  if (f.bytes.size() < 48) {
    throw std::runtime_error("device file shorter than its header: " + path);
  }
  for (std::size_t i = 0; i < 12; ++i) {
    const std::uint8_t *p = f.bytes.data() + 4 * i;
    // Each word is assembled byte by byte as little-endian, so the result does not depend on the
    // host's byte order.
    f.header[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                  static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  // Header words 3, 4, 5 and 7 give stride, height, width and slot count; all twelve stay in
  // header for tests to inspect.
  f.stride = f.header[3];
  f.height = f.header[4];
  f.width = f.header[5];
  f.slots = f.header[7];
  // The body is height row cycles of slots x stride bytes, summed in 64 bits so a corrupt header
  // cannot wrap the product; a file shorter or longer than that throws.
  const std::uint64_t expected = 48 + std::uint64_t{f.height} * f.slots * f.stride;
  if (f.bytes.size() != expected) {
    throw std::runtime_error("device file size differs from its header: " + path);
  }
  return f;
}

std::size_t temporary_files_in(const std::string &folder) {
  std::size_t n = 0;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    // Counts every entry whose name holds the marker anywhere, whatever its type; the iterator
    // throws if the folder does not exist.
    if (entry.path().filename().string().find(".pelmo_tmp_") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

} // namespace pelmo::test
