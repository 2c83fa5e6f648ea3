/*
 * Tests the JSON field readers that copy one member of an object into a typed output. An absent
 * member or a non-object document is not an error and leaves everything as it was. A present
 * member of the wrong type or out of range returns false, leaves the output alone and writes an
 * error that names the member, with a dotted prefix when one is given.
 */
#include "settings/json_fields.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelmo {
namespace {

using nlohmann::json;

// An absent member, or a document that is an array or a number, returns true. The output and the
// error text both keep their prior values.
TEST(JsonFields, MissingMemberOrNonObjectLeavesOutputAlone) {
  std::string error = "untouched";
  float f = 7.0F;
  bool b = true;
  std::string s = "keep";
  std::uint32_t u = 5;
  const json empty = json::object();
  EXPECT_TRUE(json_read_float_field(empty, "x", f, 0, 1, &error, ""));
  EXPECT_TRUE(json_read_bool_field(empty, "x", b, &error, ""));
  EXPECT_TRUE(json_read_string_field(json::array(), "x", s, &error, ""));
  EXPECT_TRUE(json_read_uint_field(json(3), "x", u, 9, &error, ""));
  EXPECT_EQ(f, 7.0F);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(u, 5U);
  EXPECT_EQ(error, "untouched");
}

// Each document triggers exactly one rejection. The message is `<prefix>.<member>`, or the bare
// member name for an empty prefix. Non-numbers, booleans and out-of-range values are all refused
// for floats, and negatives, fractions, strings and values above the maximum for integers.
TEST(JsonFields, RejectionMessagesNameTheMember) {
  struct Case {
    const char *doc;
    const char *prefix;
    const char *message;
  };
  const Case cases[] = {
      {R"({"v": null})", "", "v must be a boolean."},
      {R"({"v": 1})", "p", "p.v must be a boolean."},
      {R"({"s": null})", "", "s must be a string."},
      {R"({"f": "1"})", "", "f must be a finite number."},
      {R"({"f": true})", "", "f must be a finite number."},
      {R"({"f": 600})", "", "f must be finite and in range 0.01..500."},
      {R"({"f": 0.009})", "", "f must be finite and in range 0.01..500."},
      {R"({"sheet_threads": -1})", "rip_performance",
       "rip_performance.sheet_threads must be non-negative."},
      {R"({"sheet_threads": 2.0})", "rip_performance",
       "rip_performance.sheet_threads must be a non-negative integer."},
      {R"({"sheet_threads": "2"})", "rip_performance",
       "rip_performance.sheet_threads must be a non-negative integer."},
      {R"({"sheet_threads": 1025})", "rip_performance",
       "rip_performance.sheet_threads exceeds maximum 1024."},
  };
  for (const Case &c : cases) {
    const json doc = json::parse(c.doc);
    std::string error;
    bool b = false;
    float f = 1.0F;
    std::string s;
    std::uint32_t u = 0;
    bool ok = true;
    // The member present in the parsed document selects which reader to exercise.
    if (doc.contains("v")) {
      ok = json_read_bool_field(doc, "v", b, &error, c.prefix);
    } else if (doc.contains("s")) {
      ok = json_read_string_field(doc, "s", s, &error, c.prefix);
    } else if (doc.contains("f")) {
      ok = json_read_float_field(doc, "f", f, 0.01, 500, &error, c.prefix);
      // A rejected read must not write into the output.
      EXPECT_EQ(f, 1.0F) << c.doc;
    } else {
      ok = json_read_uint_field(doc, "sheet_threads", u, 1024, &error, c.prefix);
      EXPECT_EQ(u, 0U) << c.doc;
    }
    EXPECT_FALSE(ok) << c.doc;
    EXPECT_EQ(error, c.message) << c.doc;
  }
}

// Float bounds are inclusive, so 0.1 and 5 pass for the range 0.1..5. The integer maximum of 1024
// is also accepted, and a null error pointer is allowed on success.
TEST(JsonFields, AcceptsBoundsAndLimits) {
  const json doc = json::parse(R"({"lo": 0.1, "hi": 5, "n": 1024, "t": "x"})");
  float lo = 0;
  float hi = 0;
  std::uint32_t n = 0;
  EXPECT_TRUE(json_read_float_field(doc, "lo", lo, 0.1, 5.0, nullptr, ""));
  EXPECT_TRUE(json_read_float_field(doc, "hi", hi, 0.1, 5.0, nullptr, ""));
  EXPECT_TRUE(json_read_uint_field(doc, "n", n, 1024, nullptr, ""));
  EXPECT_EQ(lo, 0.1F);
  EXPECT_EQ(hi, 5.0F);
  EXPECT_EQ(n, 1024U);

  std::string text;
  // A string of exactly `kMaxSettingsTextBytes` is accepted and one byte more is refused.
  const json at_limit = {{"t", std::string(kMaxSettingsTextBytes, 'a')}};
  EXPECT_TRUE(json_read_string_field(at_limit, "t", text, nullptr, ""));
  EXPECT_EQ(text.size(), kMaxSettingsTextBytes);
  const json over = {{"t", std::string(kMaxSettingsTextBytes + 1, 'a')}};
  std::string error;
  EXPECT_FALSE(json_read_string_field(over, "t", text, &error, "x"));
  EXPECT_EQ(error, "x.t is too large.");
  // Without an error text the reason is simply not reported.
  EXPECT_FALSE(json_read_string_field(over, "t", text, nullptr, ""));
}

} // namespace
} // namespace pelmo
