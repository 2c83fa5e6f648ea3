#pragma once

// The window's command ids: caption menu items, toolbar buttons, the log toggle and the loose
// file's pop-up menu. The numbers are the ones the window carries in its command messages.

#include <cstdint>

namespace pelmo {

enum class MenuCommand : std::uint32_t {
  None = 0, // separators, and a menu dismissed without a choice
  AddImageFiles = 200,
  Exit = 201,
  Linearization = 202,
  JobSettings = 203,
  DraftLinearization = 205,
  HotFolder = 208,
  Output = 209,
  Update = 210,
  WhatsNew = 211,
  LanguageUnits = 212,
  About = 213,
  LinearizationWizard = 214,
  PrinterSettings = 215,
  Performance = 216,
  ExportLinearization = 217,
  ImportLinearization = 218,
  ExportColorConfig = 219,
  ImportColorConfig = 220,
  FilenameCopies = 221,
  SendToRip = 604,
  LogToggle = 607,
  FileJobSettingsOverride = 997,
  FileEditSize = 998,
  FileRemove = 999,
  FileAddToNest = 1000,
  PreviewZoomOut = 1609,
  PreviewZoomIn = 1610,
  PreviewZoomFit = 1611,
};

constexpr std::uint32_t command_id(MenuCommand command) {
  return static_cast<std::uint32_t>(command);
}

} // namespace pelmo
