/*
 * Checks IccConverter against Little CMS run directly on the same profiles. init_rgb_to_cmyk or
 * init_cmyk_to_cmyk builds a transform from IccSettings; transform then turns packed 8-bit pixels
 * into 4-byte CMYK. A failed init or reset leaves the converter not ready, and transform then
 * refuses. Also covered are read_icc_profile_file's size cap and simple_rgb_to_cmyk, the fixed
 * formula that needs no profile.
 */
#include "color/icc_converter.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "color/test_profiles.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

class IccConverterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // One CMYK profile serves as both input and output; the sRGB file is used as an RGB input and
    // as a wrong-kind profile.
    cmyk_path_ = folder_.write_file("printer.icc", test::make_cmyk_profile_bytes());
    srgb_path_ = folder_.write_file("srgb.icc", test::make_srgb_profile_bytes());
  }

  // Every 8-bit value of every channel appears, in mixed pixels.
  static std::vector<std::uint8_t> ramp(std::size_t channels, std::size_t pixels) {
    std::vector<std::uint8_t> out(channels * pixels);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Because 37 is odd, i * 37 cycles through all 256 values every 256 bytes, and i / 5 shifts
      // the cycle: i = 0 gives 0, i = 1 gives 37, i = 5 gives 185 + 1 = 186.
      out[i] = static_cast<std::uint8_t>((i * 37 + i / 5) & 0xFF);
    }
    return out;
  }

  // The same conversion straight through Little CMS.
  std::vector<std::uint8_t> reference(const std::string &input_path, bool rgb,
                                      const std::vector<std::uint8_t> &in, int intent,
                                      bool bpc) const {
    // An empty path stands for the built-in sRGB profile, matching a converter with no input RGB
    // profile set.
    cmsHPROFILE input = input_path.empty() ? cmsCreate_sRGBProfile()
                                           : cmsOpenProfileFromFile(input_path.c_str(), "r");
    cmsHPROFILE output = cmsOpenProfileFromFile(cmyk_path_.c_str(), "r");
    // Output is always 8-bit CMYK; the intent number passes straight to Little CMS, and bpc maps
    // to its black-point flag.
    cmsHTRANSFORM t = cmsCreateTransform(input, rgb ? TYPE_RGB_8 : TYPE_CMYK_8, output, TYPE_CMYK_8,
                                         static_cast<cmsUInt32Number>(intent),
                                         bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
    const std::size_t pixels = in.size() / (rgb ? 3 : 4);
    std::vector<std::uint8_t> out(pixels * 4);
    cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
    cmsDeleteTransform(t);
    cmsCloseProfile(input);
    cmsCloseProfile(output);
    return out;
  }

  // input_rgb_profile stays empty, so RGB conversions start from sRGB.
  IccSettings settings(int intent, bool bpc) const {
    IccSettings s;
    s.enabled = true;
    s.input_cmyk_profile = cmyk_path_;
    s.output_profile = cmyk_path_;
    s.intent = intent;
    s.use_bpc = bpc;
    return s;
  }

  test::TempFolder folder_;
  std::string cmyk_path_;
  std::string srgb_path_;
};

// All four intents, each with and without black-point compensation, must match Little CMS byte for
// byte. Calling init again on the same converter replaces its transform.
TEST_F(IccConverterTest, ConvertsLikeLittleCmsForEveryIntentAndBlackPointSetting) {
  const auto rgb = ramp(3, 1000);
  const auto cmyk = ramp(4, 1000);
  for (const int intent : {0, 1, 2, 3}) {
    for (const bool bpc : {false, true}) {
      SCOPED_TRACE("intent " + std::to_string(intent) + (bpc ? " bpc" : ""));
      IccSettings s = settings(intent, bpc);
      IccConverter rgb_converter;
      std::string error;
      ASSERT_TRUE(rgb_converter.init_rgb_to_cmyk(s, &error)) << error;
      std::vector<std::uint8_t> out(1000 * 4);
      ASSERT_TRUE(rgb_converter.transform(rgb.data(), out.data(), 1000));
      EXPECT_EQ(out, reference("", true, rgb, intent, bpc));

      s.input_rgb_profile = srgb_path_;
      ASSERT_TRUE(rgb_converter.init_rgb_to_cmyk(s, &error)) << error;
      ASSERT_TRUE(rgb_converter.transform(rgb.data(), out.data(), 1000));
      EXPECT_EQ(out, reference(srgb_path_, true, rgb, intent, bpc));

      IccConverter cmyk_converter;
      ASSERT_TRUE(cmyk_converter.init_cmyk_to_cmyk(s, &error)) << error;
      EXPECT_EQ(cmyk_converter.input_kind(), 1);
      ASSERT_TRUE(cmyk_converter.transform(cmyk.data(), out.data(), 1000));
      EXPECT_EQ(out, reference(cmyk_path_, false, cmyk, intent, bpc));
    }
  }
}

TEST_F(IccConverterTest, LogsTheProfilesOfASetUpAndNamesSrgbWhenNoRgbProfileIsSet) {
  test::LogCapture log;
  IccConverter converter;
  ASSERT_TRUE(converter.init_rgb_to_cmyk(settings(1, true)));
  // The log names "sRGB" where no RGB profile path is set.
  EXPECT_TRUE(log.contains("IccConverter: RGB->CMYK [sRGB -> " + cmyk_path_ + "]"));
  EXPECT_EQ(converter.input_kind(), 0);
  ASSERT_TRUE(converter.init_cmyk_to_cmyk(settings(1, true)));
  EXPECT_TRUE(log.contains("IccConverter: CMYK->CMYK [" + cmyk_path_ + " -> " + cmyk_path_ + "]"));
}

// An empty input path is refused before any file is opened. An RGB input names its path, while an
// RGB output does not. An empty output path yields a doubled colon because the path printed is
// empty. A 200-byte junk file gets no reason after its path.
TEST_F(IccConverterTest, RefusesBadSetUpsWithTheirTexts) {
  IccSettings no_input = settings(1, true);
  no_input.input_cmyk_profile.clear();
  IccSettings rgb_input = settings(1, true);
  rgb_input.input_cmyk_profile = srgb_path_;
  IccSettings no_output = settings(1, true);
  no_output.output_profile.clear();
  IccSettings rgb_output = settings(1, true);
  rgb_output.output_profile = srgb_path_;
  IccSettings folder_input = settings(1, true);
  folder_input.input_cmyk_profile = folder_.path().string();
  IccSettings junk_output = settings(1, true);
  junk_output.output_profile = folder_.write_file("junk.icc", std::string(200, 'x'));

  const struct {
    IccSettings s;
    std::string error;
  } cases[] = {
      {no_input, "Input CMYK profile not specified"},
      {rgb_input, "Input profile is not CMYK: " + srgb_path_},
      {no_output, "Cannot open output CMYK profile: : path is empty"},
      {rgb_output, "Output profile is not CMYK"},
      {folder_input, "Cannot open input CMYK profile: " + folder_.path().string() +
                         ": file does not exist or is not a regular file"},
      {junk_output, "Cannot open output CMYK profile: " + junk_output.output_profile},
  };
  for (const auto &c : cases) {
    IccConverter converter;
    std::string error;
    EXPECT_FALSE(converter.init_cmyk_to_cmyk(c.s, &error));
    EXPECT_EQ(error, c.error);
    // After each failure the converter must report not ready.
    EXPECT_FALSE(converter.ready());
  }
  IccConverter rgb;
  std::string error;
  // The RGB set-up checks the output profile the same way.
  EXPECT_FALSE(rgb.init_rgb_to_cmyk(no_output, &error));
  EXPECT_EQ(error, "Cannot open output CMYK profile: : path is empty");
}

// A profile that cannot be opened leaves the old transform in place. Once both open but the output
// is not CMYK, the old transform is dropped: ready() is false and transform refuses without
// touching its output.
TEST_F(IccConverterTest, KeepsTheOldTransformUntilBothNewProfilesOpenAndDropsItAfter) {
  IccConverter converter;
  ASSERT_TRUE(converter.init_cmyk_to_cmyk(settings(1, true)));
  IccSettings missing_output = settings(1, true);
  missing_output.output_profile = folder_.file("missing.icc");
  EXPECT_FALSE(converter.init_cmyk_to_cmyk(missing_output));
  EXPECT_TRUE(converter.ready());

  IccSettings rgb_output = settings(1, true);
  rgb_output.output_profile = srgb_path_;
  EXPECT_FALSE(converter.init_cmyk_to_cmyk(rgb_output));
  EXPECT_FALSE(converter.ready());
  std::uint8_t in[4] = {1, 2, 3, 4};
  std::uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(converter.transform(in, out, 1));
  EXPECT_EQ(out[0], 9);
}

// A count of zero pixels is refused even when ready; after reset() one pixel is refused too.
TEST_F(IccConverterTest, TransformOfNoPixelsIsRefused) {
  IccConverter converter;
  ASSERT_TRUE(converter.init_rgb_to_cmyk(settings(0, false)));
  std::uint8_t in[3] = {};
  std::uint8_t out[4] = {};
  EXPECT_FALSE(converter.transform(in, out, 0));
  EXPECT_TRUE(converter.transform(in, out, 1));
  converter.reset();
  EXPECT_FALSE(converter.transform(in, out, 1));
}

// Zero-filled files of the cap size read fine, so the reader judges size and emptiness, not
// content. On refusal the byte vector is left empty, and the message quotes both sizes.
TEST(ReadIccProfileFile, ReadsUpToTheCapAndRefusesOneByteMore) {
  test::TempFolder folder;
  const std::string at_cap = folder.file("at_cap.icc");
  const std::string over = folder.file("over.icc");
  std::filesystem::resize_file(folder.write_file("at_cap.icc", ""), kMaxIccProfileBytes);
  std::filesystem::resize_file(folder.write_file("over.icc", ""), kMaxIccProfileBytes + 1);
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(read_icc_profile_file(at_cap, bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), kMaxIccProfileBytes);
  EXPECT_FALSE(read_icc_profile_file(over, bytes, &error));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(error, "profile file exceeds size cap (33554433 bytes > 33554432)");
  EXPECT_FALSE(read_icc_profile_file(folder.write_file("empty.icc", ""), bytes, &error));
  EXPECT_EQ(error, "profile file is empty");
  EXPECT_FALSE(read_icc_profile_file(folder.file("none.icc"), bytes, &error));
  EXPECT_EQ(error, "file does not exist or is not a regular file");
}

// White gives 0,0,0,0 and black gives K 255. Red gives M and Y 255. Grey 128 has k = 1 − 128/255 ≈
// 0.498, which becomes 127. For 0,128,255, k is 0, C is 255 and M is 1 − 128/255, which becomes
// 127.
TEST(SimpleRgbToCmyk, RemovesTheGreyComponentIntoBlack) {
  const std::uint8_t rgb[] = {255, 255, 255, 0, 0, 0, 255, 0, 0, 128, 128, 128, 0, 128, 255};
  std::uint8_t cmyk[20] = {};
  simple_rgb_to_cmyk(rgb, cmyk, 5);
  const std::uint8_t expected[] = {0,   0, 0, 0, 0, 0,   0,   255, 0, 255,
                                   255, 0, 0, 0, 0, 127, 255, 127, 0, 0};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(cmyk[i], expected[i]) << i;
  }
}

// The conversion as a formula, computed per pixel in float: the lookup must give its bytes for
// every RGB value.
TEST(SimpleRgbToCmyk, MatchesTheFloatFormulaForEveryRgbValue) {
  // k comes from the brightest channel; when k is 1 (black) the scale 1/(1 − k) would divide by
  // zero, so C, M and Y stay 0. Bytes round half up via + 0.5 before truncation.
  const auto formula = [](std::uint8_t rb, std::uint8_t gb, std::uint8_t bb, std::uint8_t *out) {
    const auto to_byte = [](float v) { return static_cast<std::uint8_t>(v * 255.0F + 0.5F); };
    const float r = static_cast<float>(rb) / 255.0F;
    const float g = static_cast<float>(gb) / 255.0F;
    const float b = static_cast<float>(bb) / 255.0F;
    const float k = 1.0F - std::max(r, std::max(g, b));
    float c = 0.0F, m = 0.0F, y = 0.0F;
    if (k < 1.0F) {
      const float scale = 1.0F / (1.0F - k);
      c = (1.0F - r - k) * scale;
      m = (1.0F - g - k) * scale;
      y = (1.0F - b - k) * scale;
    }
    out[0] = to_byte(c);
    out[1] = to_byte(m);
    out[2] = to_byte(y);
    out[3] = to_byte(k);
  };
  std::vector<std::uint8_t> rgb(256 * 256 * 3);
  std::vector<std::uint8_t> cmyk(256 * 256 * 4);
  std::size_t mismatches = 0;
  // All 16,777,216 RGB values are checked in 256 batches of 65,536, one red value per batch, with
  // green as i >> 8 and blue as i & 255.
  for (int r = 0; r < 256; ++r) {
    for (int i = 0; i < 256 * 256; ++i) {
      rgb[i * 3] = static_cast<std::uint8_t>(r);
      rgb[i * 3 + 1] = static_cast<std::uint8_t>(i >> 8);
      rgb[i * 3 + 2] = static_cast<std::uint8_t>(i & 255);
    }
    simple_rgb_to_cmyk(rgb.data(), cmyk.data(), 256 * 256);
    for (int i = 0; i < 256 * 256; ++i) {
      std::uint8_t want[4];
      formula(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], want);
      // Only the first four mismatches are reported, to keep the output short; the count still
      // includes all of them.
      if (std::memcmp(want, &cmyk[i * 4], 4) != 0 && ++mismatches < 5) {
        ADD_FAILURE() << "rgb " << r << "," << (i >> 8) << "," << (i & 255);
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

} // namespace
} // namespace pelmo
