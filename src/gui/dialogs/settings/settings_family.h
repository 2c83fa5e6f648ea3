#pragma once

// The settings dialogs as the desktop program opens them: each over the main window through
// one dialog port.

#include <functional>
#include <string>

#include "gui/shell/dialog_port.h"
#include "gui/shell/program_dialogs.h"

namespace pelmo {

class PortSettingsDialogs final : public SettingsDialogs {
public:
  // `language` gives the program's current UI language (the plain Filename Copies form is not
  // told it by its caller); `post_log_line` takes the dialogs' notices for the Log panel.
  PortSettingsDialogs(DialogPort &port, std::function<UiLanguage()> language,
                      std::function<void(const std::string &)> post_log_line);

  PageDialogResult job_settings(JobSettingsDialogRequest &request,
                                JobSettingsDialogResult &result) override;
  PageDialogResult printer_settings(const JobSettings &input, UiLanguage language,
                                    JobSettings &output) override;
  PageDialogResult filename_copies(const FilenameCopiesSettings &input, UiLanguage language,
                                   FilenameCopiesSettings &output) override;
  PageDialogResult edit_size(const EditSizeRequest &request, EditSizeResult &result) override;

private:
  DialogPort &port_;
  std::function<UiLanguage()> language_;
  std::function<void(const std::string &)> post_log_line_;
};

} // namespace pelmo
