/*
 * Exercises the plain form dialogs that serve as fallbacks for the settings pages. Each form
 * handler is driven through a FakeFormView, which holds control state and forwards actions to the
 * handler, and a RecordingPort, which records message boxes and answers file choosers. Each test
 * builds a request and a result and calls init on the form with the view. It then types, toggles,
 * selects and clicks as an operator would, and reads the result only after a click ends the
 * dialog. Refused input is expected to leave the dialog open, with a box or a status text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gui/dialogs/settings/settings_fallbacks.h"
#include "settings/job_settings_override.h"
#include "settings/print_modes.h"
#include "settings_fakes.h"

namespace pelmo {
namespace {

using test::FakeFormView;
using test::RecordingPort;

// Builds a request whose base is the default JobSettings with no override applied, shown in inches
// unless `units` says otherwise; the target label reappears in the override header text.
JobSettingsDialogRequest request_in(JobSettingsDialogMode mode, const std::string &units = "in") {
  JobSettingsDialogRequest request;
  request.mode = mode;
  request.base = apply_job_settings_override(JobSettings{}, std::nullopt);
  request.display_units = units;
  request.target_label = "a.png";
  return request;
}

// Each layout must give every control a distinct id and keep each control's right and bottom edges
// inside the layout's width and height.
TEST(SettingsFallbackLayouts, EveryAddressedControlIsInTheLayoutOnce) {
  for (const FormLayout &layout :
       {job_settings_fallback_layout(), channel_config_layout(), edit_size_fallback_layout(),
        filename_copies_fallback_layout(UiLanguage::English)}) {
    std::set<int> ids;
    for (const FormControl &c : layout.controls) {
      // std::set::insert returns false in `.second` for an id already seen, so a duplicate control
      // id fails here with the caption and id named.
      EXPECT_TRUE(ids.insert(c.id).second) << layout.caption << " " << c.id;
      EXPECT_LE(c.x + c.width, layout.width) << layout.caption << " " << c.id;
      EXPECT_LE(c.y + c.height, layout.height) << layout.caption << " " << c.id;
    }
  }
  // Pins the job form's control count, so adding or dropping a control must update this number.
  EXPECT_EQ(job_settings_fallback_layout().controls.size(), 62U);
}

// Shared state for the job form tests: the port collects message boxes, and the result receives
// what an accepted dialog writes.
struct JobFallback : ::testing::Test {
  RecordingPort port;
  JobSettingsDialogResult result;
};

TEST_F(JobFallback, ReadsTypedLengthsInUnitsAndRefusesBadOnesWithABox) {
  JobSettingsDialogRequest request = request_in(JobSettingsDialogMode::Defaults, "mm");
  JobSettingsFallback form(request, result);
  FakeFormView view(job_settings_fallback_layout(), port);
  form.init(view);
  // The default sheet width shown in millimetres is 584.200, which is 23 in times 25.4.
  EXPECT_EQ(view.text(kJsWidth), "584.200");
  EXPECT_FALSE(view.visible(kJsOverride));
  EXPECT_TRUE(view.visible(kJsConfig));
  EXPECT_EQ(view.text(kJsLabelWidth), "Sheet width (mm):");

  // Each case types one bad value, clicks OK, expects its box text, then restores the field so
  // that the next case fails only on its own value.
  const struct {
    int id;
    const char *text;
    const char *message;
  } bad[] = {
      {kJsWidth, "abc", "Invalid sheet width. Use a positive number."},
      {kJsWidth, "inf", "Invalid sheet width. Use a positive number."},
      {kJsWidth, "0", "Invalid sheet width. Use a positive number."},
      {kJsMarginLeft, "300", "Left + right margins must be less than sheet width."},
      {kJsChokeLevel, "2.5", "Invalid choke level. Use an integer from 0 to 5."},
  };
  for (const auto &b : bad) {
    const std::string before = view.text(b.id);
    view.type(form, b.id, b.text);
    if (b.id == kJsMarginLeft) {
      // With the left margin at 300 and the right at 284.2, the sum is 584.2, which equals the
      // sheet width, so the "less than" rule refuses it.
      view.type(form, kJsMarginRight, "284.2");
    }
    view.click(form, kJsOk);
    ASSERT_FALSE(port.boxes.empty());
    EXPECT_EQ(port.boxes.back().text, b.message);
    EXPECT_EQ(port.boxes.back().caption, "Job Settings");
    EXPECT_EQ(port.boxes.back().owner, view.owner());
    EXPECT_FALSE(view.ended);
    // Puts the old text back and zeroes the right margin so that the previous case leaves nothing
    // behind.
    view.type(form, b.id, before);
    view.type(form, kJsMarginRight, "0.000");
  }
  // 609.6 mm divided by 25.4 gives 24 in, which is the stored value checked below.
  view.type(form, kJsWidth, "609.6");
  view.click(form, kJsOk);
  EXPECT_EQ(view.ended, kJsOk);
  EXPECT_FLOAT_EQ(result.settings.sheet_width_in, 24.0F);
}

TEST_F(JobFallback, OverrideBoxClearedReturnsTheBase) {
  JobSettingsDialogRequest request = request_in(JobSettingsDialogMode::FileOverride);
  JobSettingsOverride item;
  item.nesting_gap_in = 0.25F;
  request.item_override = item;
  JobSettingsFallback form(request, result);
  FakeFormView view(job_settings_fallback_layout(), port);
  form.init(view);
  EXPECT_TRUE(view.visible(kJsOverride));
  EXPECT_FALSE(view.visible(kJsConfig));
  EXPECT_EQ(view.text(kJsHeader), "Editing file override: a.png");
  EXPECT_EQ(view.text(kJsGap), "0.250");
  // Toggle flips the box's checked state and notifies the form, so it is preset to checked here
  // and the toggle turns the override off.
  view.at(kJsOverride).checked = true;
  view.toggle(form, kJsOverride);
  EXPECT_FALSE(view.enabled(kJsGap));
  // With the override off, the lengths are not read, so this text is accepted and the result is
  // the unchanged base.
  view.type(form, kJsWidth, "garbage"); // not read
  view.click(form, kJsOk);
  EXPECT_EQ(view.ended, kJsOk);
  EXPECT_FALSE(request.override_enabled);
  EXPECT_EQ(result.settings, request.base);
}

TEST_F(JobFallback, UnchangedNestOverrideIsRemoved) {
  JobSettingsDialogRequest request = request_in(JobSettingsDialogMode::NestOverride);
  JobSettingsFallback form(request, result);
  FakeFormView view(job_settings_fallback_layout(), port);
  form.init(view);
  // Turning the override on and pressing OK without editing anything yields no stored override and
  // leaves the override flag cleared.
  view.toggle(form, kJsOverride); // on, with no stored override
  EXPECT_TRUE(view.enabled(kJsGap));
  view.click(form, kJsOk);
  EXPECT_EQ(view.ended, kJsOk);
  EXPECT_FALSE(request.override_enabled);
  EXPECT_FALSE(result.item_override);
}

TEST_F(JobFallback, HeadChangeAndEnableRules) {
  JobSettingsDialogRequest request = request_in(JobSettingsDialogMode::Defaults);
  JobSettingsFallback form(request, result);
  FakeFormView view(job_settings_fallback_layout(), port);
  form.init(view);
  // In Defaults mode the board combo holds a single item and stays disabled.
  EXPECT_FALSE(view.enabled(kJsBoard));
  EXPECT_EQ(view.at(kJsBoard).items.size(), 1U);
  // Item 2 of the head combo is the xp600; choosing it replaces the working channel map and
  // refills the print mode combo from that head's catalog.
  view.select(form, kJsHead, 2);
  EXPECT_EQ(form.working().output_channel_map, default_output_channel_map(PrintHead::xp600));
  EXPECT_EQ(view.at(kJsMode).items.size(), print_mode_catalog_for_head(PrintHead::xp600).size());

  // Checked and then toggled, the ICC box turns off and disables the RGB browse button; toggling
  // again turns it on and enables the button.
  view.at(kJsIcc).checked = true;
  view.toggle(form, kJsIcc);
  EXPECT_FALSE(view.enabled(kJsRgbBrowse));
  view.toggle(form, kJsIcc);
  EXPECT_TRUE(view.enabled(kJsRgbBrowse));

  // Choke mode item 0 hides the minimum width row and item 1 shows it.
  view.select(form, kJsChokeMode, 0);
  EXPECT_FALSE(view.visible(kJsMinWidth));
  view.select(form, kJsChokeMode, 1);
  EXPECT_TRUE(view.visible(kJsMinWidth));
  view.at(kJsChoke).checked = true;
  view.toggle(form, kJsChoke); // off: the adaptive row stays, disabled
  EXPECT_TRUE(view.visible(kJsMinWidth));
  EXPECT_FALSE(view.enabled(kJsMinWidth));
  // With the choke off, the level field is not parsed, so the garbage text passes and the stored
  // choke amount is 0.
  view.type(form, kJsChokeLevel, "garbage");
  view.click(form, kJsOk);
  EXPECT_EQ(view.ended, kJsOk);
  EXPECT_EQ(result.settings.white_choke_amount_px_at_300dpi, 0.0F);

  // The port returns this path as the chooser's answer, and the browse click writes it into the
  // path field.
  port.chosen_file = "/p/x.icc";
  view.click(form, kJsRgbBrowse);
  EXPECT_EQ(view.text(kJsRgbPath), "/p/x.icc");
}

TEST(ChannelConfig, XP600KeepsItsSeventhSlotWhite) {
  RecordingPort port;
  JobSettings settings;
  settings.print_head = PrintHead::xp600;
  settings.output_channel_map = {OutputChannel::K, OutputChannel::C, OutputChannel::M,
                                 OutputChannel::Y, OutputChannel::Off, OutputChannel::Off,
                                 OutputChannel::K};
  DialogOwner owner_seen;
  // The form runner takes the place of the real dialog loop: it inits the handler on a fake view,
  // plays the clicks, and returns the id of the button that ended the form.
  port.form_runner = [&](const FormLayout &layout, FormHandler &handler, const DialogOwner &owner) {
    owner_seen = owner;
    FakeFormView view(layout, port);
    handler.init(view);
    view.select(handler, 857 + 2 * 4, 4); // slot 5: W
    view.click(handler, kChOk);
    return *view.ended;
  };
  // OK makes the call return true, and the owner passed in reaches the runner unchanged.
  ASSERT_TRUE(open_channel_config_dialog(port, DialogOwner(5), UiLanguage::English, settings));
  EXPECT_EQ(owner_seen, DialogOwner(5));
  // Choosing W for slot 5 also turns the seventh slot, which was K, into W, while the Off slots
  // stay Off.
  EXPECT_EQ(settings.output_channel_map,
            (OutputChannelMap{OutputChannel::K, OutputChannel::C, OutputChannel::M,
                              OutputChannel::Y, OutputChannel::W, OutputChannel::Off,
                              OutputChannel::W}));

  const OutputChannelMap before = settings.output_channel_map;
  port.form_runner = [&](const FormLayout &layout, FormHandler &handler, const DialogOwner &) {
    FakeFormView view(layout, port);
    handler.init(view);
    // Reset followed by Cancel makes the call return false and leaves the map as it was before.
    view.click(handler, kChReset);
    view.click(handler, kChCancel);
    return *view.ended;
  };
  EXPECT_FALSE(open_channel_config_dialog(port, DialogOwner(5), UiLanguage::English, settings));
  EXPECT_EQ(settings.output_channel_map, before);
}

TEST(EditSizeFallbackForm, ShowsUnitsHidesTheGapAndRefusesBadSizes) {
  RecordingPort port;
  EditSizeRequest request;
  request.width_in = 10.0F;
  request.height_in = 5.0F;
  request.display_units = "mm";
  // The result starts unchanged and holds the original sizes, so a refused OK can be detected by
  // `changed` staying false.
  EditSizeResult result{false, 10.0F, 5.0F};
  EditSizeFallback form(request, result);
  FakeFormView view(edit_size_fallback_layout(), port);
  form.init(view);
  EXPECT_EQ(view.caption, "Edit file size (mm)");
  EXPECT_EQ(view.text(kEsWidthLabel), "Width (mm):");
  EXPECT_FALSE(view.visible(kEsGap));
  // 10 in times 25.4 gives 254.000 mm.
  EXPECT_EQ(view.text(kEsWidth), "254.000");
  // 1e39 is above the largest float, so it fails to parse and gets the generic message rather than
  // the range message.
  view.type(form, kEsWidth, "1e39"); // beyond a float
  view.click(form, kEsOk);
  ASSERT_EQ(port.boxes.size(), 1U);
  EXPECT_EQ(port.boxes[0].text, "Enter valid positive width and height values.");
  view.type(form, kEsWidth, "1e30"); // a float, but no sheet is that wide
  view.click(form, kEsOk);
  ASSERT_EQ(port.boxes.size(), 2U);
  // The limits in inches are 0.01 to 500 for the width and 0.01 to 10000 for the height, shown in
  // millimetres: 0.254, 12700 and 254000.
  EXPECT_EQ(port.boxes[1].text,
            "Enter a width from 0.254 to 12700 mm and a height from 0.254 to 254000 mm.");
  EXPECT_FALSE(result.changed);
  // 508 mm divided by 25.4 gives the stored 20 in.
  view.type(form, kEsWidth, "508");
  view.click(form, kEsOk);
  EXPECT_EQ(view.ended, kEsOk);
  EXPECT_FLOAT_EQ(result.width_in, 20.0F);
}

TEST(FilenameCopiesFallbackForm, AddRemoveAndOk) {
  RecordingPort port;
  FilenameCopiesSettings input;
  input.enabled = true;
  input.markers = {"copies"};
  FilenameCopiesSettings output = input;
  FilenameCopiesFallback form(input, UiLanguage::English, output);
  FakeFormView view(filename_copies_fallback_layout(UiLanguage::English), port);
  form.init(view);
  EXPECT_EQ(view.selection(kFcList), 0);
  // The added text is trimmed, so " copies " becomes "copies"; the form keeps that duplicate and
  // the case-distinct "Copies", while an all-blank entry is skipped.
  view.type(form, kFcNew, " copies ");
  view.click(form, kFcAdd);
  view.type(form, kFcNew, "Copies");
  view.click(form, kFcAdd);
  view.type(form, kFcNew, "   ");
  view.click(form, kFcAdd);
  EXPECT_EQ(form.markers(), (std::vector<std::string>{"copies", "copies", "Copies"}));
  // After each add the newest marker is selected.
  EXPECT_EQ(view.selection(kFcList), 2);
  view.click(form, kFcRemove); // the last one: the new last one is selected
  EXPECT_EQ(view.selection(kFcList), 1);
  // With no row selected, Remove changes nothing.
  view.at(kFcList).selection = -1;
  view.click(form, kFcRemove);
  EXPECT_EQ(form.markers().size(), 2U);

  view.toggle(form, kFcEnabled);
  EXPECT_FALSE(view.enabled(kFcList));
  view.type(form, kFcNew, "pending"); // not stored without Add
  view.click(form, kFcOk);
  EXPECT_EQ(view.ended, kFcOk);
  // On OK the form list {"copies", "copies"} is stored as a single "copies", duplicates being
  // dropped, and the unchecked box stores enabled as false.
  EXPECT_EQ(output.markers, std::vector<std::string>{"copies"});
  EXPECT_FALSE(output.enabled);
}

// Both refusals set the status text and keep the dialog open; output must still equal input
// afterwards.
TEST(FilenameCopiesFallbackForm, RefusesExtractionWithoutMarkersAndOverlongMarkers) {
  RecordingPort port;
  FilenameCopiesSettings input;
  input.enabled = true;
  input.markers = {};
  FilenameCopiesSettings output = input;
  FilenameCopiesFallback form(input, UiLanguage::English, output);
  FakeFormView view(filename_copies_fallback_layout(UiLanguage::English), port);
  form.init(view);
  view.click(form, kFcOk);
  EXPECT_EQ(view.text(kFcStatus), "Add at least one marker before enabling extraction.");
  ASSERT_EQ(port.boxes.size(), 1U);
  EXPECT_EQ(port.boxes[0].caption, "Filename Copies");
  // 40000 bytes is over the 32768-byte limit, and the check runs on OK rather than on Add.
  view.type(form, kFcNew, std::string(40000, 'x'));
  view.click(form, kFcAdd);
  view.click(form, kFcOk);
  EXPECT_EQ(view.text(kFcStatus), "Marker is too long (at most 32768 bytes).");
  EXPECT_FALSE(view.ended);
  EXPECT_EQ(output, input);
}

} // namespace
} // namespace pelmo
