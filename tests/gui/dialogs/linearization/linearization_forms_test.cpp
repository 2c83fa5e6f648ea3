/*
 * Drives the two linearization dialogs through a fake dialog port that replays queued clicks,
 * typing, toggles, paints and mouse moves, then checks the settings each form run leaves behind.
 * The settings form is checked for clamping typed values, cancelling, RXF import locking CMYK
 * edits, reset, error boxes, hover read-outs and zoom windows. The draft form is checked for
 * loading through its browse button, applying edits, hiding channels and leaving curves alone on
 * cancel. Each queued form script runs in order against the next form the code opens, so a zoom
 * test queues a second script for the zoom window.
 */
#include <gtest/gtest.h>

#include "gui/dialogs/linearization/linearization_forms.h"
#include "platform/canvas/image_canvas.h"
#include "support/fake_dialog_port.h"
#include "support/rxf_generator.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace lin = linearization_form;
namespace draft = draft_linearization_form;

using test::FakeDialogPort;
using test::FakeForm;

// Fixture that shares one port, one temporary folder and one RipSettings, and writes every
// generated RXF as chart.rxf so status lines can be matched by that name.
struct SettingsFormTest : ::testing::Test {
  FakeDialogPort port;
  test::TempFolder folder;
  RipSettings settings;

  bool run() { return run_linearization_settings_form(port, port.main_window(), settings); }
  std::string rxf(test::RxfShape shape) {
    return test::write_rxf_file(folder.path().string(), "chart.rxf", test::rxf_text(shape));
  }
};

TEST_F(SettingsFormTest, OkClampsTypedValuesAndCancelWaysReturnFalse) {
  // On OK, a limit of 150 % clamps to the full 255 device value and non-numeric text leaves
  // channel 1 at 220. A gamma of 7 clamps to 5 and "nan" gives 1.5.
  port.queue_form().type(lin::kLimitEdit, "150").type(lin::kLimitEdit + 1, "letters").type(lin::kGammaEdit + 2, "7").type(lin::kGammaEdit + 3, "nan").click(lin::kOkButton);
  EXPECT_TRUE(run());
  EXPECT_FLOAT_EQ(settings.channels[0].limit, 255.0F);
  EXPECT_FLOAT_EQ(settings.channels[1].limit, 220.0F);
  EXPECT_FLOAT_EQ(settings.channels[2].gamma, 5.0F);
  EXPECT_FLOAT_EQ(settings.channels[3].gamma, 1.5F);
  // Both ways out, the Cancel button and closing the form, must return false with the Cancel code,
  // leave no timer 1 behind and leave the settings equal to a default RipSettings.
  for (int way = 0; way < 2; ++way) {
    RipSettings copy;
    FakeDialogPort fresh;
    if (way == 0) {
      fresh.queue_form().type(lin::kLimitEdit, "10").click(lin::kCancelButton);
    } else {
      fresh.queue_form().type(lin::kLimitEdit, "10").cancel();
    }
    EXPECT_FALSE(run_linearization_settings_form(fresh, fresh.main_window(), copy));
    EXPECT_EQ(fresh.forms[0].code, lin::kCancelButton);
    EXPECT_FALSE(fresh.forms[0].form->timers.count(1));
    EXPECT_EQ(copy, RipSettings{});
  }
}

TEST_F(SettingsFormTest, ImportLocksRecommendedChannelsAndResetFreesThem) {
  port.chooser_answers.push_back(rxf(test::RxfShape::cmyk));
  // The chooser returns a CMYK chart, and the queued Yes answers the message box that the import
  // opens.
  port.box_answers = {MessageAnswer::Yes};
  port.queue_form()
      .type(lin::kGammaEdit + 4, "2.5")
      .click(lin::kImportButton)
      .then([](FakeForm &f) {
        for (int i = 0; i < 4; ++i) {
          EXPECT_FALSE(f.enabled(lin::kLimitEdit + i));
          EXPECT_FALSE(f.enabled(lin::kGammaEdit + i));
          EXPECT_EQ(f.text(lin::kChannelStatus + i), "CMYK recommendation from RXF (LUT)");
        }
        // After import only white stays editable, because the four CMYK channels now come from the
        // RXF LUTs.
        EXPECT_TRUE(f.enabled(lin::kLimitEdit + 4));
        EXPECT_EQ(f.text(lin::kChannelStatus + 4), "White is manual (limit + gamma)");
        EXPECT_EQ(f.text(lin::kStatusLine).rfind("RXF: chart.rxf | CMYK channels loaded: 4", 0), 0U);
      })
      .click(lin::kResetButton)
      .then([](FakeForm &f) {
        for (int i = 0; i < 5; ++i) {
          EXPECT_TRUE(f.enabled(lin::kLimitEdit + i));
          EXPECT_EQ(f.text(lin::kLimitEdit + i), "100.0");
          EXPECT_EQ(f.text(lin::kGammaEdit + i), "1.00");
        }
        // The import stays in the graphs.
        EXPECT_EQ(f.text(lin::kStatusLine).rfind("RXF: chart.rxf", 0), 0U);
      })
      .click(lin::kOkButton);
  EXPECT_TRUE(run());
  // The 2.5 typed for white was read before Reset, so the final 1.0 shows that Reset overwrote a
  // committed value, and that the LUTs from the import were dropped.
  EXPECT_FLOAT_EQ(settings.channels[4].gamma, 1.0F); // reset after the typed 2.5 was committed
  EXPECT_TRUE(settings.channels[0].lut.empty());
}

TEST_F(SettingsFormTest, ImportFailuresGoToABox) {
  // The first path holds a byte that is not valid UTF-8 and fails before any parse; the second
  // parses but matches no channels. Each failure shows its own error box, and the form stays open
  // for the next click.
  port.chooser_answers = {std::string("/x/\xFF.rxf"), rxf(test::RxfShape::two_patches)};
  port.queue_form().click(lin::kImportButton).click(lin::kImportButton).click(lin::kCancelButton);
  EXPECT_FALSE(run());
  ASSERT_EQ(port.boxes.size(), 2U);
  EXPECT_EQ(port.boxes[0].text, "Cannot convert selected RXF path to UTF-8.");
  EXPECT_EQ(port.boxes[0].caption, "RXF Import Error");
  EXPECT_EQ(port.boxes[0].kind, MessageKind::Error);
  EXPECT_EQ(port.boxes[1].text, "RXF parsed, but no CMYK single-channel patch sets were matched.");
}

TEST_F(SettingsFormTest, HoverReadoutFollowsTheGraphsAndEdits) {
  port.queue_form()
      .then([](FakeForm &f) {
        // Painting first gives the form the graph width. For width 330 the plot spans x 30..322,
        // so x 176 is 30 + 146, half of that 292-pixel span, which maps to 50 %.
        platform::ImageCanvas canvas(330, 226, 96);
        f.paint(lin::kImportedGraph, canvas, 330, 226); // the form learns the graph's width
        f.mouse_move(lin::kImportedGraph, 176, 50);     // the middle of the plot
        EXPECT_EQ(f.text(lin::kStatusLine), "RXF under current limit/gamma device=50.0%: White is manual.");
        f.type(lin::kLimitEdit, "50");               // an edit keeps the read-out
        EXPECT_EQ(f.text(lin::kStatusLine), "RXF under current limit/gamma device=50.0%: White is manual.");
        f.mouse_leave(lin::kImportedGraph);
        EXPECT_EQ(f.text(lin::kStatusLine), "Import RXF to view imported/final CMYK graphs. White is manual.");
        EXPECT_GE(f.controls[lin::kFinalGraph].redraws, 1);
      })
      .click(lin::kCancelButton);
  EXPECT_FALSE(run());
}

TEST_F(SettingsFormTest, ZoomOpensOverTheForm) {
  // The first script opens the final-graph zoom, then the imported-graph zoom with a double click,
  // and then cancels. The second queued script drives the first zoom window only.
  port.queue_form().click(lin::kZoomFinal).double_click(lin::kImportedGraph).click(lin::kCancelButton);
  port.queue_form().then([](FakeForm &f) {
    EXPECT_EQ(f.caption, "Linearization: Final Graph (Zoom)");
    EXPECT_EQ(f.text(lin::kZoomHint), "Move mouse over graph to inspect values.");
    f.click(lin::kZoomClose);
  });
  EXPECT_FALSE(run());
  ASSERT_EQ(port.forms.size(), 3U);
  // The zoom window must be owned by the same window as the settings form, so it opens over it.
  EXPECT_EQ(port.forms[1].owner, port.forms[0].form->owner());
  EXPECT_EQ(port.forms[1].code, lin::kZoomClose);
  EXPECT_EQ(port.forms[2].form->caption, "Linearization: Imported Graph (Zoom)");
}

TEST(DraftForm, EditsCountOnlyAfterALoadAndChecksHideChannels) {
  test::TempFolder folder;
  FakeDialogPort port;
  RipSettings settings;
  port.chooser_answers.push_back(
      test::write_rxf_file(folder.path().string(), "d.rxf", test::rxf_text(test::RxfShape::c_and_k)));
  port.queue_form()
      .type(draft::kLimitEdit, "40")
      .click(draft::kBrowse)
      .then([](FakeForm &f) {
        // Typing before any load does not stick: loading the RXF replaces the limit text with the
        // recommendation.
        EXPECT_NE(f.text(draft::kLimitEdit), "40"); // the recommendation replaced the typed text
        EXPECT_EQ(f.text(draft::kStatus).rfind("Loaded d.rxf.", 0), 0U);
      })
      .type(draft::kLimitEdit + 3, "150")
      .type(draft::kGammaEdit, "90abc")
      .toggle(draft::kShow + 3)
      .then([](FakeForm &f) {
        platform::ImageCanvas canvas(238, 200, 96);
        f.paint(draft::kMeasuredGraph, canvas, 238, 200);
        f.mouse_move(draft::kMeasuredGraph, 130, 40);
        EXPECT_EQ(f.text(draft::kStatus).find("  K "), std::string::npos);
        EXPECT_NE(f.text(draft::kStatus).find("  C "), std::string::npos);
        f.mouse_leave(draft::kMeasuredGraph);
      })
      .click(draft::kApply);
  EXPECT_TRUE(run_draft_linearization_form(port, port.main_window(), settings));
  // Both bad edits are ignored on Apply: K's 150 is beyond 100 %, and "90abc" is beyond the gamma
  // range. K therefore keeps a recommended limit of at least 35 % of 255, which is 89.25, and
  // Apply clears every LUT.
  EXPECT_LE(settings.channels[0].gamma, 3.5F); // "90abc" is 90, out of range for a gamma
  EXPECT_LE(settings.channels[3].limit, 255.0F); // 150 was ignored
  EXPECT_GE(settings.channels[3].limit, 35.0F / 100.0F * 255.0F);
  for (const ChannelCurve &c : settings.channels) {
    EXPECT_TRUE(c.lut.empty());
  }
}

TEST(DraftForm, CloseAndCancelLeaveTheCurves) {
  for (int way = 0; way < 2; ++way) {
    FakeDialogPort port;
    RipSettings settings;
    settings.channels[0].lut.assign(256, 1.0F);
    if (way == 0) {
      port.queue_form().click(draft::kCancel);
    } else {
      port.queue_form().cancel();
    }
    EXPECT_FALSE(run_draft_linearization_form(port, port.main_window(), settings));
    // The Cancel button is expected to end the form with code 2, and closing the form with the
    // kCancel code. Either way the existing 256-entry LUT is kept.
    EXPECT_EQ(port.forms[0].code, way == 0 ? 2 : draft::kCancel);
    EXPECT_EQ(settings.channels[0].lut.size(), 256U);
  }
}

TEST(DraftForm, ZoomStatusReturnsToItsHintOnLeave) {
  FakeDialogPort port;
  RipSettings settings;
  port.queue_form().click(draft::kZoomPredicted).click(draft::kCancel);
  port.queue_form().then([](FakeForm &f) {
    EXPECT_EQ(f.caption, "Draft Linearization - After Draft Limit/Gamma");
    platform::ImageCanvas canvas(700, 440, 96);
    f.paint(draft::kZoomGraph, canvas, 700, 440);
    f.mouse_move(draft::kZoomGraph, 300, 100);
    // With nothing loaded, the zoom hover shows the load prompt; leaving the graph restores the
    // inspect hint.
    EXPECT_EQ(f.text(draft::kZoomHint), "Load RXF file to inspect graph values.");
    f.mouse_leave(draft::kZoomGraph);
    EXPECT_EQ(f.text(draft::kZoomHint), "Move mouse over graph to inspect point values.");
    f.click(draft::kZoomClose);
  });
  EXPECT_FALSE(run_draft_linearization_form(port, port.main_window(), settings));
  EXPECT_EQ(port.forms[1].code, draft::kZoomClose);
}

} // namespace
} // namespace pelmo
