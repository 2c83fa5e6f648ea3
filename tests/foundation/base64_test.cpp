/*
 * Tests for base64_encode and base64_decode_strict: padding for each input length modulo 3, a
 * round trip of all 256 byte values, whitespace skipping on decode, and the exact error text and
 * cleared output for each kind of malformed input.
 */
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmo {
namespace {

TEST(Base64, EncodesEveryTailLengthAndRoundTripsAllByteValues) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("A"), "QQ==");
  EXPECT_EQ(base64_encode("AB"), "QUI=");
  EXPECT_EQ(base64_encode("ABC"), "QUJD");
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<char>(i));
  }
  const std::string text = base64_encode(all);
  // Encoded text is one unbroken line with no CR or LF.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  std::string back;
  ASSERT_TRUE(base64_decode_strict(text, back));
  EXPECT_EQ(back, all);
}

TEST(Base64, DecodesAcrossWhiteSpaceAndEmptyText) {
  std::string out = "stale";
  // Whitespace of every kind is skipped anywhere, even between data and padding; decoding replaces
  // the stale contents of out.
  ASSERT_TRUE(base64_decode_strict("QU\nJD\r\n Q Q\t==\v\f", out));
  EXPECT_EQ(out, "ABCA");
  ASSERT_TRUE(base64_decode_strict("", out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(base64_decode_strict("QUI=", out));
  EXPECT_EQ(out, "AB");
}

TEST(Base64, RefusesMalformedTextWithItsReason) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"QUJ", "Invalid base64 payload length."},
      {"Q===", "Invalid base64 padding."},
      {"QQ==QUJD", "Invalid base64 padding position."},
      {"Q=Q=", "Invalid base64 payload."},
      {"QU*D", "Invalid base64 payload."},
      {"QUJ-", "Invalid base64 payload."},
  };
  // Each failure must set its exact message and leave out empty although it held text before; the
  // '-' case shows characters outside the standard alphabet are refused like '*'.
  for (const auto &c : cases) {
    std::string out = "stale";
    std::string error;
    EXPECT_FALSE(base64_decode_strict(c.text, out, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(out.empty()) << c.text;
  }
}

} // namespace
} // namespace pelmo
