#pragma once

// A window's content as plain data: filled rectangles, framed rectangles and text boxes, plus one
// push button. Computed without a display and drawn as it stands by the toolkit layer.

#include <string>
#include <vector>

namespace pelmo::platform {

struct SceneColour {
  unsigned char red = 0;
  unsigned char green = 0;
  unsigned char blue = 0;
};

struct SceneRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct SceneFill {
  SceneRect rect;
  SceneColour colour;
  bool frame_only = false; // a 1-pixel outline inside the rectangle
};

struct SceneText {
  std::string text; // UTF-8, plain
  SceneRect rect;
  double points = 10;
  int weight = 400;
  SceneColour colour;
  bool wrap = false;     // word-wrapped; otherwise one line
  bool ellipsis = false; // "..." where the text does not fit
  bool centre = false;   // centred across; always centred vertically when one line
  bool clip = true;
};

struct SceneButton {
  bool visible = false;
  bool enabled = false;
  std::string label;
  SceneRect rect;
};

struct Scene {
  std::string caption;
  int width = 0;
  int height = 0;
  std::vector<SceneFill> fills;
  std::vector<SceneText> texts;
  SceneButton button;
};

} // namespace pelmo::platform
