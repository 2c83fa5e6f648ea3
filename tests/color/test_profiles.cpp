/*
 * Builds ICC profiles in memory with Little CMS for the tests. make_cmyk_profile_bytes fills two
 * colour lookup tables from a formula. CMYK to Lab turns ink amounts into an RGB mix and sends it
 * through sRGB, and Lab to CMYK reverses that with the grey taken out as K. Both samplers reach
 * the colour transforms through the shared Transforms cargo, which must live until the sampling is
 * done. The pipelines, profile and transforms are released once save has written the profile to
 * bytes.
 */
#include "color/test_profiles.h"

#include <lcms2.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace pelmo::test {

namespace {

struct Transforms {
  // Converts float sRGB into double Lab; lab_to_rgb goes the other way.
  cmsHTRANSFORM rgb_to_lab;
  cmsHTRANSFORM lab_to_rgb;
};

// CMYK (0..1, 1 = full ink) to Lab through a subtractive mix.
int sample_cmyk_to_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) {
  const auto *t = static_cast<const Transforms *>(cargo);
  // Inputs are 16-bit, with 65535 meaning full ink. For example, C = 65535 and K = 0 give red 0
  // with green and blue 1.
  const double k = in[3] / 65535.0;
  const float rgb[3] = {static_cast<float>((1.0 - in[0] / 65535.0) * (1.0 - k)),
                        static_cast<float>((1.0 - in[1] / 65535.0) * (1.0 - k)),
                        static_cast<float>((1.0 - in[2] / 65535.0) * (1.0 - k))};
  cmsCIELab lab;
  cmsDoTransform(t->rgb_to_lab, rgb, &lab, 1);
  // The profile is version 2.1, so Lab uses the V2 encoding.
  cmsFloat2LabEncodedV2(out, &lab);
  return 1;
}

int sample_lab_to_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) {
  const auto *t = static_cast<const Transforms *>(cargo);
  cmsCIELab lab;
  cmsLabEncoded2FloatV2(&lab, in);
  float rgb[3];
  cmsDoTransform(t->lab_to_rgb, &lab, rgb, 1);
  // Out-of-gamut RGB is clamped before the grey is taken out.
  const float r = std::clamp(rgb[0], 0.0F, 1.0F);
  const float g = std::clamp(rgb[1], 0.0F, 1.0F);
  const float b = std::clamp(rgb[2], 0.0F, 1.0F);
  // Worked example: RGB (0.2, 0.5, 0.8) gives k = 0.2 and scale 1.25, so C = 0.75, M = 0.375, Y =
  // 0. Sending that back through the forward formula returns R = 0.25 * 0.8 = 0.2.
  const float k = 1.0F - std::max({r, g, b});
  // Near black the grey removal is unstable; the colour part is dropped there.
  const float scale = k < 0.98F ? 1.0F / (1.0F - k) : 0.0F;
  const float cmyk[4] = {(1 - r - k) * scale, (1 - g - k) * scale, (1 - b - k) * scale, k};
  for (int i = 0; i < 4; ++i) {
    // Adding 0.5 rounds to the nearest 16-bit value.
    out[i] = static_cast<cmsUInt16Number>(std::clamp(cmyk[i], 0.0F, 1.0F) * 65535.0F + 0.5F);
  }
  return 1;
}

cmsPipeline *sampled_pipeline(cmsUInt32Number inputs, cmsUInt32Number outputs, cmsSAMPLER16 sampler,
                              Transforms &cargo) {
  cmsPipeline *pipe = cmsPipelineAlloc(nullptr, inputs, outputs);
  // Nine grid points per axis for four inputs give 6561 nodes, and 17 for three inputs give 4913.
  // cmsStageSampleCLut16bit calls the sampler once for each node.
  cmsStage *clut = cmsStageAllocCLut16bit(nullptr, inputs == 4 ? 9 : 17, inputs, outputs, nullptr);
  cmsStageSampleCLut16bit(clut, sampler, &cargo, 0);
  cmsPipelineInsertStage(pipe, cmsAT_END, clut);
  return pipe;
}

std::string save(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  // The first call only reports the size; the second writes the bytes.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  if (size == 0 || !cmsSaveProfileToMem(profile, bytes.data(), &size)) {
    throw std::runtime_error("cannot save test profile");
  }
  bytes.resize(size);
  return bytes;
}

} // namespace

std::string make_cmyk_profile_bytes() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  Transforms cargo{
      cmsCreateTransform(srgb, TYPE_RGB_FLT, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0),
      cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0)};

  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsMLU *description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Formula CMYK");
  // cmsWriteTag stores its own copy, so the text and the pipelines are freed right after.
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline *a2b = sampled_pipeline(4, 3, sample_cmyk_to_lab, cargo);
  cmsPipeline *b2a = sampled_pipeline(3, 4, sample_lab_to_cmyk, cargo);
  cmsWriteTag(profile, cmsSigAToB0Tag, a2b);
  cmsWriteTag(profile, cmsSigBToA0Tag, b2a);
  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  std::string bytes = save(profile);

  cmsCloseProfile(profile);
  // The transforms can only go once both lookup tables have been sampled.
  cmsDeleteTransform(cargo.rgb_to_lab);
  cmsDeleteTransform(cargo.lab_to_rgb);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return bytes;
}

std::string make_srgb_profile_bytes() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  std::string bytes = save(srgb);
  cmsCloseProfile(srgb);
  return bytes;
}

} // namespace pelmo::test
