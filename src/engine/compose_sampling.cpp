/*
 * Maps each destination pixel to the source pixels it reads, for bilinear taps or box spans, and
 * converts between sRGB bytes and linear light. Decoding uses a 256-entry table built on first
 * use. Encoding either applies the transfer formula directly or searches a table of byte
 * thresholds. Those thresholds are bisected from the formula itself, so the table search in
 * blend_linear_light returns the same bytes as encode_srgb_byte.
 */
#include "engine/compose_sampling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace pelmo {

BilinearTap bilinear_tap(std::uint32_t i, std::uint32_t D, std::uint32_t S) {
  BilinearTap tap;
  // With one source pixel, both taps are 0 and the weight is 0.
  if (S == 0 || D == 0 || S == 1) {
    return tap;
  }
  // Pixel centres are aligned: with D = 4, S = 2 and i = 1, p = 0.5 * 1.5 - 0.5 = 0.25, giving i0
  // = 0, i1 = 1 and f = 0.25.
  double p = static_cast<double>(S) / static_cast<double>(D) * (static_cast<double>(i) + 0.5) - 0.5;
  p = std::clamp(p, 0.0, static_cast<double>(S - 1));
  const double base = std::floor(p);
  tap.i0 = static_cast<std::uint32_t>(base);
  tap.i1 = std::min(S - 1, tap.i0 + 1);
  tap.f = static_cast<float>(p - base);
  return tap;
}

BoxSpan box_span(std::uint32_t i, std::uint32_t D, std::uint32_t S) {
  if (S == 0 || D == 0) {
    return {};
  }
  if (S == 1) {
    return {0, 1};
  }
  const std::uint64_t s = S;
  const std::uint64_t lo = static_cast<std::uint64_t>(i) * s / D;
  // For D = 3, S = 4 and i = 1: lo = 1 and hi_ceil = 10 / 3 = 3, so the span is [1, 3). When
  // upscaling, lo + 1 keeps the span at one pixel or more.
  const std::uint64_t hi_ceil = ((static_cast<std::uint64_t>(i) + 1) * s + D - 1) / D;
  const std::uint64_t hi = std::min<std::uint64_t>(std::max(hi_ceil, lo + 1), s);
  return {static_cast<std::uint32_t>(std::min<std::uint64_t>(lo, s - 1)),
          static_cast<std::uint32_t>(hi)};
}

const float *srgb_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) {
      const double c = v / 255.0;
      t[static_cast<std::size_t>(v)] =
          static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table.data();
}

namespace {

// Linear light back to an sRGB byte, by the formula.
std::uint8_t encode_srgb_byte(float t) {
  t = std::clamp(t, 0.0F, 1.0F);
  const float s = t <= 0.0031308F ? t * 12.92F : 1.055F * std::pow(t, 1.0F / 2.4F) - 0.055F;
  const float v = s * 255.0F + 0.5F;
  // A NaN fails this test as well, so it encodes to 0.
  if (!(v > 0.0F)) {
    return 0;
  }
  return v >= 255.0F ? 255 : static_cast<std::uint8_t>(v);
}

// thresholds[k] is the smallest linear value that encodes to byte k or more (k = 1..255), found
// once by bisection over the float values of [0, 1], so a search gives the formula's own bytes.
const std::array<float, 256> &encode_thresholds() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    // Non-negative floats order like their bit patterns, so bisecting integers in [0, bits of 1.0]
    // searches the floats in [0, 1].
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0F);
    for (int k = 1; k < 256; ++k) {
      std::uint32_t lo = 0;
      std::uint32_t hi = one;
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (encode_srgb_byte(std::bit_cast<float>(mid)) >= k) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      t[static_cast<std::size_t>(k)] = std::bit_cast<float>(lo);
    }
    t[0] = -1.0F;
    return t;
  }();
  return table;
}

} // namespace

const float *linear_to_srgb_thresholds() { return encode_thresholds().data(); }

std::uint8_t bilinear_u8_linear_light(std::uint8_t p00, std::uint8_t p10, std::uint8_t p01,
                                      std::uint8_t p11, float fx, float fy) {
  return blend_linear_light(srgb_to_linear_table(), linear_to_srgb_thresholds(), p00, p10, p01, p11,
                            fx, fy);
}

std::uint8_t linear_light_to_srgb_byte(float t) { return encode_srgb_byte(t); }

} // namespace pelmo
