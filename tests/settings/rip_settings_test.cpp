/*
 * Checks how settings.json is loaded, validated, saved and turned into channel lookup tables.
 * Loading either accepts the whole document or falls back to defaults with one log line, and it
 * never changes files. Saving replaces out-of-range values with ones the reader accepts, sorts
 * keys, and keeps a rejected or unparsable file once as ".rejected" before the first overwrite.
 * The fixture tests use ScopedSettingsHome so that save_rip_settings and load_rip_settings work in
 * a scratch folder.
 */
#include "settings/rip_settings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using nlohmann::json;

// Builds the exact line the file loader logs when the JSON parses but a member is invalid.
std::string invalid_line(const std::string &path, const std::string &reason) {
  return "RipSettings: invalid config for '" + path + "': " + reason +
         "; falling back to defaults.";
}

// A missing file is not an error: defaults come back and nothing is logged.
TEST(RipSettings, DefaultsWithoutAFileAndNoLogLine) {
  test::TempFolder dir;
  test::LogCapture log;
  const RipSettings s = load_rip_settings_file(dir.file("settings.json"));
  EXPECT_EQ(s, RipSettings{});
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(s.channels[2].limit, 190.0F);
  EXPECT_EQ(s.channels[3].gamma, 1.5F);
  EXPECT_EQ(s.print_mode_id, "720x1800_6pass");
  EXPECT_EQ(s.width_policy, "content_bounds");
  EXPECT_EQ(s.filename_copies.markers.size(), 3U);
}

// An empty file and a file one byte over 1 MiB both fail to load at Error level. The line carries
// the reader's own reason after the path, which is only checked to be non-empty.
TEST(RipSettings, UnreadableFileFallsBackWithReaderText) {
  test::TempFolder dir;
  const std::string empty = dir.write_file("empty.json", "");
  const std::string big = dir.write_file("big.json", std::string(0x100001, ' '));
  for (const std::string &path : {empty, big}) {
    test::LogCapture log;
    EXPECT_EQ(load_rip_settings_file(path), RipSettings{});
    ASSERT_EQ(log.messages().size(), 1U);
    const std::string prefix = "RipSettings: falling back to defaults for '" + path + "': ";
    EXPECT_EQ(log.messages()[0].rfind(prefix, 0), 0U) << log.messages()[0];
    EXPECT_GT(log.messages()[0].size(), prefix.size());
    EXPECT_EQ(log.entries()[0].level, LogLevel::Error);
  }
}

// Each document has one bad member. The read fails with a message naming that member and leaves
// the passed-in ui_language "fr" untouched.
TEST(RipSettings, OneInvalidMemberRejectsTheWholeFile) {
  const std::pair<json, const char *> cases[] = {
      {json::array(), "top-level JSON must be an object."},
      {json{{"sheet_width_in", 0}}, "sheet_width_in must be finite and in range 0.01..500."},
      {json{{"max_length_in", 10000.5}}, "max_length_in must be finite and in range 0.01..10000."},
      {json{{"nesting_gap_in", -0.1}}, "nesting_gap_in must be finite and in range 0..100."},
      {json{{"sheet_width_in", "12"}}, "sheet_width_in must be a finite number."},
      {json{{"ui_language", std::string(32769, 'x')}}, "ui_language is too large."},
      {json{{"custom_output_folder_enabled", "yes"}},
       "custom_output_folder_enabled must be a boolean."},
      {json{{"display_units", 3}}, "display_units must be a string."},
      {json{{"channels", json::array()}}, "channels must be an object."},
      {json{{"channels", {{"C", 1}}}}, "channels.C must be an object."},
      {json{{"channels", {{"C", {{"limit", 300}}}}}},
       "channels.C.limit must be finite and in range 0..255."},
      {json{{"channels", {{"C", {{"gamma", 0}}}}}},
       "channels.C.gamma must be finite and in range 0.1..5."},
      {json{{"channels", {{"K", {{"lut", json::array()}}}}}},
       "channels.K.lut must be null or an array of exactly 256 numbers."},
      {json{{"filename_copies", {{"markers", 5}}}},
       "filename_copies.markers must be a string or array."},
      {json{{"rip_performance", {{"autotune", "x"}}}},
       "rip_performance.autotune must be an object."},
  };
  for (const auto &[doc, message] : cases) {
    RipSettings s;
    s.ui_language = "fr";
    std::string error;
    EXPECT_FALSE(rip_settings_from_json(doc, s, &error)) << message;
    EXPECT_EQ(error, message);
    EXPECT_EQ(s.ui_language, "fr");
  }

  // Through the file: the valid members are not used either.
  test::TempFolder dir;
  // ui_language "ru" is valid but is not used, because sheet_width_in fails.
  const std::string path =
      dir.write_file("settings.json", R"({"ui_language": "ru", "sheet_width_in": "12"})");
  test::LogCapture log;
  EXPECT_EQ(load_rip_settings_file(path), RipSettings{});
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                invalid_line(path, "sheet_width_in must be a finite number.")});
}

// Entries are checked in order, and the message names the first bad index. out keeps its earlier
// {1} until a table passes, and a JSON null empties it.
TEST(RipSettings, LutEntriesAreCheckedOneByOne) {
  json lut = json::array();
  for (int i = 0; i < 256; ++i) {
    lut.push_back(i);
  }
  json bad_type = lut;
  bad_type[7] = "x";
  json bad_range = lut;
  bad_range[0] = 255.5;
  std::string error;
  std::vector<float> out{1.0F};
  EXPECT_FALSE(channel_lut_from_json(bad_type, out, &error, "channels.C.lut"));
  EXPECT_EQ(error, "channels.C.lut[7] must be a finite number.");
  EXPECT_FALSE(channel_lut_from_json(bad_range, out, &error, "channels.C.lut"));
  EXPECT_EQ(error, "channels.C.lut[0] must be finite and in range 0..255.");
  EXPECT_EQ(out, std::vector<float>{1.0F});
  ASSERT_TRUE(channel_lut_from_json(lut, out, &error, "channels.C.lut"));
  EXPECT_EQ(out.size(), 256U);
  EXPECT_EQ(out[255], 255.0F);
  ASSERT_TRUE(channel_lut_from_json(nullptr, out, &error, "channels.C.lut"));
  EXPECT_TRUE(out.empty());
}

// Bounds are inclusive: width 0.01, length 10000, gamma 0.1 and 5, and limit 0 all pass. Channel
// keys match exactly, so "y" is ignored even though 7 is not an object, and C keeps its default
// limit of 220.
TEST(RipSettings, AcceptsBoundsAndPartialChannels) {
  RipSettings s;
  s.channels[1].lut.assign(256, 3.0F);
  ASSERT_TRUE(rip_settings_from_json(json::parse(R"({"sheet_width_in": 0.01, "max_length_in": 10000,
                      "channels": {"Y": {"gamma": 5, "limit": 0}, "y": 7,
                                   "C": {"gamma": 0.1, "lut": null}},
                      "display_units": " Milli-Meters ", "unknown": [1]})"),
                                     s, nullptr));
  EXPECT_EQ(s.sheet_width_in, 0.01F);
  EXPECT_EQ(s.max_length_in, 10000.0F);
  EXPECT_EQ(s.channels[2].gamma, 5.0F);
  EXPECT_EQ(s.channels[2].limit, 0.0F);
  EXPECT_EQ(s.channels[0].gamma, 0.1F);
  EXPECT_EQ(s.channels[0].limit, 220.0F);
  // Built from the defaults, not from the record passed in.
  EXPECT_TRUE(s.channels[1].lut.empty());
  // " Milli-Meters " normalizes to "mm".
  EXPECT_EQ(s.display_units, "mm");

  test::LogCapture log;
  // An unknown unit does not fail the read: it becomes "in" and logs one line naming the word.
  ASSERT_TRUE(rip_settings_from_json(json{{"display_units", "furlongs"}}, s, nullptr));
  EXPECT_EQ(s.display_units, "in");
  EXPECT_EQ(log.count_containing("furlongs"), 1U);
}

class RipSettingsFile : public testing::Test {
protected:
  // Points the settings home at a scratch folder for each fixture test.
  test::ScopedSettingsHome home_;
};

// The saved file starts with "channels" at a two-space indent because keys are sorted, and it has
// no final newline. UTF-8 text is written unescaped, and floats are written as doubles, so gamma
// 1.2F appears as 1.2000000476837158.
TEST_F(RipSettingsFile, SavesSortedIndentedWithoutFinalNewlineAndLoadsBack) {
  RipSettings s;
  s.channels[4].lut.resize(256);
  for (std::size_t i = 0; i < 256; ++i) {
    s.channels[4].lut[i] = static_cast<float>(i) * 0.5F;
  }
  s.channels[0].lut = {1.0F, 2.0F}; // not a table: written as null
  s.custom_output_folder_enabled = true;
  s.custom_output_folder_path = "/srv/out/Ünïcode";
  s.display_units = "Centimeters";
  // Markers are trimmed, lower-cased and deduplicated on save, so " pcs " and "PCS" both become
  // "pcs".
  s.filename_copies.markers = {" pcs ", "PCS", "копий"};
  s.rip_performance.mode = RipPerformanceMode::manual;
  s.rip_performance.row_threads = 99;
  ASSERT_TRUE(save_rip_settings(s));

  const std::string path = home_.settings_dir() + "/settings.json";
  const std::string text = test::read_whole_file(path);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\n  \"channels\": {", 0), 0U);
  EXPECT_NE(text.find("\"gamma\": 1.2000000476837158"), std::string::npos);
  EXPECT_NE(text.find("Ünïcode"), std::string::npos);
  EXPECT_LT(text.find("\"channels\""), text.find("\"custom_output_folder_enabled\""));
  EXPECT_LT(text.find("\"ui_language\""), text.find("\"width_policy\""));

  const json doc = json::parse(text);
  EXPECT_EQ(doc.size(), 14U);
  EXPECT_TRUE(doc["channels"]["C"]["lut"].is_null());
  EXPECT_EQ(doc["display_units"], "cm");
  EXPECT_EQ(doc["filename_copies"]["markers"], json({"pcs", "копий"}));
  EXPECT_EQ(doc["filename_copies"]["position"], "marker_before_number");
  EXPECT_EQ(doc["rip_performance"]["row_threads"], 64);

  test::LogCapture log;
  const RipSettings back = load_rip_settings();
  EXPECT_TRUE(log.messages().empty());
  // The expected record applies the same changes the save made: the two-entry table is cleared,
  // units become "cm", markers are deduplicated, and performance is normalized with 0 cores.
  RipSettings expected = s;
  expected.channels[0].lut.clear();
  expected.display_units = "cm";
  expected.filename_copies.markers = {"pcs", "копий"};
  expected.rip_performance = normalize_rip_performance_settings(s.rip_performance, 0);
  EXPECT_EQ(back, expected);
}

TEST_F(RipSettingsFile, WriterKeepsEveryValueInsideTheReadersRanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  RipSettings s;
  s.sheet_width_in = 0.001F;
  s.max_length_in = inf;
  s.nesting_gap_in = nan;
  s.channels[0].limit = 300.0F;
  s.channels[1].limit = nan;
  s.channels[2].gamma = 0.0F;
  s.channels[3].gamma = 0.05F;
  s.channels[4].lut.assign(256, -4.0F);
  s.channels[4].lut[9] = nan;
  s.channels[4].lut[10] = 999.0F;
  s.last_tiff_path = std::string(32767, 'a') + "é"; // 32769 bytes
  // A 32768-byte marker is saved whole, while a longer one makes the save fail, as the next test
  // shows.
  s.filename_copies.markers = {std::string(32768, 'm')};
  const std::string path = home_.settings_dir() + "/settings.json";
  ASSERT_TRUE(save_rip_settings_file(s, path));

  test::LogCapture log;
  const RipSettings back = load_rip_settings_file(path);
  EXPECT_TRUE(log.messages().empty()) << log.messages()[0];
  EXPECT_EQ(back.sheet_width_in, 0.01F); // the float nearest 0.01, just below it, is the bound
  EXPECT_EQ(back.max_length_in, 10000.0F);
  EXPECT_EQ(back.nesting_gap_in, 0.5F);
  EXPECT_EQ(back.channels[0].limit, 255.0F);
  EXPECT_EQ(back.channels[1].limit, 255.0F);
  EXPECT_EQ(back.channels[2].gamma, 1.0F);
  EXPECT_EQ(back.channels[3].gamma, 0.1F);
  EXPECT_EQ(back.channels[4].lut[0], 0.0F);
  EXPECT_EQ(back.channels[4].lut[9], 0.0F);
  EXPECT_EQ(back.channels[4].lut[10], 255.0F);
  EXPECT_EQ(back.last_tiff_path, std::string(32767, 'a')); // cut before the split character
  ASSERT_EQ(back.filename_copies.markers.size(), 1U);
  EXPECT_EQ(back.filename_copies.markers[0].size(), 32768U);
}

TEST_F(RipSettingsFile, RefusesAMarkerItsReaderWouldRefuse) {
  // Cutting the marker would make it match other names; the file on disk stays as it was.
  const std::string path = home_.settings_dir() + "/settings.json";
  RipSettings s;
  s.filename_copies.markers = {"pcs"};
  ASSERT_TRUE(save_rip_settings_file(s, path));
  s.filename_copies.markers = {"copies", std::string(40000, 'm')};
  test::LogCapture log;
  // The refused save leaves the earlier file in place, so the reload still shows "pcs".
  EXPECT_FALSE(save_rip_settings_file(s, path));
  EXPECT_EQ(load_rip_settings_file(path).filename_copies.markers, std::vector<std::string>{"pcs"});
}

// Width 900 makes the user's file invalid. Loading returns defaults and leaves the file alone. The
// first save copies the file to ".rejected" and logs that once, and later saves over the now-valid
// file keep no copy.
TEST_F(RipSettingsFile, RejectedFileIsKeptOnceBeforeTheFirstOverwrite) {
  const std::string path = home_.settings_dir() + "/settings.json";
  const std::string rejected = path + ".rejected";
  const std::string user_text = R"({"ui_language": "ru", "sheet_width_in": 900})";
  std::filesystem::create_directories(home_.settings_dir());
  test::TempFolder scratch;
  std::filesystem::copy_file(scratch.write_file("s.json", user_text), path);

  test::LogCapture log;
  const RipSettings loaded = load_rip_settings();
  EXPECT_EQ(loaded, RipSettings{});
  EXPECT_FALSE(std::filesystem::exists(rejected)); // loading never touches the files
  log.clear();

  ASSERT_TRUE(save_rip_settings(loaded));
  EXPECT_EQ(test::read_whole_file(rejected), user_text);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"RipSettings: kept rejected file '" + path +
                                                     "' as '" + rejected + "'."});
  // The new file is valid, so later saves overwrite it without keeping anything.
  log.clear();
  RipSettings changed = loaded;
  changed.ui_language = "es";
  ASSERT_TRUE(save_rip_settings(changed));
  EXPECT_EQ(test::read_whole_file(rejected), user_text);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(load_rip_settings().ui_language, "es");
}

// An unknown unit only falls back and does not make the file invalid, so the file is overwritten
// with no ".rejected" copy and no log line.
TEST_F(RipSettingsFile, ValidFileIsOverwrittenWithoutNoise) {
  const std::string path = home_.settings_dir() + "/settings.json";
  std::filesystem::create_directories(home_.settings_dir());
  test::TempFolder scratch;
  std::filesystem::copy_file(scratch.write_file("s.json", R"({"display_units": "furlongs"})"),
                             path);
  test::LogCapture log;
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_FALSE(std::filesystem::exists(path + ".rejected"));
}

// Text that is not JSON is also kept as ".rejected", with one log line.
TEST_F(RipSettingsFile, UnparsableFileIsKeptToo) {
  const std::string path = home_.settings_dir() + "/settings.json";
  std::filesystem::create_directories(home_.settings_dir());
  test::TempFolder scratch;
  std::filesystem::copy_file(scratch.write_file("s.json", "{ not json"), path);
  test::LogCapture log;
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  EXPECT_EQ(test::read_whole_file(path + ".rejected"), "{ not json");
  EXPECT_EQ(log.messages().size(), 1U);
}

// Covers two failing saves: a directory standing at the target path, which is left in place, and a
// ui_language byte 0xFF that is not valid UTF-8. Each returns false and logs a "save failed" line.
TEST_F(RipSettingsFile, FailedSaveIsLoggedAndReported) {
  test::TempFolder dir;
  // A folder stands where the file must go.
  const std::string path = dir.file("settings.json");
  std::filesystem::create_directories(path);
  test::LogCapture log;
  EXPECT_FALSE(save_rip_settings_file(RipSettings{}, path));
  ASSERT_EQ(log.messages().size(), 1U);
  EXPECT_EQ(log.messages()[0].rfind("RipSettings: save failed for '" + path + "': ", 0), 0U);
  EXPECT_TRUE(std::filesystem::is_directory(path));

  RipSettings bad;
  bad.ui_language = "\xFF";
  log.clear();
  EXPECT_FALSE(save_rip_settings_file(bad, dir.file("other.json")));
  EXPECT_EQ(log.count_containing("RipSettings: save failed for '"), 1U);
}

// A channel without a 256-entry table maps input i to pow(i / 255, gamma) * limit. C with gamma
// 1.2 and limit 220 gives 0 at 0 and 220 at 255. A NaN limit acts as 255, and gamma 0 or NaN acts
// as 1, so 51 maps linearly, for example 190 * 51 / 255 = 38. Table entries are clamped to 0..255,
// and the sixth LUT comes out equal to the fifth.
TEST(RipSettings, ChannelLuts) {
  RipSettings s;
  s.channels[1].limit = std::numeric_limits<float>::quiet_NaN();
  s.channels[2].gamma = 0.0F;
  s.channels[3].gamma = std::numeric_limits<float>::quiet_NaN();
  s.channels[4].lut.assign(256, 300.0F);
  s.channels[4].lut[0] = -1.0F;
  const auto luts = build_channel_luts(s);
  EXPECT_EQ(luts[0][0], 0.0F);
  EXPECT_EQ(luts[0][255], 220.0F);
  EXPECT_FLOAT_EQ(luts[0][128], std::pow(128.0F / 255.0F, 1.2F) * 220.0F);
  EXPECT_EQ(luts[1][255], 255.0F);
  EXPECT_FLOAT_EQ(luts[2][51], 190.0F * 51.0F / 255.0F);
  EXPECT_FLOAT_EQ(luts[3][51], 150.0F * 51.0F / 255.0F);
  EXPECT_EQ(luts[4][0], 0.0F);
  EXPECT_EQ(luts[4][1], 255.0F);
  EXPECT_EQ(luts[5], luts[4]);
}

} // namespace
} // namespace pelmo
