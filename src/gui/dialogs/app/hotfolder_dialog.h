#pragma once

// The hot folder settings dialog: the watched folder, what happens to incoming files and
// archives, the scan interval and settle time; the maintenance dialog behind its advanced button.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "gui/dialogs/app/hotfolder_maintenance.h"

namespace pelmo {

// What the form shows, as the operator left it.
struct HotFolderFormValues {
  bool enabled = false;
  std::string folder_path; // as typed, not trimmed
  bool incoming_auto_rip = false;
  bool archive_to_list = false;
  bool archive_auto_rip = false;
  bool delete_source = false;
  std::string scan_interval;
  std::string settle_seconds;
};

// The page's answer: unknown tokens and values of other types count as the defaults.
HotFolderFormValues hotfolder_form_from_page(const nlohmann::json &form);

// Applies the form to `record` (fields the form does not show keep their values): intervals
// that do not read as numbers become 2 and 3, then at least 1 and 0. With `validate`, an
// enabled hot folder without a folder fails with text 95 and `record` is untouched.
std::optional<std::string> apply_hotfolder_form(const HotFolderFormValues &form, bool validate,
                                                UiLanguage language, HotFolderSettings &record);

nlohmann::json hotfolder_page_model(const HotFolderSettings &working, UiLanguage language);

FormLayout hotfolder_fallback_layout(UiLanguage language);

// The fallback form over `context` (`working`, `target`, `callbacks`, `language`); ends with 962
// when accepted, 963 otherwise.
std::unique_ptr<FormHandler> make_hotfolder_fallback_form(HotFolderDialogContext &context);

// True when accepted; `output` is written only then.
bool run_hotfolder_dialog(DialogPort &port, const DialogOwner &owner,
                          const HotFolderSettings &input, HotFolderSettings &output,
                          const HotFolderDialogCallbacks *callbacks, UiLanguage language);
bool run_hotfolder_fallback(DialogPort &port, const DialogOwner &owner,
                            const HotFolderSettings &input, HotFolderSettings &output,
                            const HotFolderDialogCallbacks *callbacks, UiLanguage language);

} // namespace pelmo
