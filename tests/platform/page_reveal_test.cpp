#include "platform/page_reveal.h"

#include <gtest/gtest.h>

namespace pelmo::platform {
namespace {

using Step = PageReveal::Step;

TEST(PageReveal, MapsOutOfSightOnceLoadedAndWantedInEitherOrder) {
  for (const bool loaded_first : {true, false}) {
    SCOPED_TRACE(loaded_first ? "loaded first" : "wanted first");
    PageReveal reveal;
    EXPECT_EQ(loaded_first ? reveal.loaded() : reveal.show(), Step::Nothing);
    EXPECT_EQ(loaded_first ? reveal.show() : reveal.loaded(), Step::MapOutOfSight);
    EXPECT_EQ(reveal.show(), Step::Nothing);
    EXPECT_EQ(reveal.loaded(), Step::Nothing); // a page loaded again maps nothing twice
    EXPECT_FALSE(reveal.shown());
  }
}

// The hand-over maps the window anew and drops what the page drew: without a picture of a frame
// drawn since the window was mapped, it would be on screen before anything is drawn in it.
TEST(PageReveal, HandsOverOnlyWithAPictureOfAFrameDrawnOutOfSight) {
  PageReveal reveal;
  reveal.loaded();
  ASSERT_EQ(reveal.show(), Step::MapOutOfSight);
  int frame = reveal.frame();
  EXPECT_EQ(reveal.drawn(frame - 1, false), Step::Nothing); // asked for before the mapping
  EXPECT_EQ(reveal.pictured(true), Step::Nothing);          // no picture was asked for
  EXPECT_FALSE(reveal.shown());

  // Pictures lost, as when the page engine takes none: out of sight, the next frame is pictured.
  for (int lost = 0; lost < 3; ++lost) {
    ASSERT_EQ(reveal.drawn(frame, false), Step::TakePicture);
    EXPECT_EQ(reveal.drawn(frame, false), Step::Nothing); // one picture at a time
    EXPECT_EQ(reveal.pictured(false), Step::AskFrame);
    EXPECT_FALSE(reveal.shown()) << "handed over without a picture";
    EXPECT_EQ(reveal.drawn(frame, false), Step::Nothing)
        << "a frame drawn before the picture was lost";
    EXPECT_GT(reveal.frame(), frame);
    frame = reveal.frame();
  }

  ASSERT_EQ(reveal.drawn(frame, false), Step::TakePicture);
  EXPECT_EQ(reveal.pictured(true), Step::HandOver);
  EXPECT_TRUE(reveal.shown());
  // The picture covers the page until the page draws with the window on screen: the manager may
  // map it after the page has drawn.
  EXPECT_EQ(reveal.drawn(frame, true), Step::Nothing);
  frame = reveal.frame();
  EXPECT_EQ(reveal.drawn(frame, false), Step::AskFrame);
  EXPECT_GT(reveal.frame(), frame);
  EXPECT_EQ(reveal.drawn(reveal.frame(), true), Step::Uncover);
  EXPECT_TRUE(reveal.shown());
  EXPECT_EQ(reveal.drawn(reveal.frame(), true), Step::Nothing);
  EXPECT_EQ(reveal.cover_expired(), Step::Nothing);
}

TEST(PageReveal, APictureGoesAfterItsTimeShouldThePageNotDrawAgain) {
  PageReveal reveal;
  reveal.loaded();
  reveal.show();
  EXPECT_EQ(reveal.cover_expired(), Step::Nothing); // nothing covers a window out of sight
  reveal.drawn(reveal.frame(), false);
  ASSERT_EQ(reveal.pictured(true), Step::HandOver);
  EXPECT_EQ(reveal.cover_expired(), Step::Uncover);
  EXPECT_EQ(reveal.drawn(reveal.frame(), true), Step::Nothing); // drawing late uncovers nothing
  EXPECT_TRUE(reveal.shown());
}

} // namespace
} // namespace pelmo::platform
