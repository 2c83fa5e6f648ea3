/*
 * Settles, for both sheet RIP paths, the print mode, the white-choke settings and the canvas
 * geometry before any composing. The sheet's placements are first moved onto the roll by margins
 * and alignment, then shifted by the choke pad, and every size is checked; the pixel helpers then
 * turn the canvas inches into source and device counts. Streaming sizes its strips from the halo
 * and a device-dot budget, while the full-buffer path is first gated by a memory estimate against
 * a 2 GiB cap. The coverage and light-mask builders turn composed CMYK planes into per-pixel choke
 * inputs, splitting fixed-size blocks among row workers so the output does not depend on the
 * thread count.
 */
#include "jobs/sheet_rip_setup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "engine/device_choke.h"
#include "engine/row_parallel.h"
#include "engine/white_choke.h"
#include "foundation/checks.h"
#include "foundation/logger.h"
#include "settings/job_settings.h"

namespace pelmo {

namespace {

// Largest uint32 value as a double, used to bound results before they are cast.
constexpr double kU32Max = 4294967295.0;

// Rejects NaN, infinities and negatives; zero passes.
void check_dimension(double value, const char *what) {
  if (!std::isfinite(value) || value < 0.0) {
    throw std::runtime_error(std::string("StreamRip: invalid ") + what + " dimension");
  }
}

void check_coordinate(double value, const char *what) {
  if (!std::isfinite(value)) {
    throw std::runtime_error(std::string("StreamRip: invalid ") + what + " coordinate");
  }
}

// Content placed on the roll: widths and heights of the placed area.
struct Placed {
  float width = 0.0F;
  float height = 0.0F;
};

// Without a positive roll width, returns the content's right and bottom edges and moves nothing.
// Otherwise shifts every item so that the content's left edge lands at x0 and its top at the top
// margin, and grows canvas_height by the same vertical shift.
Placed apply_sheet_placement(std::vector<NestingLayout::Placement> &items, float &canvas_height,
                             const StreamRipOptions &options) {
  Placed placed;
  if (items.empty()) {
    return placed;
  }
  float min_x = std::numeric_limits<float>::max();
  float min_y = std::numeric_limits<float>::max();
  float max_right = 0.0F;
  float max_bottom = 0.0F;
  for (const auto &p : items) {
    min_x = std::min(min_x, p.x_in);
    min_y = std::min(min_y, p.y_in);
    // Negative widths and heights count as zero when extending the box.
    max_right = std::max(max_right, p.x_in + std::max(p.width_in, 0.0F));
    max_bottom = std::max(max_bottom, p.y_in + std::max(p.height_in, 0.0F));
  }
  // A box that is not ordered yields zero sizes and leaves the items and the canvas height
  // untouched.
  if (max_right < min_x || max_bottom < min_y) {
    return placed;
  }
  const float roll = options.configured_sheet_width_in;
  // Written as a negation so that NaN also takes this branch.
  if (!(roll > 0.0F)) {
    placed.width = max_right;
    placed.height = max_bottom;
    return placed;
  }
  const JobSettings &job = options.job;
  const float left = std::max(job.sheet_margin_left_in, 0.0F);
  const float right = std::max(job.sheet_margin_right_in, 0.0F);
  const float top = std::max(job.sheet_margin_top_in, 0.0F);
  const float bottom = std::max(job.sheet_margin_bottom_in, 0.0F);
  const float content = std::max(max_right - min_x, 0.0F);
  const float printable = std::max(roll - left - right, 0.0F);
  float x0 = left;
  // The 0.0001 in tolerance lets content that fills the printable width up to float rounding still
  // be aligned; wider content stays at the left margin.
  if (printable + 0.0001F >= content) {
    // Alignment is named from the printed side of the film, mirrored against the device grid.
    switch (job.sheet_placement_mode) {
    case SheetPlacementMode::AlignLeft:
      // Example: roll 20, left margin 1, content 10 gives x0 = 9, putting the content's right edge
      // at 19 = roll minus left margin on the device grid.
      x0 = roll - left - content;
      break;
    case SheetPlacementMode::AlignCenter:
      // Example: roll 20, margins 1 and 1, content 10 gives printable 18 and x0 = 1 + 4 = 5.
      x0 = right + (printable - content) * 0.5F;
      break;
    case SheetPlacementMode::AlignRight:
      x0 = right;
      break;
    default:
      // Any other mode starts at the left margin, the same as content that does not fit.
      x0 = left;
      break;
    }
  }
  const float dx = x0 - min_x;
  const float dy = top - min_y;
  for (auto &p : items) {
    p.x_in += dx;
    p.y_in += dy;
  }
  placed.width = max_right + dx;
  placed.height = max_bottom + dy;
  // Example: used length 30, top margin 0.5, min_y 0 (so dy = 0.5), max_bottom 28 and bottom
  // margin 1 give max(29.5, 30.5) = 30.5.
  canvas_height = std::max(max_bottom + dy + bottom, canvas_height + dy);
  return placed;
}

// Lightness of a composed CMYK pixel, from its luminance; computed in float as written.
float light_luminance(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t kb) {
  // 1/255 as a float.
  constexpr float k255 = 0.003921569F;
  // Uses the Rec. 709 luminance weights, with red taken from cyan, green from magenta and blue
  // from yellow, each scaled by the black factor: all zero gives 1.0, and K 255 gives 0.
  const float k = 1.0F - static_cast<float>(kb) * k255;
  float lum = (1.0F - static_cast<float>(m) * k255) * k * 0.7152F;
  lum += (1.0F - static_cast<float>(c) * k255) * k * 0.2126F;
  lum += (1.0F - static_cast<float>(y) * k255) * k * 0.0722F;
  return lum;
}

bool lightness_reaches(float lum, float threshold) {
  // CIE L* from relative luminance, with the linear branch below 0.008856 (0.13793103 is 16/116),
  // clamped to 0..100; e.g. luminance 0.18 has a cube root of about 0.5646 and so L of about 49.5.
  const float f = lum > 0.008856F ? std::cbrt(lum) : lum * 7.787F + 0.13793103F;
  const float l = std::clamp(f * 116.0F - 16.0F, 0.0F, 100.0F);
  return l >= threshold;
}

// Lightness rises with luminance, so a threshold is one luminance cut. Luminances below `below`
// fail and from `above` on pass; the band between them, far wider than any rounding of the cube
// root, is decided by the formula itself.
struct LightnessCut {
  float threshold = 0.0F;
  float below = 0.0F;
  float above = 0.0F;
};

// Orders floats as integers (negative ones mirrored), so that a bisection walks every float.
std::int64_t float_key(float v) {
  const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(v));
  return bits >= 0x80000000LL ? 0x80000000LL - bits : bits;
}

// Inverse of float_key: negative keys get the sign bit back, and key 0 gives +0.0.
float key_float(std::int64_t key) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(key < 0 ? 0x80000000LL - key : key));
}

LightnessCut lightness_cut(float threshold) {
  LightnessCut cut;
  cut.threshold = std::clamp(threshold, 0.0F, 100.0F);
  // Luminance lies in about [-1e-7, 1] for byte planes; search a wider range.
  std::int64_t lo = float_key(-1.0F);
  std::int64_t hi = float_key(2.0F);
  // When even -1.0 passes (e.g. threshold 0), the cut sits at -1.0 and every byte luminance lies
  // above it, so every pixel passes.
  if (lightness_reaches(-1.0F, cut.threshold)) {
    hi = lo;
  } else if (!lightness_reaches(2.0F, cut.threshold)) {
    lo = hi;
  } else {
    // Ends with hi being the smallest float in the range that passes; the key span is under 2^31,
    // so at most 31 halvings are needed.
    while (hi - lo > 1) { // lo fails, hi passes
      const std::int64_t mid = lo + (hi - lo) / 2;
      (lightness_reaches(key_float(mid), cut.threshold) ? hi : lo) = mid;
    }
  }
  const float edge = key_float(hi);
  // Example: threshold 50 puts the edge near luminance 0.18419, so the margin is about
  // 0.18419/4096 + 1e-6, roughly 4.6e-5.
  const float margin = std::abs(edge) * 0x1p-12F + 1e-6F;
  cut.below = edge - margin;
  cut.above = edge + margin;
  return cut;
}

// Whole blocks of a fixed size vectorise.
constexpr std::size_t kMaxBlock = 64;
// N is a compile-time constant, so the loop has a fixed trip count; __restrict requires `out` not
// to overlap any input.
template <std::size_t N>
void max_of_four(const std::uint8_t *__restrict a, const std::uint8_t *__restrict b,
                 const std::uint8_t *__restrict c, const std::uint8_t *__restrict d,
                 std::uint8_t *__restrict out) {
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = std::max(std::max(a[i], b[i]), std::max(c[i], d[i]));
  }
}

} // namespace

// Falls back to the head's default mode when the resolved one has a zero x, y or pass count.
// Legacy x and y override it only when the job names no mode and both are non-zero, and the legacy
// pass count applies only when it is non-zero, e.g. a label of "600x1200 4PASS". An unnamed mode
// borrows the id and label of the first i3200 entry matching all three numbers; legacy modes
// already carry an id and skip this lookup.
PrintMode resolve_rip_print_mode(const StreamRipOptions &options) {
  const JobSettings &job = options.job;
  PrintMode mode = resolve_print_mode(job.print_head, job.print_mode);
  if (mode.x_dpi == 0 || mode.y_dpi == 0 || mode.passes == 0) {
    mode = default_print_mode_for_head(job.print_head);
  }
  if (job.print_mode.id.empty() && options.legacy_x_dpi != 0 && options.legacy_y_dpi != 0) {
    mode.x_dpi = options.legacy_x_dpi;
    mode.y_dpi = options.legacy_y_dpi;
    if (options.legacy_passes != 0) {
      mode.passes = options.legacy_passes;
    }
    mode.id = "legacy_explicit_xy";
    mode.label = std::to_string(mode.x_dpi) + "x" + std::to_string(mode.y_dpi) + " " +
                 std::to_string(mode.passes) + "PASS";
  }
  if (mode.id.empty()) {
    for (const PrintMode &entry : i3200_print_modes()) {
      if (entry.x_dpi == mode.x_dpi && entry.y_dpi == mode.y_dpi && entry.passes == mode.passes) {
        mode.id = entry.id;
        mode.label = entry.label;
        break;
      }
    }
  }
  // Every mode returned is set to 2 bits a dot.
  mode.dot_bits = 2;
  return mode;
}

RipChokeSetup derive_rip_choke_setup(const StreamRipOptions &options) {
  const JobSettings &job = options.job;
  RipChokeSetup s;
  s.enabled = job.white_choke_enabled;
  s.amount_px_at_300dpi = job.white_choke_amount_px_at_300dpi;
  // An adaptive job supplies the minimum width, light protection and threshold; otherwise the
  // options do, and their minimum width is capped at 1000 before clamping. Either source can make
  // the choke adaptive, but light protection holds only when it is adaptive.
  const bool job_adaptive = job.white_choke_algorithm == WhiteChokeAlgorithm::adaptive;
  s.adaptive = job_adaptive || options.adaptive_choke;
  s.min_width_dots = static_cast<std::uint32_t>(
      clamp_min_width_dots(job_adaptive ? job.white_choke_adaptive_min_width_dots
                                        : static_cast<std::int32_t>(std::min<std::uint32_t>(
                                              options.adaptive_min_width_dots, 1000))));
  s.protect_light = s.adaptive && (job_adaptive ? job.white_choke_adaptive_protect_light_enabled
                                                : options.protect_light);
  s.lightness_threshold = clamp_lightness_threshold(
      job_adaptive ? job.white_choke_adaptive_lightness_threshold : options.lightness_threshold);
  s.radius_px = choke_radius_px(options.source_dpi, s.amount_px_at_300dpi);
  s.device_active = s.enabled && s.amount_px_at_300dpi > 0.0F;
  return s;
}

SheetCanvas build_sheet_canvas(const SheetLayout &sheet, const StreamRipOptions &options) {
  SheetCanvas canvas;
  canvas.placements = sheet.placements;
  // The canvas height starts from the nest's used length and grows by the placement's vertical
  // shift.
  float canvas_height = sheet.used_length_in;
  const Placed placed = apply_sheet_placement(canvas.placements, canvas_height, options);

  const JobSettings &job = options.job;
  float pad = 0.0F;
  if (job.white_choke_enabled && job.white_choke_amount_px_at_300dpi > 0.0F &&
      options.source_dpi != 0) {
    const std::uint32_t steps = choke_radius_steps(
        choke_radius_px(options.source_dpi, job.white_choke_amount_px_at_300dpi));
    if (steps != 0) {
      // Example: 3 radius steps at 300 dpi give a pad of 0.01 in, shifting every item right and
      // down and adding twice that to the height.
      pad = static_cast<float>(steps) / static_cast<float>(options.source_dpi);
      if (pad > 0.0F) {
        for (auto &p : canvas.placements) {
          p.x_in += pad;
          p.y_in += pad;
        }
        canvas_height = std::max(canvas_height + 2.0F * pad, 0.0F);
        Logger::instance().log(LogLevel::Info, "StreamRip: white choke canvas pad applied: ", pad,
                               " in");
      } else {
        pad = 0.0F;
      }
    }
  }
  canvas.pad_in = pad;

  const float roll = options.configured_sheet_width_in;
  // Checked only after placement and padding, so these are the final values; a zero roll width
  // passes.
  check_dimension(canvas_height, "sheet height");
  check_dimension(roll, "configured sheet width");
  check_dimension(placed.width, "placed sheet width");
  check_dimension(placed.height, "placed sheet height");
  float width = placed.width;
  float height = placed.height;
  // Items shifted by the pad reach beyond the placed box, so each item's far edge extends the
  // width and height.
  for (const auto &p : canvas.placements) {
    check_coordinate(p.x_in, "item x");
    check_coordinate(p.y_in, "item y");
    check_dimension(p.width_in, "item width");
    check_dimension(p.height_in, "item height");
    width = std::max(width, p.x_in + std::max(p.width_in, 0.0F));
    height = std::max(height, p.y_in + std::max(p.height_in, 0.0F));
  }
  // Content with no positive width makes an empty canvas: width and height stay 0, while the
  // placements are still kept.
  if (!(width > 0.0F)) {
    canvas.empty = true;
    return canvas;
  }
  // Items were shifted by the pad, so adding it once more gives the same pad after the far edges
  // as before the near ones.
  if (pad > 0.0F) {
    width += pad;
    height += pad;
  }
  canvas_height = std::max(height, canvas_height);
  if (roll > 0.0F) {
    // The device grid spans at least the roll plus the pad on both sides.
    width = std::max(width, roll + 2.0F * pad);
  }
  canvas.width_in = width;
  canvas.height_in = canvas_height;
  return canvas;
}

std::uint32_t sheet_source_pixels(double inches, std::uint32_t dpi, const char *what) {
  check_dimension(inches, what);
  // Example: 10 in at 300 dpi gives ceil(2999.9999) = 3000; the 0.0001 stops a product like
  // 3000.00001 from rounding up to 3001. Zero inches gives ceil(-0.0001), which is -0, and so
  // returns 0.
  const double p = std::ceil(static_cast<double>(dpi) * inches - 0.0001);
  if (!std::isfinite(p) || p > kU32Max) {
    throw std::runtime_error(std::string("StreamRip: ") + what +
                             " source pixels exceed uint32 limit");
  }
  return p > 0.0 ? static_cast<std::uint32_t>(p) : 0;
}

std::uint32_t sheet_device_pixels(std::uint32_t source_px, std::uint32_t device_dpi,
                                  std::uint32_t source_dpi, const char *what) {
  // Example: 3000 source pixels at 300 dpi and a 1200 dpi device give 12000. A zero source_dpi
  // makes v infinite or NaN and throws; a zero source count still returns 1.
  const double v = std::round(static_cast<double>(device_dpi) * static_cast<double>(source_px) /
                              static_cast<double>(source_dpi));
  if (!std::isfinite(v) || v > kU32Max) {
    throw std::runtime_error(std::string("StreamRip: ") + what +
                             " device pixels exceed uint32 limit");
  }
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}

std::uint32_t map_source_rows_to_device(std::uint32_t row, std::uint32_t total,
                                        std::uint32_t source_dpi, std::uint32_t device_y_dpi) {
  if (total == 0 || source_dpi == 0 || device_y_dpi == 0) {
    throw std::runtime_error("StreamRip: invalid source/device Y mapping");
  }
  // Goes through a float scale; e.g. 300 source against 1200 device dpi gives s = 0.25, so a total
  // of 3000 becomes 12000 rows and row 1500 maps to 6000.
  const float s = static_cast<float>(source_dpi) / static_cast<float>(device_y_dpi);
  if (!std::isfinite(s) || !(s > 0.0F)) {
    throw std::runtime_error("StreamRip: invalid source/device Y scale");
  }
  const auto t = static_cast<double>(static_cast<float>(total) / s);
  if (!std::isfinite(t) || t > kU32Max) {
    throw std::runtime_error("StreamRip: device height exceeds uint32 limit");
  }
  const auto dev_total = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(t)));
  const auto r = static_cast<double>(static_cast<float>(row) / s);
  if (!std::isfinite(r) || r > kU32Max) {
    throw std::runtime_error("StreamRip: device strip offset exceeds uint32 limit");
  }
  // Capped at the device height, so a row past the total maps to the last offset.
  return std::min(static_cast<std::uint32_t>(std::round(r)), dev_total);
}

std::uint32_t strip_halo_rows(std::uint32_t source_dpi, std::uint32_t device_x_dpi,
                              std::uint32_t device_y_dpi, bool both_resampling_hard,
                              const RipChokeSetup &choke) {
  // Without an active device choke, only resampling widens the halo.
  if (!(choke.device_active && choke.amount_px_at_300dpi > 0.0F)) {
    return strip_halo_source_rows(source_dpi, device_y_dpi, both_resampling_hard, nullptr);
  }
  // Passes the choke's reach so that the halo covers it on the device grid.
  DeviceChokeSettings s;
  s.src_dpi = source_dpi;
  s.x_dpi = device_x_dpi;
  s.y_dpi = device_y_dpi;
  s.amount_px_at_300dpi = choke.amount_px_at_300dpi;
  s.rip_algorithm = choke.adaptive ? RipAlgorithm::adaptive : RipAlgorithm::production;
  s.min_width_dots = choke.min_width_dots;
  s.protect_light = choke.protect_light;
  return strip_halo_source_rows(source_dpi, device_y_dpi, both_resampling_hard, &s);
}

std::uint32_t streaming_strip_rows(std::uint32_t requested, std::uint32_t dev_w,
                                   std::uint32_t source_dpi, std::uint32_t device_y_dpi,
                                   std::uint32_t halo) {
  // Zero inputs return the request unchanged.
  if (requested == 0 || dev_w == 0 || source_dpi == 0) {
    return requested;
  }
  // Rounds up, e.g. 720 device dpi against 300 source dpi counts 3 device rows per source row.
  const std::uint64_t dev_rows_per_row =
      (std::uint64_t{device_y_dpi} + source_dpi - 1) / source_dpi;
  const std::uint64_t dots_per_row = std::max<std::uint64_t>(1, dev_rows_per_row * dev_w);
  // The halo rows count too: a strip's choke context is built over them.
  const std::uint64_t fit = kStripDeviceDotBudget / dots_per_row;
  // When the halos alone exceed the budget, nothing is left for the strip itself and the floor
  // decides.
  const std::uint64_t own = fit > 2ULL * halo ? fit - 2ULL * halo : 0;
  const std::uint64_t floor = std::max<std::uint64_t>(32, 2ULL * halo);
  // Example: request 512, width 20000, 4 device rows per source row and a halo of 10 give fit 209,
  // own 189 and floor 32, so 189. The request caps the result, so a request under the floor comes
  // back as is.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(requested, std::max(own, floor)));
}

void build_ink_coverage(std::span<const std::vector<std::uint8_t>> planes, std::uint64_t pixels,
                        std::vector<std::uint8_t> &out, std::size_t threads) {
  // Sized and zeroed first, so a missing or short plane still yields pixels zero bytes.
  out.assign(static_cast<std::size_t>(pixels), 0);
  if (planes.size() < 4) {
    return;
  }
  for (std::size_t c = 0; c < 4; ++c) {
    if (planes[c].size() < pixels) {
      return;
    }
  }
  const std::uint8_t *c0 = planes[0].data();
  const std::uint8_t *c1 = planes[1].data();
  const std::uint8_t *c2 = planes[2].data();
  const std::uint8_t *c3 = planes[3].data();
  std::uint8_t *o = out.data();
  const std::size_t blocks = static_cast<std::size_t>(pixels) / kMaxBlock;
  // Workers receive block indices [first, end), which are scaled to pixel offsets; e.g. 200 pixels
  // give 3 blocks (192 pixels), and the 8 that remain run on the calling thread below.
  parallel_for_rows(blocks, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t at = first * kMaxBlock; at < end * kMaxBlock; at += kMaxBlock) {
      max_of_four<kMaxBlock>(c0 + at, c1 + at, c2 + at, c3 + at, o + at);
    }
  });
  for (std::size_t i = blocks * kMaxBlock; i < pixels; ++i) {
    max_of_four<1>(c0 + i, c1 + i, c2 + i, c3 + i, o + i);
  }
}

void build_light_mask(std::span<const std::vector<std::uint8_t>> planes, std::uint64_t pixels,
                      float threshold, std::vector<std::uint8_t> &out, std::size_t threads) {
  out.assign(static_cast<std::size_t>(pixels), 0);
  if (planes.size() < 4) {
    return;
  }
  for (std::size_t c = 0; c < 4; ++c) {
    if (planes[c].size() < pixels) {
      return;
    }
  }
  // A NaN threshold leaves the mask all zero.
  if (std::isnan(threshold)) {
    return;
  }
  // The bisection runs once per call, not once per pixel.
  const LightnessCut cut = lightness_cut(threshold);
  // Fixed blocks (the last one padded) so that the luminance loop vectorises.
  constexpr std::size_t kBlock = 256;
  // Rounded up: 600 pixels give 3 blocks, the last holding 88.
  const std::uint64_t blocks = (pixels + kBlock - 1) / kBlock;
  parallel_for_rows(static_cast<std::size_t>(blocks), threads, [&](std::size_t b, std::size_t e) {
    std::uint8_t pad[4][kBlock];
    float lum[kBlock];
    std::uint8_t mask[kBlock];
    for (std::uint64_t at = b * kBlock; at < e * kBlock; at += kBlock) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, pixels - at));
      const std::uint8_t *src[4];
      for (std::size_t c = 0; c < 4; ++c) {
        src[c] = planes[c].data() + at;
        if (n < kBlock) {
          // The last block is copied into zero-filled scratch so that the fixed-length loops never
          // read past the planes; its padded entries are never copied out.
          std::fill(std::copy_n(src[c], n, pad[c]), pad[c] + kBlock, 0);
          src[c] = pad[c];
        }
      }
      const std::uint8_t *__restrict cp = src[0];
      const std::uint8_t *__restrict mp = src[1];
      const std::uint8_t *__restrict yp = src[2];
      const std::uint8_t *__restrict kp = src[3];
      for (std::size_t i = 0; i < kBlock; ++i) {
        lum[i] = light_luminance(cp[i], mp[i], yp[i], kp[i]);
      }
      for (std::size_t i = 0; i < kBlock; ++i) {
        // Fast pass: at or above `above` always passes, and anything not yet set stays 0.
        mask[i] = lum[i] >= cut.above ? 255 : 0;
      }
      // Branch-free count of pixels in the uncertain band; when there are none, the exact check is
      // skipped.
      int near = 0;
      for (std::size_t i = 0; i < kBlock; ++i) {
        near += static_cast<int>(lum[i] >= cut.below) & static_cast<int>(lum[i] < cut.above);
      }
      if (near != 0) {
        // Only the real pixels of the block are rechecked with the exact formula.
        for (std::size_t i = 0; i < n; ++i) {
          if (lum[i] >= cut.below && lum[i] < cut.above) {
            mask[i] = lightness_reaches(lum[i], cut.threshold) ? 255 : 0;
          }
        }
      }
      std::copy_n(mask, n, out.data() + at);
    }
  });
}

std::uint64_t full_buffer_memory_estimate(const FullBufferEstimateInput &in) {
  // Every product and sum is checked for overflow and throws with its label.
  const auto mul = [](std::uint64_t a, std::uint64_t b, const char *label) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
      throw std::runtime_error(std::string("StreamRip: ") + label + " size overflow");
    }
    return r;
  };
  const auto add = [](std::uint64_t a, std::uint64_t b, const char *label) {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
      throw std::runtime_error(std::string("StreamRip: ") + label + " size overflow");
    }
    return r;
  };
  const std::uint64_t source_pixels = mul(in.sheet_w_px, in.sheet_h_px, "full-buffer source pixel");
  const std::uint64_t device_pixels = mul(in.dev_w, in.dev_h, "full-buffer device pixel");
  // Bytes per source pixel: 6, 7 with an active choke, 8 when light protection is added.
  const std::uint64_t planes = in.choke_active ? (in.protect_light ? 8 : 7) : 6;
  const std::uint64_t source_bytes = mul(source_pixels, planes, "full-buffer source buffer");
  const std::uint64_t base = add(source_bytes, mul(device_pixels, 5, "full-buffer device dropmap"),
                                 "full-buffer memory estimate");
  // m is the number of per-channel contexts, k the number of horizontal density buffers; hard
  // resampling removes its buffer.
  const std::uint64_t m = in.parallel_channels ? 5 : 1;
  std::uint64_t k = 0;
  if (in.parallel_channels) {
    k = (in.color_hard ? 0 : 4) + (in.white_hard ? 0 : 1);
  } else {
    k = (in.color_hard && in.white_hard) ? 0 : 1;
  }
  std::uint64_t scratch = mul(mul(in.sheet_h_px, in.dev_w, "full-buffer horizontal density"), k,
                              "full-buffer horizontal density contexts");
  if (in.choke_active) {
    scratch = add(scratch, mul(device_pixels, m, "full-buffer density-device contexts"),
                  "full-buffer scratch estimate");
  }
  scratch = add(scratch, mul(in.dev_w, m, "full-buffer density-row contexts"),
                "full-buffer scratch estimate");
  // Scratch counts in 4-byte units. Example: 1000x1000 source, 2000x2000 device, active choke
  // without protection, parallel channels and nothing hard give base 27,000,000 plus 4 x
  // 30,010,000, for 147,040,000 bytes in total.
  return add(base, mul(scratch, 4, "full-buffer scratch byte"), "full-buffer memory estimate");
}

void check_full_buffer_memory(const FullBufferEstimateInput &in) {
  const std::uint64_t estimate = full_buffer_memory_estimate(in);
  // An estimate equal to the cap still passes.
  if (estimate > kFullBufferMemoryCap) {
    const auto mib = [](std::uint64_t bytes) {
      std::ostringstream s;
      s << static_cast<double>(bytes) / 1048576.0 << " MiB";
      return s.str();
    };
    throw std::runtime_error("StreamRip full-buffer memory cap exceeded: estimate " +
                             mib(estimate) + " > cap " + mib(kFullBufferMemoryCap));
  }
}

} // namespace pelmo
