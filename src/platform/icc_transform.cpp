/*
 * Wraps Little CMS profiles and transforms in owning handles. A profile comes from bytes or the
 * built-in sRGB profile. create() pairs two profiles into a transform from 8-bit RGB or CMYK to
 * 8-bit CMYK, and apply() runs it over a pixel buffer in batches that fit the engine's 32-bit
 * counts. Handles are closed or deleted when their owner goes. An empty profile makes create()
 * return an empty transform, and an empty transform makes apply() do nothing.
 */
#include "platform/icc_transform.h"

#include <lcms2.h>

#include <algorithm>
#include <limits>

namespace pelmo::platform {

namespace {

// Little CMS counts bytes and pixels in 32 bits.
constexpr std::size_t kMaxPerCall = std::numeric_limits<cmsUInt32Number>::max();

} // namespace

void IccProfile::Closer::operator()(void *profile) const noexcept {
  if (profile != nullptr) {
    cmsCloseProfile(profile);
  }
}

IccProfile IccProfile::from_memory(const std::uint8_t *data, std::size_t size) {
  IccProfile profile;
  // A size over 32 bits is refused here rather than truncated by the cast, which leaves the
  // profile empty.
  if (data != nullptr && size > 0 && size <= kMaxPerCall) {
    profile.handle_.reset(cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size)));
  }
  return profile;
}

IccProfile IccProfile::srgb() {
  IccProfile profile;
  profile.handle_.reset(cmsCreate_sRGBProfile());
  return profile;
}

bool IccProfile::is_cmyk() const {
  return handle_ && cmsGetColorSpace(handle_.get()) == cmsSigCmykData;
}

void IccTransform::Deleter::operator()(void *transform) const noexcept {
  if (transform != nullptr) {
    cmsDeleteTransform(transform);
  }
}

IccTransform IccTransform::create(const IccProfile &input, IccPixels input_pixels,
                                  const IccProfile &output, std::uint32_t intent,
                                  bool black_point_compensation) {
  IccTransform transform;
  if (!input || !output) {
    return transform;
  }
  const bool cmyk = input_pixels == IccPixels::Cmyk8;
  const cmsUInt32Number flags = black_point_compensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
  transform.handle_.reset(cmsCreateTransform(input.handle_.get(), cmyk ? TYPE_CMYK_8 : TYPE_RGB_8,
                                             output.handle_.get(), TYPE_CMYK_8, intent, flags));
  // apply() steps `in` by this stride, while `out` always steps by 4 because the output format is
  // fixed to TYPE_CMYK_8.
  transform.input_stride_ = cmyk ? 4 : 3;
  return transform;
}

void IccTransform::apply(const std::uint8_t *in, std::uint8_t *out, std::size_t pixel_count) const {
  if (!handle_) {
    return;
  }
  while (pixel_count > 0) {
    // Example: 5000000000 RGB pixels run as two calls, 4294967295 pixels and then 705032705, with
    // `in` advancing 3 bytes and `out` 4 bytes per pixel.
    const std::size_t n = std::min(pixel_count, kMaxPerCall);
    cmsDoTransform(handle_.get(), in, out, static_cast<cmsUInt32Number>(n));
    in += n * input_stride_;
    out += n * 4;
    pixel_count -= n;
  }
}

} // namespace pelmo::platform
