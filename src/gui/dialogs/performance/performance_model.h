#pragma once

// The RIP Performance dialog without its window: the working copy of the settings, the page
// model, the form read back from the page, the autotune record line and the texts in the
// dialog's language.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "foundation/ui_text.h"
#include "settings/job_settings.h"
#include "settings/rip_performance.h"

namespace pelmo {

struct RipPerformanceDialogInput {
  RipPerformanceSettings performance;
  JobSettings job;
  UiLanguage language = UiLanguage::System;
};

struct RipPerformanceDialogState {
  const RipPerformanceDialogInput *input = nullptr;
  RipPerformanceSettings working;
  std::string folder_path;
  std::string workload = "synthetic_mix";
  std::string preset = "smoke";
  std::uint32_t qty = 1;
  std::string status_text;
  std::string process_log; // every line appended in this run of the dialog, each ended by LF
  bool autotune_running = false;

  UiLanguage language() const { return input != nullptr ? input->language : UiLanguage::System; }
};

// Normalised working copy and autotune inputs from the input; the status is emptied.
void start_performance_dialog(RipPerformanceDialogState &state,
                              const RipPerformanceDialogInput &input);

nlohmann::json performance_page_labels(UiLanguage language);
nlohmann::json build_performance_page_model(const RipPerformanceDialogState &state);

// Applies the page's form (getModelJson) to the working copy and the autotune inputs.
void read_performance_form(RipPerformanceDialogState &state, const nlohmann::json &form);
std::uint32_t read_model_uint(const nlohmann::json &form, const char *key, std::uint32_t fallback);

std::string autotune_metadata_text(const RipPerformanceDialogState &state);

// Bytes that are not UTF-8 written as "\xNN", so that a log line always travels as text.
std::string escape_invalid_utf8(std::string_view bytes);

// The dialog's fixed texts.
std::string performance_window_title(UiLanguage language);
std::string autotune_close_refused_text(UiLanguage language);
std::string benchmark_folder_chooser_title(UiLanguage language);

} // namespace pelmo
