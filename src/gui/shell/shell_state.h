#pragma once

// The state of the desktop shell, owned by the GUI thread (the flags that workers read are
// atomic). One object per program run, handed to whoever needs it.

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/thread_pool.h"
#include "foundation/ui_text.h"
#include "gui/shell/chrome_layout.h"
#include "gui/shell/ui_event_queue.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

struct ShellState {
  int screen_dpi = 96;
  RipSettings rip_settings;
  UiLanguage ui_language = UiLanguage::System;
  JobSettings job_settings;
  // Lines logged while loading, before the window had a log panel; it shows them on creation.
  std::vector<std::string> startup_log_lines;

  UiEventQueue events;
  // Previews of PDF pages, rendered one at a time.
  SerialLane pdf_previews;
  std::atomic<bool> shutting_down{false};
  bool dispatch_stopped = false;
  bool check_in_progress = false;
  bool rip_request_pending = false;

  bool log_visible = false;
  bool in_size_move = false;
  int hover_menu_index = -1;
  int open_menu_index = -1;
  int hover_caption_button = 0;
  int pressed_caption_button = 0;
  int hover_toolbar_button = 0;
  int pressed_toolbar_button = 0;
  bool log_toggle_hover = false;

  std::array<std::string, 3> menu_labels;
  ChromeGeometry geometry;
  std::string status_text = "Ready";
  std::size_t file_count = 0;
  std::size_t nest_count = 0;
};

// The language every text is shown in: the setting with "system" resolved to the user's
// language, or English when that language's texts are not installed.
UiLanguage current_ui_language(const ShellState &state);

// The job settings are authoritative for the print mode and the three sheet values.
void sync_rip_settings_from_job_settings(RipSettings &rip, const JobSettings &job);

} // namespace pelmo
