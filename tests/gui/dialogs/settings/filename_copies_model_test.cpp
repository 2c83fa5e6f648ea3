/*
 * Tests the filename copies settings model: building the JSON page model from settings, reading
 * settings back from a submitted form, and checking settings before they are stored. Markers are
 * normalised on both paths: blanks around them are trimmed, empty ones are dropped, and a later
 * marker equal to an earlier one apart from letter case is removed.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "gui/dialogs/settings/filename_copies_model.h"

namespace pelmo {
namespace {

TEST(FilenameCopiesModel, PushesNormalisedMarkersAndLabels) {
  FilenameCopiesSettings settings;
  settings.enabled = true;
  // " copies " trims to a case-insensitive duplicate of "Copies" and "" is empty, so only the
  // first marker should reach the model.
  settings.markers = {"Copies", " copies ", ""};
  const nlohmann::json model = build_filename_copies_model(settings, UiLanguage::English);
  EXPECT_EQ(model["markers"], nlohmann::json({"Copies"}));
  EXPECT_EQ(model["position"], "marker_before_number");
  EXPECT_EQ(model["labels"]["windowCaption"], "Filename Copies");
  EXPECT_EQ(model["statusText"], model["labels"]["statusHint"]);
  // With the third argument true, the test expects the English hint even though the language is
  // Russian.
  const nlohmann::json probe = build_filename_copies_model(settings, UiLanguage::Russian, true);
  EXPECT_EQ(probe["labels"]["statusHint"], "Add one marker per row.");
}

// Wrong-typed values fall back to defaults: "yes" is not a bool, 1 is not a position name, a bare
// string is not a marker array, and an array is not a form object; position names are matched with
// their case.
TEST(FilenameCopiesModel, ReadsTheFormWithWrongTypesAsMissing) {
  struct Case {
    nlohmann::json form;
    FilenameCopiesSettings expected;
  } const cases[] = {
      {{{"enabled", true}, {"position", "number_before_marker"}, {"markers", {"copies", "batch"}}},
       {true, {"copies", "batch"}, FilenameCopiesPosition::number_before_marker}},
      {{{"enabled", "yes"}, {"position", 1}, {"markers", "copies"}},
       {false, {}, FilenameCopiesPosition::marker_before_number}},
      {{{"markers", {"copies", 7, "Copies", "  "}}, {"position", "Number_before_marker"}},
       {false, {"copies"}, FilenameCopiesPosition::marker_before_number}},
      {nlohmann::json::array(), {false, {}, FilenameCopiesPosition::marker_before_number}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(filename_copies_from_form(c.form), c.expected) << c.form;
  }
}

// An empty marker list is refused only while the feature is enabled.
TEST(FilenameCopiesModel, RefusesMarkersTheSettingsFileCannotHold) {
  FilenameCopiesSettings settings;
  settings.enabled = true;
  settings.markers = {};
  EXPECT_EQ(check_filename_copies(settings), FilenameCopiesCheck::NeedMarker);
  settings.enabled = false;
  EXPECT_EQ(check_filename_copies(settings), FilenameCopiesCheck::Accepted);
  settings.markers = {"copies", std::string(40000, 'a')};
  EXPECT_EQ(check_filename_copies(settings), FilenameCopiesCheck::MarkerTooLong);
  // The longest accepted marker is at least 32768 characters, and 40000 is over the limit.
  settings.markers = {std::string(32768, 'a')};
  EXPECT_EQ(check_filename_copies(settings), FilenameCopiesCheck::Accepted);

  // Ten thousand markers and markers that are not UTF-8.
  nlohmann::json markers = nlohmann::json::array();
  for (int i = 0; i < 10000; ++i) {
    markers.push_back("m" + std::to_string(i));
  }
  // The test expects this two-byte marker to be dropped on reading, leaving exactly the ten
  // thousand generated ones.
  markers.push_back(std::string("\xff\xfe", 2));
  const FilenameCopiesSettings many =
      filename_copies_from_form({{"enabled", true}, {"markers", markers}});
  EXPECT_EQ(many.markers.size(), 10000U);
  // A count of ten thousand markers is not itself refused.
  EXPECT_EQ(check_filename_copies(many), FilenameCopiesCheck::Accepted);
}

} // namespace
} // namespace pelmo
