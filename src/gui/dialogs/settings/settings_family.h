#pragma once

// The settings dialogs as the desktop program opens them: each over the main window through
// one dialog port.

#include <functional>

#include "gui/shell/dialog_port.h"
#include "gui/shell/program_dialogs.h"

namespace pelmo {

class PortSettingsDialogs final : public SettingsDialogs {
public:
  // `language` gives the program's current UI language (the plain Filename Copies form is not
  // told it by its caller).
  PortSettingsDialogs(DialogPort &port, std::function<UiLanguage()> language);

  bool job_settings(JobSettingsDialogRequest &request, JobSettingsDialogResult &result) override;
  PageDialogResult printer_settings(const JobSettings &input, UiLanguage language,
                                    JobSettings &output, PageDialogFailure &failure) override;
  PageDialogResult filename_copies_page(const FilenameCopiesSettings &input, UiLanguage language,
                                        FilenameCopiesSettings &output,
                                        PageDialogFailure &failure) override;
  bool filename_copies_fallback(const FilenameCopiesSettings &input,
                                FilenameCopiesSettings &output) override;
  bool edit_size(const EditSizeRequest &request, EditSizeResult &result) override;

private:
  DialogPort &port_;
  std::function<UiLanguage()> language_;
};

} // namespace pelmo
