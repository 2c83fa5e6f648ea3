#pragma once

// The output folder dialog: next to the sources, or one custom folder.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/ui_text.h"
#include "gui/shell/dialog_port.h"
#include "gui/shell/shell_services.h"

namespace pelmo {

nlohmann::json output_page_model(const OutputDialogSettings &working, UiLanguage language);

// Applies the two form values to `out`: the folder trimmed; a custom folder that is on but
// blank is refused with its status text (text 74), `out` untouched.
std::optional<std::string> accept_output_values(bool use_custom, const std::string &folder,
                                                UiLanguage language, OutputDialogSettings &out);

// The page's answer read on OK; wrong types count as absent.
std::optional<std::string> accept_output_form(const nlohmann::json &form, UiLanguage language,
                                              OutputDialogSettings &out);

FormLayout output_fallback_layout(UiLanguage language);

// True when accepted; `output` starts as `input` and changes only then.
bool run_output_dialog(DialogPort &port, const DialogOwner &owner,
                       const OutputDialogSettings &input, OutputDialogSettings &output,
                       UiLanguage language);

// The fallback form alone (after the page fell back); true when it ended with OK (1006).
bool run_output_fallback(DialogPort &port, const DialogOwner &owner,
                         const OutputDialogSettings &input, OutputDialogSettings &output,
                         UiLanguage language);

} // namespace pelmo
