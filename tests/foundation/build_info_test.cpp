/*
 * Tests for the build information helpers: make_app_build_info cleans configured values,
 * app_version_json serialises them in a fixed compact form, json_escape_string escapes the strings
 * it embeds, and app_title_text builds the title. The no-argument overloads describe the running
 * build and must yield complete, parseable values.
 */
#include "foundation/build_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelmo {
namespace {

TEST(BuildInfo, VersionJsonHasFixedKeyOrderAndNoWhitespace) {
  const AppBuildInfo info = make_app_build_info("0.1.7", "1071", "stable");
  const std::string json = app_version_json(info);
  // Keys come out in the order version, build_id, channel, platform, arch, with no spaces or line
  // breaks, so an exact string comparison works.
  EXPECT_EQ(json, R"({"version":"0.1.7","build_id":"1071","channel":"stable",)"
                  R"("platform":"linux","arch":"x64"})");
}

TEST(BuildInfo, ConfiguredValuesAreTrimmedAndFallBack) {
  struct Case {
    const char *version, *build_id, *channel;
    AppBuildInfo expected;
  };
  // Values are trimmed of surrounding whitespace and the channel is lowercased; an empty or blank
  // value falls back to 0.1.0, dev or stable.
  const Case cases[] = {
      {"0.1.7", "1071", " Beta ", {"0.1.7", "1071", "beta", "linux", "x64"}},
      {"", " ", "", {"0.1.0", "dev", "stable", "linux", "x64"}},
      {"\t2.0 \n", "b7", "STABLE", {"2.0", "b7", "stable", "linux", "x64"}},
  };
  for (const Case &c : cases) {
    const AppBuildInfo info = make_app_build_info(c.version, c.build_id, c.channel);
    EXPECT_EQ(info.version, c.expected.version);
    EXPECT_EQ(info.build_id, c.expected.build_id);
    EXPECT_EQ(info.channel, c.expected.channel);
    EXPECT_EQ(info.platform, "linux");
    EXPECT_EQ(info.arch, "x64");
  }
}

TEST(BuildInfo, RunningBuildGivesParseableJsonWithoutLineBreak) {
  const std::string text = app_version_json();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const nlohmann::json parsed = nlohmann::json::parse(text);
  const AppBuildInfo info = app_build_info();
  EXPECT_EQ(parsed["version"], info.version);
  EXPECT_EQ(parsed["build_id"], info.build_id);
  EXPECT_EQ(parsed["channel"], info.channel);
  EXPECT_FALSE(info.version.empty());
  EXPECT_FALSE(info.build_id.empty());
}

TEST(BuildInfo, EscapesQuotesBackslashesAndControlBytesOnly) {
  EXPECT_EQ(json_escape_string("a\"b\\c/d"), "a\\\"b\\\\c/d");
  EXPECT_EQ(json_escape_string("\t\n\r\b\f\x01\x1f\x7f"),
            "\\t\\n\\r\\u0008\\u000c\\u0001\\u001f\x7f");
  EXPECT_EQ(json_escape_string("\xD0\x96"), "\xD0\x96");
  const AppBuildInfo odd{"1\"2", "b\\1", "c\n", "linux", "x64"};
  // Parsing the escaped output gives back the original newline, so the escaping round-trips
  // through a JSON parser.
  EXPECT_EQ(nlohmann::json::parse(app_version_json(odd))["channel"], "c\n");
}

TEST(BuildInfo, TitleText) {
  const AppBuildInfo info = make_app_build_info("0.1.7", "1071", "stable");
  // An empty name is replaced by a built-in name; the version follows, then the build id in
  // parentheses.
  EXPECT_EQ(app_title_text("", info), "Pelmo RIP 0.1.7 (1071)");
  EXPECT_EQ(app_title_text("Studio", info), "Studio 0.1.7 (1071)");
  // A default AppBuildInfo shows placeholders; the running build must never show them.
  EXPECT_EQ(app_title_text("", AppBuildInfo{}), "Pelmo RIP <unknown> (<none>)");
  const std::string title = app_title_text("");
  EXPECT_EQ(title.find("<unknown>"), std::string::npos);
  EXPECT_EQ(title.find("<none>"), std::string::npos);
}

} // namespace
} // namespace pelmo
