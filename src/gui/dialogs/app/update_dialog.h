#pragma once

// The update status dialog: what the update client knows, with Check now and Update now.

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/ui_text.h"
#include "gui/queue/update_commands.h"
#include "gui/shell/dialog_port.h"

namespace pelmo {

struct UpdateDialogContext {
  std::function<UpdateDialogViewModel()> view_model;
  std::function<UiLanguage()> ui_language;
  std::function<bool(std::string *error)> check_now;
  std::function<bool(std::string *error)> update_now;
};

// English when the context gives no language.
UiLanguage update_dialog_language(const UpdateDialogContext &context);

// A fresh view model (empty without a provider) with the dialog's labels.
nlohmann::json update_page_model(const UpdateDialogContext &context, UiLanguage language);

// Check now: runs the check when there is one; a failure with a text is shown in a box over
// `owner`. The caller refreshes afterwards in every case.
void run_update_check(const UpdateDialogContext &context, UiLanguage language, DialogPort &port,
                      const DialogOwner &owner);
// Update now: true when the updater was started. Without a callable nothing happens (false);
// a failure with a text is shown in a box.
bool run_update_now(const UpdateDialogContext &context, UiLanguage language, DialogPort &port,
                    const DialogOwner &owner);

FormLayout update_fallback_layout(UiLanguage language);

// True when Update now succeeded.
bool run_update_dialog(DialogPort &port, const DialogOwner &owner,
                       const UpdateDialogContext &context);
bool run_update_fallback(DialogPort &port, const DialogOwner &owner,
                         const UpdateDialogContext &context);

} // namespace pelmo
