#pragma once

// ICC profiles and 8-bit colour transforms over Little CMS. Plain types only.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelmo::platform {

class IccProfile {
public:
  IccProfile() = default;
  // Empty when the bytes are not a profile the engine can open.
  static IccProfile from_memory(const std::uint8_t *data, std::size_t size);
  static IccProfile srgb();

  explicit operator bool() const { return handle_ != nullptr; }
  bool is_cmyk() const;

private:
  friend class IccTransform;
  struct Closer {
    void operator()(void *profile) const noexcept;
  };
  std::unique_ptr<void, Closer> handle_;
};

enum class IccPixels : std::uint8_t {
  Rgb8,  // R, G, B
  Cmyk8, // C, M, Y, K, 255 = full ink
};

class IccTransform {
public:
  IccTransform() = default;
  // To 8-bit CMYK with the given rendering intent; empty on failure.
  static IccTransform create(const IccProfile &input, IccPixels input_pixels,
                             const IccProfile &output, std::uint32_t intent,
                             bool black_point_compensation);

  explicit operator bool() const { return handle_ != nullptr; }
  // `in` holds 3 or 4 bytes per pixel as created, `out` 4; any pixel count.
  void apply(const std::uint8_t *in, std::uint8_t *out, std::size_t pixel_count) const;

private:
  struct Deleter {
    void operator()(void *transform) const noexcept;
  };
  std::unique_ptr<void, Deleter> handle_;
  std::size_t input_stride_ = 3;
};

} // namespace pelmo::platform
