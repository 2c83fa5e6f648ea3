#pragma once

// Sampling rules of the compositor: where a destination pixel reads its source, and how four
// neighbours or a box of them are blended into one byte.

#include <cstdint>

namespace pelmo {

struct BilinearTap {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  float f = 0.0F; // weight of i1
};

struct BoxSpan {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0; // exclusive
};

// Tap of destination index i when D destination pixels cover S source pixels (pixel centres
// aligned).
BilinearTap bilinear_tap(std::uint32_t i, std::uint32_t D, std::uint32_t S);
// Source pixels that destination index i covers; never empty when S and D are not 0.
BoxSpan box_span(std::uint32_t i, std::uint32_t D, std::uint32_t S);

// p10 is the right neighbour, p01 the lower one.
inline std::uint8_t bilinear_u8(std::uint8_t p00, std::uint8_t p10, std::uint8_t p01,
                                std::uint8_t p11, float fx, float fy) {
  const float v = (1.0F - fy) * (1.0F - fx) * static_cast<float>(p00) +
                  (1.0F - fy) * fx * static_cast<float>(p10) +
                  fy * (1.0F - fx) * static_cast<float>(p01) + fy * fx * static_cast<float>(p11) +
                  0.5F;
  if (!(v > 0.0F)) {
    return 0;
  }
  return v >= 255.0F ? 255 : static_cast<std::uint8_t>(v);
}

// The same blend in linear light for sRGB-encoded bytes.
std::uint8_t bilinear_u8_linear_light(std::uint8_t p00, std::uint8_t p10, std::uint8_t p01,
                                      std::uint8_t p11, float fx, float fy);

// 256 entries: the smallest linear value that encodes to each byte (entry 0 is below 0).
const float *linear_to_srgb_thresholds();

// bilinear_u8_linear_light with its two tables passed in, for hot loops.
inline std::uint8_t blend_linear_light(const float *lin, const float *th, std::uint8_t p00,
                                       std::uint8_t p10, std::uint8_t p01, std::uint8_t p11,
                                       float fx, float fy) {
  const float t = (1.0F - fy) * (1.0F - fx) * lin[p00] + (1.0F - fy) * fx * lin[p10] +
                  fy * (1.0F - fx) * lin[p01] + fy * fx * lin[p11];
  unsigned k = 0;
  for (unsigned step = 128; step > 0; step >>= 1) {
    k += th[k + step] <= t ? step : 0;
  }
  return static_cast<std::uint8_t>(k);
}

// Linear light 0..1 (clamped) to an sRGB byte by the transfer formula.
std::uint8_t linear_light_to_srgb_byte(float t);

// 256 entries: sRGB byte to linear light 0..1.
const float *srgb_to_linear_table();

} // namespace pelmo
