/*
 * Tests reading a copy count from a file name: parse_copies_from_file_name looks in the name's
 * stem for a marker word beside a number, in the order the settings' position gives, and clamps
 * the number into the given bounds. The helpers it rests on are tested as well: strict UTF-8
 * decoding with lowercasing, stem extraction, normalizing the marker list, and reading and
 * validating the settings member from JSON with exact error texts.
 */
#include "settings/filename_copies.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelmo {
namespace {

using nlohmann::json;

// Enabled rules with the chosen position; the markers keep their defaults, which the cases show
// match "copies" in any case and a Cyrillic form.
FilenameCopiesSettings
enabled_rules(FilenameCopiesPosition position = FilenameCopiesPosition::marker_before_number) {
  FilenameCopiesSettings rules;
  rules.enabled = true;
  rules.position = position;
  return rules;
}

// From the cases: marker and number may touch or be parted by one space or underscore, but not two
// spaces or a letter; anything may follow the digits; 0 rises to 1 and 1500 or a forty-digit
// number falls to 999; the first marker found wins; a marker only in a folder name is not seen; a
// name with an invalid byte gives nothing.
TEST(FilenameCopies, MarkerBeforeNumber) {
  const FilenameCopiesSettings rules = enabled_rules();
  const std::pair<const char *, std::optional<std::uint32_t>> cases[] = {
      {"Logo copies 25.png", 25},
      {"Logo_COPIES_25.png", 25},
      {"Logocopies25.png", 25},
      {"Logo copies25x.png", 25},
      {"Logo copies  25.png", std::nullopt},
      {"Logo copiesx25.png", std::nullopt},
      {"Logo copies x25.png", std::nullopt},
      {"copies 0.png", 1},
      {"copies 1500.png", 999},
      {"copies 1234567890123456789012345678901234567890.png", 999},
      {"copies 3 copies 7.png", 3},
      {"copies 5.x2.png", 5},
      {"/data/copies 9/Logo.png", std::nullopt},
      {"Logo copies", std::nullopt},
      {"Logo КОПИИ 4.tif", 4},
      // Linux names: ":" is part of the name.
      {"Logo: copies 5.png", 5},
      {"Logo \xFF copies 5.png", std::nullopt},
  };
  for (const auto &[name, expected] : cases) {
    EXPECT_EQ(parse_copies_from_file_name(name, rules, 1, 999), expected) << name;
  }
}

// The number must come right before the marker or one separator before it; a letter between them,
// a marker with nothing before it, or the marker first all fail, while letters before the number
// do not matter.
TEST(FilenameCopies, NumberBeforeMarker) {
  const FilenameCopiesSettings rules = enabled_rules(FilenameCopiesPosition::number_before_marker);
  const std::pair<const char *, std::optional<std::uint32_t>> cases[] = {
      {"12 копий.png", 12},           {"12КОПИЙ.png", 12},
      {"12-copies.png", 12},          {"abc12copies.png", 12},
      {"copies12.png", std::nullopt}, {"x copies.png", std::nullopt},
      {" copies.png", std::nullopt},  {"12xcopies.png", std::nullopt},
  };
  for (const auto &[name, expected] : cases) {
    EXPECT_EQ(parse_copies_from_file_name(name, rules, 1, 999), expected) << name;
  }
}

TEST(FilenameCopies, MarkerOrderAndDisabledRules) {
  FilenameCopiesSettings rules = enabled_rules();
  rules.markers = {"cop", "copies"};
  // "cop" matches at 0 but is followed by a letter; "copies" matches at the same index.
  EXPECT_EQ(parse_copies_from_file_name("copies 5.png", rules, 1, 999), 5U);
  // With no markers nothing matches, even when enabled.
  rules.markers.clear();
  EXPECT_EQ(parse_copies_from_file_name("copies 5.png", rules, 1, 999), std::nullopt);
  // Default settings read no count at all.
  FilenameCopiesSettings off;
  EXPECT_EQ(parse_copies_from_file_name("copies 5.png", off, 1, 999), std::nullopt);
  // Bounds may come in either order.
  EXPECT_EQ(parse_copies_from_file_name("copies 50.png", enabled_rules(), 10, 2), 10U);
}

// Entries are trimmed, blank and invalid ones dropped, and later case-insensitive duplicates
// removed, keeping the first spelling: "Copies" outlasts " copies " and "COPIES", "Ёлка" outlasts
// "ёЛКА".
TEST(FilenameCopies, NormalizeMarkers) {
  EXPECT_EQ(normalize_filename_copies_markers(
                {"Copies", " copies ", "COPIES", "   ", "", "\xC0\x80", "Ёлка", "ёЛКА"}),
            (std::vector<std::string>{"Copies", "Ёлка"}));
}

// The stem is what follows the last '/', minus the last extension; a name of only a leading dot or
// only dots stays whole, "dir/" comes back as given, and ':' and '\\' are ordinary characters.
TEST(FilenameCopies, StemUsesLastSlashOnly) {
  const std::pair<const char *, const char *> cases[] = {
      {"/a/b/name.tar.gz", "name.tar"},
      {"name.", "name"},
      {".hidden", ".hidden"},
      {"..", ".."},
      {"a", "a"},
      {"dir/", "dir/"},
      {"a:b.png", "a:b"},
      {"c:\\x\\y.png", "c:\\x\\y"},
  };
  for (const auto &[path, stem] : cases) {
    EXPECT_EQ(file_name_stem_utf8(path), stem) << path;
  }
}

TEST(FilenameCopies, StrictUtf8Decoding) {
  const std::pair<std::string, bool> cases[] = {
      {"\xE0\xA0\x80", true},      {"\xE0\x9F\xBF", false}, // overlong
      {"\xED\x9F\xBF", true},      {"\xED\xA0\x80", false}, // surrogate
      {"\xF4\x8F\xBF\xBF", true},  {"\xF4\x90\x80\x80", false},
      {"\xC1\xBF", false},         {"\xC3", false},
      {"\xF5\x80\x80\x80", false},
  };
  for (const auto &[text, ok] : cases) {
    // Each case decodes one sequence from position 0 and expects only the verdict.
    std::size_t pos = 0;
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8_code_point(text, pos, cp), ok) << testing::PrintToString(text);
  }
  // Latin and Cyrillic capitals, Ё included, are lowered.
  std::vector<char32_t> folded;
  ASSERT_TRUE(decode_lowercase_code_points("AЯЁz", folded));
  EXPECT_EQ(folded, (std::vector<char32_t>{U'a', U'я', U'ё', U'z'}));
  // folded still held four code points from the call before; an invalid byte makes the call fail
  // and leave the vector empty, not half filled.
  EXPECT_FALSE(decode_lowercase_code_points("a\xFF", folded));
  EXPECT_TRUE(folded.empty());
}

TEST(FilenameCopies, ReadsMember) {
  FilenameCopiesSettings s;
  ASSERT_TRUE(
      filename_copies_from_json(json::parse(R"({"enabled": true, "position": "Number Before Marker",
                      "markers": "copies; копии,\tpcs"})"),
                                s, nullptr));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.position, FilenameCopiesPosition::number_before_marker);
  EXPECT_EQ(s.markers, (std::vector<std::string>{"copies", "копии", "pcs"}));

  // Loose spellings are accepted, and "after" selects the marker-first order.
  for (const char *word : {"number-before", "BEFORE"}) {
    EXPECT_EQ(parse_filename_copies_position(word), FilenameCopiesPosition::number_before_marker);
  }
  EXPECT_EQ(parse_filename_copies_position("after"), FilenameCopiesPosition::marker_before_number);

  // An empty array clears the markers.
  ASSERT_TRUE(filename_copies_from_json(json::parse(R"({"markers": []})"), s, nullptr));
  EXPECT_TRUE(s.markers.empty());
}

TEST(FilenameCopies, RefusesBadMember) {
  // Each message names the member and, for arrays, the index; 32769 bytes is one past the accepted
  // size, for one item or for the whole string.
  const std::pair<json, const char *> cases[] = {
      {json::array(), "filename_copies must be an object."},
      {json{{"enabled", 1}}, "filename_copies.enabled must be a boolean."},
      {json{{"position", 1}}, "filename_copies.position must be a string."},
      {json{{"markers", json::array({"a", 2})}}, "filename_copies.markers[1] must be a string."},
      {json{{"markers", json::array({std::string(32769, 'a')})}},
       "filename_copies.markers[0] is too large."},
      {json{{"markers", std::string(32769, 'a')}}, "filename_copies.markers is too large."},
      {json{{"markers", 5}}, "filename_copies.markers must be a string or array."},
  };
  for (const auto &[doc, message] : cases) {
    FilenameCopiesSettings s;
    std::string error;
    EXPECT_FALSE(filename_copies_from_json(doc, s, &error)) << doc.dump().substr(0, 60);
    EXPECT_EQ(error, message);
    // A refused member leaves the settings at their defaults, untouched by the part read before
    // the error.
    EXPECT_EQ(s, FilenameCopiesSettings{});
  }
}

} // namespace
} // namespace pelmo
