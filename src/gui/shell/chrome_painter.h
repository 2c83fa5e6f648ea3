#pragma once

// Paints the main window's chrome (title bar, menu bar, toolbar, sidebar header, log toggle
// row, status bar, outline) and the caption popup through a canvas.

#include <string>
#include <vector>

#include "foundation/ui_text.h"
#include "gui/shell/caption_menu.h"
#include "gui/shell/shell_state.h"
#include "platform/canvas/canvas.h"

namespace pelmo {

struct ChromePaintInput {
  const ShellState *state = nullptr;
  bool maximised = false;
  UiLanguage language = UiLanguage::English;
  std::string title_version; // "<version> (<build id>)"
};

void paint_main_window(platform::Canvas &canvas, const ChromePaintInput &input);

void paint_caption_popup(platform::Canvas &canvas, const std::vector<MenuItem> &items,
                         const PopupLayout &layout, const PopupMenuStyle &style, int hover);

} // namespace pelmo
