#pragma once

// Where a page dialog's elements lie on screen, for the window tests' clicks by mouse.
// Header-only: the test program links the window's dialog port.

#include <string>

#include <nlohmann/json.hpp>

#include "gui/window/window_dialog_port.h"

namespace pelmo::test {

// The centre on screen of the first element of the page that the CSS `selector` matches; false
// when none does or the window is gone.
inline bool element_centre(WebDialogPage &page, const std::string &selector, int &x, int &y) {
  std::string answer;
  if (!page.evaluate_script("(function () { var e = document.querySelector(" +
                                nlohmann::json(selector).dump() +
                                "); if (!e) { return ''; } var r = e.getBoundingClientRect(); "
                                "return JSON.stringify([r.left + r.width / 2, "
                                "r.top + r.height / 2]); })()",
                            &answer)) {
    return false;
  }
  const nlohmann::json centre = nlohmann::json::parse(answer, nullptr, false);
  int wx = 0;
  int wy = 0;
  if (!centre.is_array() || centre.size() != 2 || !centre[0].is_number() ||
      !centre[1].is_number() || !page.view().screen_position(wx, wy)) {
    return false;
  }
  x = wx + static_cast<int>(centre[0].get<double>());
  y = wy + static_cast<int>(centre[1].get<double>());
  return true;
}

} // namespace pelmo::test
