/*
 * Drives PageReveal's stages: each event checks that it fits the current stage, moves on and
 * returns the one step the toolkit code must take, or Nothing for an event out of turn. Every step
 * that asks for a frame report raises frame_ first, so drawn() drops any report asked for earlier.
 */
#include "platform/page_reveal.h"

namespace pelmo::platform {

PageReveal::Step PageReveal::begin() {
  if (stage_ != Stage::Waiting || !loaded_ || !wanted_) {
    return Step::Nothing;
  }
  stage_ = Stage::Drawing;
  ++frame_;
  return Step::MapOutOfSight;
}

PageReveal::Step PageReveal::drawn(int frame, bool on_screen) {
  // A report asked for before the last one says nothing of what the window shows now.
  if (frame != frame_) {
    return Step::Nothing;
  }
  switch (stage_) {
  case Stage::Drawing:
    stage_ = Stage::Picturing;
    return Step::TakePicture;
  case Stage::Covered:
    // The page drew before the manager mapped the handed-over window, so the picture stays and a
    // fresh report is asked for.
    if (!on_screen) {
      ++frame_;
      return Step::AskFrame;
    }
    stage_ = Stage::Shown;
    return Step::Uncover;
  default:
    return Step::Nothing;
  }
}

PageReveal::Step PageReveal::pictured(bool taken) {
  if (stage_ != Stage::Picturing) {
    return Step::Nothing;
  }
  ++frame_;
  if (!taken) {
    stage_ = Stage::Drawing;
    return Step::AskFrame;
  }
  stage_ = Stage::Covered;
  return Step::HandOver;
}

PageReveal::Step PageReveal::cover_expired() {
  if (stage_ != Stage::Covered) {
    return Step::Nothing;
  }
  stage_ = Stage::Shown;
  return Step::Uncover;
}

} // namespace pelmo::platform
