#pragma once

// The application dialogs as the desktop program opens them: every dialog over the main window
// of one dialog port, with what the program knows supplied by the environment.

#include <functional>
#include <string>

#include "gui/dialogs/app/hotfolder_maintenance.h"
#include "gui/queue/update_commands.h"
#include "gui/shell/dialog_port.h"
#include "gui/shell/main_commands.h"
#include "gui/shell/program_dialogs.h"

namespace pelmo {

struct AppDialogEnvironment {
  // The language of the texts where the caller passes none; empty: English.
  std::function<UiLanguage()> ui_language;
  // What the update client knows now (taken under the update lock); empty: nothing known.
  std::function<UpdateDialogViewModel()> update_view_model;
  // The hot folder's diagnostics and operator actions; empty: none available.
  std::function<HotFolderDialogCallbacks()> hot_folder_callbacks;
};

class AppDialogFamily final : public ApplicationDialogs {
public:
  AppDialogFamily(DialogPort &port, AppDialogEnvironment environment);

  PageDialogResult output(OutputDialogSettings &settings) override;
  PageDialogResult language(UiLanguage setting, const std::string &units_token, UiLanguage current,
                            LanguageDialogChoice &choice) override;
  PageDialogResult about(const AboutDialogModel &model) override;
  PageDialogResult whats_new(const WhatsNewDialogModel &model) override;
  PageDialogResult update_status(const UpdateDialogActions &actions) override;
  PageDialogResult hot_folder(const HotFolderSettings &input, HotFolderSettings &output,
                              UiLanguage language) override;

private:
  UiLanguage current_language() const;

  DialogPort &port_;
  AppDialogEnvironment environment_;
};

// The running build's notes as the What's New command shows them: false with the reason when
// they cannot be read; true with nothing present when the build has none.
bool current_release_notes_text(UpdateCommands &commands, UiLanguage language,
                                ReleaseNotesText &notes, std::string &error);

} // namespace pelmo
