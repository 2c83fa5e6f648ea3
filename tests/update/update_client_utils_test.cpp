/*
 * Checks three update-client helpers: base64 decoding in the standard and URL-safe alphabets, the
 * client nonce generator, and bounded parsing of a JSON object body. Each test calls the helper
 * directly and compares its boolean result, its output and its error text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update/update_client_utils.h"

namespace pelmo {
namespace {

// Turns decoded bytes into a string so EXPECT_EQ can compare them and print them readably on
// failure.
std::string as_text(const std::vector<std::uint8_t> &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64Decode, AcceptsStandardAndUrlForms) {
  struct Case {
    const char *text;
    std::string expected;
  };
  // Padding is optional, CR and LF are skipped, and the URL-safe and standard alphabets must yield
  // the same bytes; empty input succeeds with empty output.
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zg", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9v\r\nYmFy", "foobar"},
      {"-_8=", "\xfb\xff"},
      {"+/8", "\xfb\xff"},
  };
  for (const Case &c : cases) {
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_TRUE(base64_decode(c.text, out, &error)) << c.text << ": " << error;
    EXPECT_EQ(as_text(out), c.expected) << c.text;
  }
}

TEST(Base64Decode, RefusesMalformedText) {
  for (const char *text : {"Zm9v!", "Z", "Zg=x", "Zg===", "=Zg", "Zm9vY"}) {
    // Prefilled so the size check below shows that a refused decode leaves the output untouched.
    std::vector<std::uint8_t> out = {1, 2};
    std::string error;
    EXPECT_FALSE(base64_decode(text, out, &error)) << text;
    EXPECT_EQ(error, "Base64 decode failed") << text;
    EXPECT_EQ(out.size(), 2u) << text;
  }
}

TEST(ClientNonce, IsFreshLowerCaseHex) {
  const std::string a = generate_client_nonce();
  const std::string b = generate_client_nonce();
  // 32 lower-case hex characters, so 16 random bytes; two calls in a row must differ.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BoundedJsonObject, LimitRootAndParserErrors) {
  nlohmann::json out;
  std::string error;
  // The trailing spaces count toward the limit: at the full length the body passes, one byte less
  // must fail.
  const std::string at_limit = R"({"a":1}  )";
  EXPECT_TRUE(parse_bounded_json_object(at_limit, at_limit.size(), out, &error)) << error;
  EXPECT_EQ(out["a"], 1);

  EXPECT_FALSE(parse_bounded_json_object(at_limit, at_limit.size() - 1, out, &error));
  EXPECT_EQ(error, "JSON body exceeds maximum allowed size");
  EXPECT_FALSE(parse_bounded_json_object("[1,2]", 100, out, &error));
  EXPECT_EQ(error, "JSON root must be an object");
  // Empty text reaches the JSON parser, whose own message is passed through as the error.
  EXPECT_FALSE(parse_bounded_json_object("", 100, out, &error));
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
  // Text after the closing brace makes the parse fail; out still holds the object from the first
  // call.
  EXPECT_FALSE(parse_bounded_json_object(R"({"a":1} // note)", 100, out, &error));
  EXPECT_EQ(out["a"], 1); // a failed parse leaves the output alone
}

} // namespace
} // namespace pelmo
