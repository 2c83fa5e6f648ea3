#pragma once

// The language and units dialog.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/ui_text.h"
#include "gui/shell/dialog_port.h"

namespace pelmo {

struct LanguageDialogValues {
  UiLanguage language = UiLanguage::System;
  std::string units = "in";
};

// Out-of-range languages become English, unknown unit tokens "in".
LanguageDialogValues normalize_language_values(UiLanguage language, const std::string &units);

nlohmann::json language_page_model(const LanguageDialogValues &working, UiLanguage text_language);

// The page's answer on OK: an unknown language becomes "system", unknown units "in".
LanguageDialogValues read_language_form(const nlohmann::json &form);

FormLayout language_fallback_layout(UiLanguage text_language);

// True when accepted; `output` holds the normalised input otherwise.
bool run_language_dialog(DialogPort &port, const DialogOwner &owner, UiLanguage language,
                         const std::string &units, UiLanguage text_language,
                         LanguageDialogValues &output);

bool run_language_fallback(DialogPort &port, const DialogOwner &owner,
                           const LanguageDialogValues &input, UiLanguage text_language,
                           LanguageDialogValues &output);

} // namespace pelmo
