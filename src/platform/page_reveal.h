#pragma once

// When a dialog's page window may be seen, worked out without a display: the toolkit code maps,
// asks, takes pictures and hands over as the steps say.
//
// The window is mapped out of sight once it is to be shown and its page has loaded. Once the page
// has drawn a frame since, a picture of that frame is taken, and only with that picture is the
// window handed to the window manager at its place, where the picture shows until the page has
// drawn again. The hand-over maps the window anew, which drops what the page drew, so a window
// handed over without a picture would first show empty. A picture that could not be taken leaves
// the window out of sight and the page's next frame is pictured instead; how long that may go on
// is for the window's owner to decide. The picture goes once the page has drawn while the window
// is on screen: the manager may map it later than the page draws.

namespace pelmo::platform {

class PageReveal {
public:
  enum class Step {
    Nothing,
    MapOutOfSight, // map the window out of sight, then ask for the frame report numbered frame()
    AskFrame,      // ask for the frame report numbered frame()
    TakePicture,   // take a picture of what the page drew
    HandOver,      // hand the window over with its picture, then ask for the report frame()
    Uncover,       // the page has drawn on screen, or never will: the picture goes
  };

  Step loaded() {
    loaded_ = true;
    return begin();
  }
  Step show() {
    wanted_ = true;
    return begin();
  }
  // The page reports a frame drawn since it was asked for the report numbered `frame`;
  // `on_screen`: the window handed over is mapped where the operator sees it.
  Step drawn(int frame, bool on_screen);
  // The picture that TakePicture asked for: taken or not.
  Step pictured(bool taken);
  // The page has not drawn at its place for so long that its picture goes anyway.
  Step cover_expired();

  // The number of the frame report asked for last.
  int frame() const { return frame_; }
  // The window has been handed over, showing its page or the picture of it.
  bool shown() const { return stage_ == Stage::Covered || stage_ == Stage::Shown; }

private:
  enum class Stage { Waiting, Drawing, Picturing, Covered, Shown };

  Step begin();

  Stage stage_ = Stage::Waiting;
  bool loaded_ = false;
  bool wanted_ = false;
  int frame_ = 0;
};

} // namespace pelmo::platform
