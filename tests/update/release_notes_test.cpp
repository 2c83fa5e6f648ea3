/*
 * Tests that ReleaseNotes::load reads a JSON file and refuses bad ones with fixed texts, and
 * checks its helper functions. Each fixture test writes content to a temporary file, loads it, and
 * checks the fields, the error text and the captured log lines.
 */
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "update/release_notes.h"

namespace pelmo {
namespace {

class ReleaseNotesTest : public ::testing::Test {
protected:
  // Writes under one fixed name, so each call replaces the previous file. Returns what
  // ReleaseNotes::load returns; on failure error_ holds the refusal text.
  bool load(const std::string &content) {
    const std::string path = folder_.write_file("release_notes.json", content);
    return ReleaseNotes::load(path, notes_, &error_);
  }

  test::TempFolder folder_;
  test::LogCapture log_;
  ReleaseNotes notes_;
  std::string error_;
};

TEST_F(ReleaseNotesTest, ReadsStringAndLocalizedFields) {
  // The non-string value "ru":7 and the unknown key "extra" do not refuse the file. The value is
  // left empty and the key is ignored. With only "fr" set, asking for English falls back to the
  // French text.
  ASSERT_TRUE(load(R"({"schema_version":2,"version":"0.1.8","build_id":"1102",
      "title":{"fr":"Nouveautés","ru":7},"body":"Faster.","extra":true})"))
      << error_;
  EXPECT_EQ(notes_.schema_version, 2);
  EXPECT_EQ(notes_.title.fr, "Nouveautés");
  EXPECT_TRUE(notes_.title.ru.empty());
  EXPECT_EQ(notes_.body.default_text, "Faster.");
  EXPECT_EQ(ReleaseNotes::localized_text(notes_.title, UiLanguage::English), "Nouveautés");
  EXPECT_EQ(ReleaseNotes::identity_key(notes_), "0.1.8|1102");
  EXPECT_TRUE(ReleaseNotes::matches_build(notes_, {"0.1.8", "1102", "", "", ""}));
  EXPECT_FALSE(ReleaseNotes::matches_build(notes_, {"0.1.8", "1101", "", "", ""}));
}

TEST_F(ReleaseNotesTest, RefusalsCarryTheirOwnText) {
  const std::string head = R"("schema_version":1,"version":"1","build_id":"2")";
  struct Case {
    std::string content;
    const char *error;
  };
  // The refusals show the order of the checks. schema_version must be an integer: 1.0 is invalid
  // and 0 is unsupported. After that come version, then build_id, then title before body. A
  // top-level array reads as a missing schema_version. An empty file is reported as invalid UTF-8,
  // not as unparsable JSON.
  const Case cases[] = {
      {"{}", "Missing or invalid release-notes schema_version."},
      {R"({"schema_version":1.0})", "Missing or invalid release-notes schema_version."},
      {R"({"schema_version":0})", "Unsupported release-notes schema_version."},
      {R"({"schema_version":1,"build_id":"2"})", "Missing release-notes version."},
      {R"({"schema_version":1,"version":"1"})", "Missing release-notes build_id."},
      {R"({"schema_version":1,"version":"","build_id":"2"})",
       "Release-notes version/build_id must be non-empty."},
      {"{" + head + R"(,"body":"b"})", "Missing required release-notes field: title"},
      {"{" + head + R"(,"title":"","body":"b"})",
       "Release-notes field 'title' does not contain any non-empty text."},
      {"{" + head + R"(,"title":{"en":""},"body":"b"})",
       "Release-notes field 'title' does not contain any non-empty text."},
      {"{" + head + R"(,"title":"t","body":[1]})",
       "Release-notes field 'body' must be either string or object with language keys."},
      {"[1]", "Missing or invalid release-notes schema_version."},
      {"{not json", "Cannot parse release notes JSON."},
      {"", "Release notes file is not valid UTF-8."},
      {"{\"a\":\"\xff\"}", "Release notes file is not valid UTF-8."},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(load(c.content)) << c.content;
    EXPECT_EQ(error_, c.error) << c.content;
  }
  EXPECT_TRUE(log_.contains("ReleaseNotes: JSON parse failed for '"));
  EXPECT_TRUE(log_.contains("ReleaseNotes: invalid UTF-8 in '"));
}

TEST_F(ReleaseNotesTest, MissingAndOversizedFiles) {
  const std::string missing = folder_.file("absent.json");
  EXPECT_FALSE(ReleaseNotes::load(missing, notes_, &error_));
  EXPECT_EQ(error_, "Cannot open release notes file: " + missing);
  EXPECT_TRUE(log_.messages().empty());

  // 1048577 bytes is one past 1048576, so the file is refused for its size and logs a "cannot
  // read" line.
  EXPECT_FALSE(load(std::string(1048577, ' ')));
  EXPECT_FALSE(error_.empty());
  EXPECT_TRUE(log_.contains("ReleaseNotes: cannot read '"));
}

// With only ru set, English gets ru. Once zh is also set, English prefers zh while Russian keeps
// ru. A set default_text wins for Spanish. An out-of-range language value gets en once en is set.
TEST(ReleaseNotesText, LanguageChoiceAndFallbackOrder) {
  LocalizedText text;
  text.ru = "ru";
  EXPECT_EQ(ReleaseNotes::localized_text(text, UiLanguage::English), "ru");
  text.zh = "zh";
  EXPECT_EQ(ReleaseNotes::localized_text(text, UiLanguage::English), "zh");
  EXPECT_EQ(ReleaseNotes::localized_text(text, UiLanguage::Russian), "ru");
  text.default_text = "default";
  EXPECT_EQ(ReleaseNotes::localized_text(text, UiLanguage::Spanish), "default");
  text.en = "en";
  EXPECT_EQ(ReleaseNotes::localized_text(text, static_cast<UiLanguage>(17)), "en");
  EXPECT_EQ(ReleaseNotes::localized_text(text, UiLanguage::Chinese), "zh");
}

TEST(ReleaseNotesText, IdentityAndPath) {
  ReleaseNotes notes;
  notes.version = "1.0";
  EXPECT_EQ(ReleaseNotes::identity_key(notes), "");
  // The notes file sits in the program's directory, with the doubled slash collapsed. A bare name
  // with no directory gives an empty path.
  EXPECT_EQ(release_notes_path("/opt/pelmo//pelmo_rip_gui"), "/opt/pelmo/release_notes.json");
  EXPECT_EQ(release_notes_path("pelmo_rip_gui"), "");
}

} // namespace
} // namespace pelmo
