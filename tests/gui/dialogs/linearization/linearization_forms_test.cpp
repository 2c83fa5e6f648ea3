#include <gtest/gtest.h>

#include "gui/dialogs/linearization/linearization_forms.h"
#include "platform/canvas/image_canvas.h"
#include "support/fake_dialog_port.h"
#include "support/rxf_generator.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::FakeForm;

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
  port.queue_form().type(311, "150").type(312, "letters").type(323, "7").type(324, "nan").click(403);
  EXPECT_TRUE(run());
  EXPECT_FLOAT_EQ(settings.channels[0].limit, 255.0F);
  EXPECT_FLOAT_EQ(settings.channels[1].limit, 220.0F);
  EXPECT_FLOAT_EQ(settings.channels[2].gamma, 5.0F);
  EXPECT_FLOAT_EQ(settings.channels[3].gamma, 1.5F);
  for (int way = 0; way < 2; ++way) {
    RipSettings copy;
    FakeDialogPort fresh;
    if (way == 0) {
      fresh.queue_form().type(311, "10").click(404);
    } else {
      fresh.queue_form().type(311, "10").cancel();
    }
    EXPECT_FALSE(run_linearization_settings_form(fresh, fresh.main_window(), copy));
    EXPECT_EQ(fresh.forms[0].code, 404);
    EXPECT_FALSE(fresh.forms[0].form->timers.count(1));
    EXPECT_EQ(copy, RipSettings{});
  }
}

TEST_F(SettingsFormTest, ImportLocksRecommendedChannelsAndResetFreesThem) {
  port.chooser_answers.push_back(rxf(test::RxfShape::cmyk));
  port.box_answers = {MessageAnswer::Yes};
  port.queue_form()
      .type(325, "2.5")
      .click(401)
      .then([](FakeForm &f) {
        for (int i = 0; i < 4; ++i) {
          EXPECT_FALSE(f.enabled(311 + i));
          EXPECT_FALSE(f.enabled(321 + i));
          EXPECT_EQ(f.text(331 + i), "CMYK recommendation from RXF (LUT)");
        }
        EXPECT_TRUE(f.enabled(315));
        EXPECT_EQ(f.text(335), "White is manual (limit + gamma)");
        EXPECT_EQ(f.text(338).rfind("RXF: chart.rxf | CMYK channels loaded: 4", 0), 0U);
      })
      .click(402)
      .then([](FakeForm &f) {
        for (int i = 0; i < 5; ++i) {
          EXPECT_TRUE(f.enabled(311 + i));
          EXPECT_EQ(f.text(311 + i), "100.0");
          EXPECT_EQ(f.text(321 + i), "1.00");
        }
        // The import stays in the graphs.
        EXPECT_EQ(f.text(338).rfind("RXF: chart.rxf", 0), 0U);
      })
      .click(403);
  EXPECT_TRUE(run());
  EXPECT_FLOAT_EQ(settings.channels[4].gamma, 1.0F); // reset after the typed 2.5 was committed
  EXPECT_TRUE(settings.channels[0].lut.empty());
}

TEST_F(SettingsFormTest, ImportFailuresGoToABox) {
  port.chooser_answers = {std::string("/x/\xFF.rxf"), rxf(test::RxfShape::two_patches)};
  port.queue_form().click(401).click(401).click(404);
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
        platform::ImageCanvas canvas(330, 226, 96);
        f.paint(336, canvas, 330, 226); // the form learns the graph's width
        f.mouse_move(336, 176, 50);     // the middle of the plot
        EXPECT_EQ(f.text(338), "RXF under current limit/gamma device=50.0%: White is manual.");
        f.type(311, "50");               // an edit keeps the read-out
        EXPECT_EQ(f.text(338), "RXF under current limit/gamma device=50.0%: White is manual.");
        f.mouse_leave(336);
        EXPECT_EQ(f.text(338), "Import RXF to view imported/final CMYK graphs. White is manual.");
        EXPECT_GE(f.controls[337].redraws, 1);
      })
      .click(404);
  EXPECT_FALSE(run());
}

TEST_F(SettingsFormTest, ZoomOpensOverTheForm) {
  port.queue_form().click(344).double_click(336).click(404);
  port.queue_form().then([](FakeForm &f) {
    EXPECT_EQ(f.caption, "Linearization: Final Graph (Zoom)");
    EXPECT_EQ(f.text(341), "Move mouse over graph to inspect values.");
    f.click(342);
  });
  EXPECT_FALSE(run());
  ASSERT_EQ(port.forms.size(), 3U);
  EXPECT_EQ(port.forms[1].owner, port.forms[0].form->owner());
  EXPECT_EQ(port.forms[1].code, 342);
  EXPECT_EQ(port.forms[2].form->caption, "Linearization: Imported Graph (Zoom)");
}

TEST(DraftForm, EditsCountOnlyAfterALoadAndChecksHideChannels) {
  test::TempFolder folder;
  FakeDialogPort port;
  RipSettings settings;
  port.chooser_answers.push_back(
      test::write_rxf_file(folder.path().string(), "d.rxf", test::rxf_text(test::RxfShape::c_and_k)));
  port.queue_form()
      .type(710, "40")
      .click(702)
      .then([](FakeForm &f) {
        EXPECT_NE(f.text(710), "40"); // the recommendation replaced the typed text
        EXPECT_EQ(f.text(720).rfind("Loaded d.rxf.", 0), 0U);
      })
      .type(713, "150")
      .type(715, "90abc")
      .toggle(726)
      .then([](FakeForm &f) {
        platform::ImageCanvas canvas(238, 200, 96);
        f.paint(703, canvas, 238, 200);
        f.mouse_move(703, 130, 40);
        EXPECT_EQ(f.text(720).find("  K "), std::string::npos);
        EXPECT_NE(f.text(720).find("  C "), std::string::npos);
        f.mouse_leave(703);
      })
      .click(721);
  EXPECT_TRUE(run_draft_linearization_form(port, port.main_window(), settings));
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
      port.queue_form().click(722);
    } else {
      port.queue_form().cancel();
    }
    EXPECT_FALSE(run_draft_linearization_form(port, port.main_window(), settings));
    EXPECT_EQ(port.forms[0].code, way == 0 ? 2 : 722);
    EXPECT_EQ(settings.channels[0].lut.size(), 256U);
  }
}

TEST(DraftForm, ZoomStatusReturnsToItsHintOnLeave) {
  FakeDialogPort port;
  RipSettings settings;
  port.queue_form().click(729).click(722);
  port.queue_form().then([](FakeForm &f) {
    EXPECT_EQ(f.caption, "Draft Linearization - After Draft Limit/Gamma");
    platform::ImageCanvas canvas(700, 440, 96);
    f.paint(731, canvas, 700, 440);
    f.mouse_move(731, 300, 100);
    EXPECT_EQ(f.text(732), "Load RXF file to inspect graph values.");
    f.mouse_leave(731);
    EXPECT_EQ(f.text(732), "Move mouse over graph to inspect point values.");
    f.click(733);
  });
  EXPECT_FALSE(run_draft_linearization_form(port, port.main_window(), settings));
  EXPECT_EQ(port.forms[1].code, 733);
}

} // namespace
} // namespace pelmo
