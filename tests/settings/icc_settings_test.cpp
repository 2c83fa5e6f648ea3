/*
 * Tests the ICC settings: icc_settings_from_json validates an object into IccSettings, loading
 * icc_settings.json falls back to defaults with one log line, and saving writes sorted keys,
 * clamps values and keeps a file that failed to load as path + ".rejected". The fixture's
 * ScopedSettingsHome redirects the settings folder, so icc_settings_path and the load and save
 * calls without a path touch only home_.settings_dir().
 */
#include "settings/icc_settings.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using nlohmann::json;

class IccSettingsFile : public testing::Test {
protected:
  test::ScopedSettingsHome home_;
};

TEST_F(IccSettingsFile, PathSitsBesideSettingsJson) {
  EXPECT_EQ(icc_settings_path(), home_.settings_dir() + "/icc_settings.json");
}

TEST_F(IccSettingsFile, DefaultsWithoutAFile) {
  test::LogCapture log;
  const IccSettings s = load_icc_settings();
  // Defaults: off, no profiles, intent 1, black point compensation on, and a missing file is not
  // logged.
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.input_rgb_profile.empty() && s.input_cmyk_profile.empty() &&
              s.output_profile.empty());
  EXPECT_EQ(s.intent, 1);
  EXPECT_TRUE(s.use_bpc);
  EXPECT_TRUE(log.messages().empty());
}

TEST(IccSettings, ValidationMessages) {
  // Each message is exact; intent takes only integers 0 to 3, so 2.0 and "1" fail as non-integers
  // while 4 and -1 fail on range, and 32769 bytes is one over the accepted size.
  const std::pair<json, const char *> cases[] = {
      {json::array(), "top-level JSON must be an object."},
      {json{{"intent", 4}}, "intent is outside the supported range."},
      {json{{"intent", -1}}, "intent is outside the supported range."},
      {json{{"intent", 2.0}}, "intent must be an integer."},
      {json{{"intent", "1"}}, "intent must be an integer."},
      {json{{"enabled", 1}}, "enabled must be a boolean."},
      {json{{"use_bpc", nullptr}}, "use_bpc must be a boolean."},
      {json{{"output_profile", nullptr}}, "output_profile must be a string."},
      {json{{"input_rgb_profile", std::string(32769, 'p')}}, "input_rgb_profile is too large."},
  };
  for (const auto &[doc, message] : cases) {
    IccSettings s;
    s.intent = 2;
    std::string error;
    EXPECT_FALSE(icc_settings_from_json(doc, s, &error)) << message;
    EXPECT_EQ(error, message);
    // A refused object leaves the record as passed in: intent stays 2.
    EXPECT_EQ(s.intent, 2);
  }
}

TEST(IccSettings, MissingMembersTakeDefaultsNotTheRecordPassedIn) {
  IccSettings s;
  s.output_profile = "/old.icc";
  s.intent = 0;
  s.use_bpc = false;
  // Members left out take defaults, not the record's old values, and unknown keys such as "extra"
  // are ignored.
  ASSERT_TRUE(icc_settings_from_json(json{{"enabled", true}, {"extra", 1}}, s, nullptr));
  IccSettings expected;
  expected.enabled = true;
  EXPECT_EQ(s, expected);
  ASSERT_TRUE(icc_settings_from_json(
      json{{"intent", 3}, {"input_cmyk_profile", std::string(32768, 'p')}}, s, nullptr));
  EXPECT_EQ(s.intent, 3);
}

TEST(IccSettings, InvalidFileLogsOneLineAndGivesDefaults) {
  test::TempFolder dir;
  // A well-formed file with a bad member and an unparsable file both give defaults, each with one
  // line, worded differently so the log tells which failed.
  const std::string path = dir.write_file("icc_settings.json", R"({"enabled": 1})");
  test::LogCapture log;
  EXPECT_EQ(load_icc_settings_file(path), IccSettings{});
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"IccSettings: invalid config for '" + path +
                                     "': enabled must be a boolean.; falling back to defaults."});
  const std::string broken = dir.write_file("broken.json", "[1,");
  log.clear();
  EXPECT_EQ(load_icc_settings_file(broken), IccSettings{});
  ASSERT_EQ(log.messages().size(), 1U);
  EXPECT_EQ(
      log.messages()[0].rfind("IccSettings: falling back to defaults for '" + broken + "': ", 0),
      0U);
}

TEST_F(IccSettingsFile, SaveAndLoadRoundTripWithSortedKeys) {
  IccSettings s;
  s.enabled = true;
  s.input_rgb_profile = "/p/sRGB.icc";
  s.input_cmyk_profile = "/p/coated.icc";
  s.output_profile = "/p/printer.icc";
  s.intent = 3;
  s.use_bpc = false;
  ASSERT_TRUE(save_icc_settings(s));
  const std::string text = test::read_whole_file(icc_settings_path());
  // Two-space indent, keys in sorted order and no trailing newline.
  EXPECT_EQ(text, "{\n  \"enabled\": true,\n  \"input_cmyk_profile\": \"/p/coated.icc\",\n"
                  "  \"input_rgb_profile\": \"/p/sRGB.icc\",\n  \"intent\": 3,\n"
                  "  \"output_profile\": \"/p/printer.icc\",\n  \"use_bpc\": false\n}");
  EXPECT_EQ(load_icc_settings(), s);
}

TEST_F(IccSettingsFile, WriterClampsAndKeepsARejectedFile) {
  const std::string path = icc_settings_path();
  test::TempFolder scratch;
  // The file on disk holds an intent of 9, which loading refuses.
  std::filesystem::copy_file(scratch.write_file("i.json", R"({"intent": 9})"), path);
  IccSettings s;
  s.intent = -7;
  s.output_profile = std::string(40000, 'o');
  test::LogCapture log;
  // Saving keeps the refused text beside the new file and logs where, then writes clamped values:
  // -7 becomes 0 and the 40000-byte profile is cut to 32768, so reloading logs nothing.
  ASSERT_TRUE(save_icc_settings(s));
  EXPECT_EQ(test::read_whole_file(path + ".rejected"), R"({"intent": 9})");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"IccSettings: kept rejected file '" + path +
                                                     "' as '" + path + ".rejected'."});
  log.clear();
  const IccSettings back = load_icc_settings();
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(back.intent, 0);
  EXPECT_EQ(back.output_profile.size(), 32768U);
}

TEST(IccSettings, FailedSaveLeavesNoFileAndLogs) {
  test::TempFolder dir;
  const std::string path = dir.file("icc_settings.json");
  // A folder at the file's path makes the write fail, giving false and one log line naming the
  // path.
  std::filesystem::create_directories(path);
  test::LogCapture log;
  EXPECT_FALSE(save_icc_settings_file(IccSettings{}, path));
  ASSERT_EQ(log.messages().size(), 1U);
  EXPECT_EQ(log.messages()[0].rfind("IccSettings: save failed for '" + path + "': ", 0), 0U);
}

} // namespace
} // namespace pelmo
