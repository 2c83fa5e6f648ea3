#pragma once

// The Linearization Settings and Draft Linearization dialogs: one page run each on the dialog
// host, falling back to their plain forms when the page cannot be shown.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/dialogs/linearization/draft_linearization.h"
#include "gui/dialogs/linearization/linearization_settings_model.h"

namespace pelmo {

PageDialogProfile linearization_settings_profile();
PageDialogProfile draft_linearization_profile();
PageDialogProfile linearization_wizard_profile();

std::vector<FileFilter> rxf_file_filters();
// The RXF chooser over `owner`: false when cancelled; a chosen path that is not UTF-8 gives
// true with `not_utf8` set.
bool choose_rxf_file(DialogPort &port, const DialogOwner &owner, std::string &path,
                     bool &not_utf8);

// One run of the settings page over the caller's settings and the show's import cache.
class LinearizationSettingsPage {
public:
  LinearizationSettingsPage(RipSettings &settings, RxfImportCache &cache)
      : settings_(settings), cache_(cache) {}
  // Rebuilt from the settings and the cache at every push.
  nlohmann::json model();
  bool click(PageDialogRun &run, const std::string &id);
  PageDialogHandlers handlers();

private:
  void apply_and_accept(PageDialogRun &run);
  void browse_and_import(PageDialogRun &run);
  void confirm_and_reset(PageDialogRun &run);
  void refresh(PageDialogRun &run);

  RipSettings &settings_;
  RxfImportCache &cache_;
  LinearizationPageModel model_;
};

// One run of the draft page; the caller's curves are written only by Apply.
class DraftLinearizationPage {
public:
  explicit DraftLinearizationPage(RipSettings &settings);
  nlohmann::json model() const;
  bool click(PageDialogRun &run, const std::string &id);
  PageDialogHandlers handlers();
  const DraftLinearizationState &state() const { return state_; }

private:
  void browse(PageDialogRun &run);
  void apply_and_accept(PageDialogRun &run);

  RipSettings &settings_;
  DraftLinearizationState state_;
};

// The dialogs as the program opens them: true when accepted (the settings copy edited).
bool show_linearization_settings_dialog(DialogPort &port, const DialogOwner &owner,
                                        RipSettings &settings);
bool show_draft_linearization_dialog(DialogPort &port, const DialogOwner &owner,
                                     RipSettings &settings);

} // namespace pelmo
