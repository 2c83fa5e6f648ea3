/*
 * Produces repeatable PNG workloads for the autotune. Two fixed tables give each image's name,
 * size, resolution, seed and dense flag, and synthetic_workload_images picks a set by workload
 * name. render_synthetic_image computes RGBA pixels from the spec alone, and write_synthetic_png
 * encodes them and writes the file atomically. generate_synthetic_workload runs each image of the
 * dialog's set through those two steps. Between images it logs and pumps the dialog, and it stops
 * at a close request or at the first failure.
 */
#include "gui/dialogs/performance/synthetic_workload.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "foundation/durable_file.h"
#include "gui/dialogs/performance/autotune_dialog.h"
#include "platform/codec_png_writer.h"

namespace pelmo {

namespace {

// A function-local static, so the table is built on first use and then handed out by reference;
// seeds 1 to 13 make every image differ even where sizes repeat.
const std::vector<SyntheticImageSpec> &small_images() {
  static const std::vector<SyntheticImageSpec> kSmall = {
      {"small_alpha_edges_01.png", 840, 1180, 300.0, 1, false},
      {"small_alpha_edges_02.png", 960, 1320, 300.0, 2, false},
      {"small_dense_cmyk_03.png", 1180, 840, 300.0, 3, true},
      {"small_soft_white_04.png", 1020, 1020, 300.0, 4, false},
      {"small_thin_lines_05.png", 720, 1260, 300.0, 5, false},
      {"small_dense_cmyk_06.png", 1260, 900, 300.0, 6, true},
      {"small_alpha_edges_07.png", 900, 1200, 300.0, 7, false},
      {"small_soft_white_08.png", 1080, 780, 300.0, 8, false},
      {"small_thin_lines_09.png", 780, 1080, 300.0, 9, false},
      {"small_dense_cmyk_10.png", 1320, 960, 300.0, 10, true},
      {"small_alpha_edges_11.png", 900, 1350, 300.0, 11, false},
      {"small_dense_cmyk_12.png", 1440, 840, 300.0, 12, true},
      {"small_soft_white_13.png", 840, 1440, 300.0, 13, false},
  };
  return kSmall;
}

// At 300 dpi the pixel sizes match the names: 6900 / 300 = 23 inches wide, and 5400, 9000 and
// 12000 give 18, 30 and 40 inches.
const std::vector<SyntheticImageSpec> &panels() {
  static const std::vector<SyntheticImageSpec> kPanels = {
      {"panel_23x18_dense.png", 6900, 5400, 300.0, 101, true},
      {"panel_23x30_alpha.png", 6900, 9000, 300.0, 102, false},
      {"panel_23x40_dense.png", 6900, 12000, 300.0, 103, true},
  };
  return kPanels;
}

// x >> 3 and y >> 3 make the result the same across each 8x8 pixel block, so noise shows as small
// squares; unsigned arithmetic wraps, so each step is defined and repeatable.
std::uint32_t block_noise(std::uint32_t seed, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t a = seed ^ 0x9E3779B9U;
  const std::uint32_t b = ((x >> 3) + (a << 6) + (a >> 2) + 0x7F4A7C15U) ^ a;
  const std::uint32_t c = ((b << 6) + (y >> 3) + (b >> 2) + 0x94D049BBU) ^ b;
  const std::uint32_t d = (c ^ (c >> 16)) * 0x7FEB352DU;
  const std::uint32_t f = (d ^ (d >> 15)) * 0x846CA68BU;
  return f ^ (f >> 16);
}

// Channels are worked in 64-bit and can leave 0..255 (blue grows with the seed), so they are
// clamped before narrowing rather than wrapped.
std::uint8_t clamp_byte(std::int64_t value) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}

} // namespace

// Any name other than the two listed, including the state's default "synthetic_mix", gives the
// mix: the first 10 small images plus the first panel, 11 in all.
std::vector<SyntheticImageSpec> synthetic_workload_images(const std::string &workload) {
  if (workload == "synthetic_small") {
    return small_images();
  }
  if (workload == "synthetic_large") {
    return panels();
  }
  // Needs at least 10 entries in the small table, which has 13.
  std::vector<SyntheticImageSpec> mix(small_images().begin(), small_images().begin() + 10);
  mix.push_back(panels().front());
  return mix;
}

// An ellipse centred on the image is used, with e scaled so that 1024 lies on its edge. For w =
// 840, rx = 390 and cx = 420, so x = 30 at the centre row gives e = 1024.
void render_synthetic_image(const SyntheticImageSpec &shape, std::vector<std::uint8_t> &pixels) {
  const std::uint32_t w = shape.width;
  const std::uint32_t h = shape.height;
  const std::uint32_t s = shape.seed;
  // The size is computed in size_t so that w * h * 4 does not wrap in 32-bit arithmetic; every
  // byte starts at 0 before the loop overwrites it.
  pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
  // The floor of 1 keeps the divisions below defined for tiny images; w = 1 would give 0
  // otherwise.
  const std::int64_t rx = std::max<std::int64_t>(static_cast<std::int64_t>(w / 2.15), 1);
  const std::int64_t ry = std::max<std::int64_t>(static_cast<std::int64_t>(h / 2.25), 1);
  const std::int64_t cx = w / 2;
  const std::int64_t cy = h / 2;
  // The divisors of the three gradients: red runs from 0 at x = 0 to 255 at x = w - 1, and the
  // floor of 1 covers one-pixel sizes.
  const std::int64_t r_span = std::max<std::int64_t>(static_cast<std::int64_t>(w) - 1, 1);
  const std::int64_t g_span = std::max<std::int64_t>(static_cast<std::int64_t>(h) - 1, 1);
  const std::int64_t b_span = std::max<std::int64_t>(static_cast<std::int64_t>(w) + h - 2, 1);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t *row = pixels.data() + static_cast<std::size_t>(y) * w * 4;
    const std::int64_t dy = static_cast<std::int64_t>(y) - cy;
    // The row's share of e does not depend on x, so it is computed once per row.
    const std::int64_t ey = dy * dy * 1024 / (ry * ry);
    // Two rows out of every 89, shifted by the seed, are dark lines across the whole width.
    const bool row_line = (s * 23 + y) % 89 < 2;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t noise = block_noise(s, x, y);
      const std::int64_t dx = static_cast<std::int64_t>(x) - cx;
      const auto e = static_cast<std::int32_t>(dx * dx * 1024 / (rx * rx) + ey);
      // band marks one cell in five of a 37 by 53 pixel grid, and line marks two columns in every
      // 97.
      const bool band = (x / 37 + y / 53 + s) % 5 == 0;
      const bool line = (s * 17 + x) % 97 < 2 || row_line;
      std::int64_t a = 0;
      // Dense images are mostly opaque. Lines get 210, and cells 171 wide and 113 tall where the
      // sum hits a multiple of 11 drop to 120.
      if (shape.dense) {
        a = (y / 113 + s + x / 171) % 11 == 0 ? 120 : line ? 210 : 255;
      } else {
        // The order matters here. Inside the ellipse alpha is 230, a band lifts it to 190 or more
        // and a line makes it 255. One noise block in 64 then forces 140. The rim only raises
        // alpha: at e = 1024 it is at least 160, and 79 away it is at least 81.
        a = e < 1024 ? 230 : 0;
        if (band) {
          a = std::max<std::int64_t>(a, 190);
        }
        if (line) {
          a = 255;
        }
        if (noise % 64 == 0) {
          a = 140;
        }
        const std::int64_t rim = std::abs(static_cast<std::int64_t>(e) - 1024);
        if (rim < 80) {
          a = std::max<std::int64_t>(a, 160 - rim);
        }
      }
      // Base colours are red across, green down and blue diagonal. The seed offset can push blue
      // past 255, which clamp_byte cuts back.
      std::int64_t r = 255 * static_cast<std::int64_t>(x) / r_span;
      std::int64_t g = 255 * static_cast<std::int64_t>(y) / g_span;
      const std::uint32_t b_sum = s * 41 + x + y;
      std::int64_t b = 255 * static_cast<std::int64_t>(b_sum) / b_span;
      // A 64-pixel checkerboard, phased by the seed's lowest bit, lightens red and blue and adds
      // noise to green.
      if ((((x >> 6) ^ (y >> 6) ^ s) & 1U) != 0) {
        r = 255 - r / 2;
        g = g / 2 + noise % 64;
        b = 255 - b / 3;
      }
      if (band) {
        r = 255;
        g = (noise >> 8) % 128;
      }
      // Lines are applied after bands, so a line crossing a band stays dark.
      if (line) {
        r = 20;
        g = 20 + (noise >> 12) % 64;
        b = 20;
      }
      // Applied last, so these near-white patches on a 210 by 180 grid override every earlier
      // colour and keep alpha at least 235.
      if ((x / 210 + s) % 7 == 0 && (y / 180 + s) % 5 == 0) {
        r = g = b = 245;
        a = std::max<std::int64_t>(a, 235);
      }
      // Bytes go in R, G, B, A order, matching the Rgba8 layout given to the encoder.
      std::uint8_t *px = row + static_cast<std::size_t>(x) * 4;
      px[0] = clamp_byte(r);
      px[1] = clamp_byte(g);
      px[2] = clamp_byte(b);
      px[3] = clamp_byte(a);
    }
  }
}

// The error is cleared first, so success leaves it empty. An encoder exception becomes false with
// its message, and write_file_atomic fills the error for write failures.
bool write_synthetic_png(const std::string &path, const SyntheticImageSpec &shape,
                         const std::vector<std::uint8_t> &pixels, std::string *error) {
  if (error != nullptr) {
    error->clear();
  }
  std::vector<std::uint8_t> png;
  try {
    png = encode_png(pixels, shape.width, shape.height, PngPixelLayout::Rgba8, shape.dpi);
  } catch (const std::exception &failure) {
    if (error != nullptr) {
      *error = failure.what();
    }
    return false;
  }
  const std::string_view bytes(reinterpret_cast<const char *>(png.data()), png.size());
  return write_file_atomic(path, bytes, error);
}

// Reads the workload from the dialog's state and works through its images in table order, leaving
// files already written in place when it stops early.
bool generate_synthetic_workload(AutotuneDialog &dialog, const std::string &folder) {
  RipPerformanceDialogState &state = dialog.state();
  const UiLanguage language = state.language();
  const std::vector<SyntheticImageSpec> specs = synthetic_workload_images(state.workload);
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // not an error.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    show_status(dialog,
                pick_text(language, "Cannot create synthetic workload folder.",
                          "Не удалось создать папку для тестовых файлов."),
                true);
    return false;
  }
  append_log(dialog, pick_text(language, "Generating repeatable synthetic PNG workload...",
                               "Генерируем повторяемый тестовый набор PNG..."));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const SyntheticImageSpec &shape = specs[i];
    const std::string file = (std::filesystem::path(folder) / shape.name).string();
    append_log(dialog, "source " + std::to_string(i + 1) + "/" + std::to_string(specs.size()) +
                           ": " + shape.name + " " + std::to_string(shape.width) + "x" +
                           std::to_string(shape.height) + " @300dpi");
    // Pumping before the long render lets the window repaint and lets a close request arrive
    // before the next image starts.
    dialog.pump();
    // A large set takes minutes: a close of the program must not wait for it.
    if (dialog.close_requested()) {
      return false;
    }
    std::string error;
    bool written = false;
    {
      std::vector<std::uint8_t> pixels;
      render_synthetic_image(shape, pixels);
      written = write_synthetic_png(file, shape, pixels, &error);
    }
    // The first failed write ends the run; its text goes both to the status, as an error, and to
    // the log.
    if (!written) {
      const std::string text =
          pick_text(language,
                    "Synthetic PNG generation failed: ", "Ошибка генерации тестового PNG: ") +
          error;
      show_status(dialog, text, true);
      append_log(dialog, text);
      return false;
    }
  }
  append_log(dialog, pick_text(language, "Synthetic workload is ready.", "Тестовый набор готов."));
  return true;
}

} // namespace pelmo
