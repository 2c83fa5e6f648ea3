#pragma once

// Colour conversion of interleaved 8-bit pixels to the printer's CMYK through ICC profiles:
// RGB (R, G, B) or CMYK (C, M, Y, K, 255 = full ink) in, CMYK out. Convert whole rows per call.
// A converter has no lock: it must not be set up or reset while another thread converts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/icc_transform.h"
#include "settings/icc_settings.h"

namespace pelmo {

// Largest ICC profile read from disk.
inline constexpr std::uint64_t kMaxIccProfileBytes = 33'554'432;

class IccConverter {
public:
  IccConverter() = default;
  IccConverter(const IccConverter &) = delete;
  IccConverter &operator=(const IccConverter &) = delete;
  ~IccConverter();

  // On failure before both new profiles have opened, the previous transform stays usable.
  bool init_cmyk_to_cmyk(const IccSettings &settings, std::string *error = nullptr);
  bool init_rgb_to_cmyk(const IccSettings &settings, std::string *error = nullptr);

  // False when no transform is set or the count is 0; `out` holds 4 bytes per pixel.
  bool transform(const std::uint8_t *in, std::uint8_t *out, std::size_t pixel_count);

  void reset();

  bool ready() const { return static_cast<bool>(transform_); }
  // 1 after a CMYK-to-CMYK set-up, 0 after an RGB-to-CMYK one.
  std::uint8_t input_kind() const { return input_kind_; }

private:
  bool open_output(const IccSettings &settings, platform::IccProfile &out, std::string *error);
  // Opens the output profile and the transform from `input`; on success the converter holds them.
  bool open_transform(platform::IccProfile input, platform::IccPixels input_pixels,
                      std::uint8_t input_kind, const IccSettings &settings, std::string *error);

  platform::IccProfile input_profile_;
  platform::IccProfile output_profile_;
  platform::IccTransform transform_;
  std::uint8_t input_kind_ = 0;
  std::vector<std::uint8_t> input_bytes_;
  std::vector<std::uint8_t> output_bytes_;
};

// Reads a whole profile file of 1 byte to 32 MiB; `out` is empty on failure.
bool read_icc_profile_file(const std::string &path, std::vector<std::uint8_t> &out,
                           std::string *error = nullptr);

// Profile-free RGB to CMYK (K = 1 - max(r, g, b), grey component removed), 3 bytes in, 4 out.
void simple_rgb_to_cmyk(const std::uint8_t *rgb, std::uint8_t *cmyk, std::size_t pixel_count);

// The lookup behind simple_rgb_to_cmyk, for loops that convert while they copy: with m the
// largest of R, G, B, C is ink[m * 256 + R] (M, Y likewise) and K is black[m].
struct SimpleCmykLookup {
  const std::uint8_t *ink = nullptr;
  const std::uint8_t *black = nullptr;
};
SimpleCmykLookup simple_cmyk_lookup();

} // namespace pelmo
