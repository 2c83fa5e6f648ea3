#pragma once

// Every dialog the desktop program opens goes through one object, in four families: the
// settings dialogs (job and printer settings, Edit Size, filename copies), the application
// dialogs (output, language and units, About, What's New, Update, Hot Folder), the
// linearization dialogs and the RIP performance dialog. Each family is an interface with a
// stand-in that cancels; the program installs a family's dialogs in place of its stand-in
// (ProgramWiring::dialogs()), and nothing else changes.

#include <memory>
#include <string>

#include "gui/shell/main_commands.h"
#include "gui/shell/project_services.h"
#include "gui/shell/shell_services.h"
#include "hotfolder/hotfolder_settings.h"

namespace pelmo {

class SettingsDialogs {
public:
  virtual ~SettingsDialogs() = default;
  // True when accepted.
  virtual bool job_settings(JobSettingsDialogRequest &request, JobSettingsDialogResult &result) = 0;
  virtual PageDialogResult printer_settings(const JobSettings &input, UiLanguage language,
                                            JobSettings &output, PageDialogFailure &failure) = 0;
  virtual PageDialogResult filename_copies_page(const FilenameCopiesSettings &input,
                                                UiLanguage language, FilenameCopiesSettings &output,
                                                PageDialogFailure &failure) = 0;
  // The plain fallback dialog; true when it ended with its OK button.
  virtual bool filename_copies_fallback(const FilenameCopiesSettings &input,
                                        FilenameCopiesSettings &output) = 0;
  // True when the dialog ran; the result says whether the size changed.
  virtual bool edit_size(const EditSizeRequest &request, EditSizeResult &result) = 0;
};

class ApplicationDialogs {
public:
  virtual ~ApplicationDialogs() = default;
  // True when accepted.
  virtual bool output(OutputDialogSettings &settings) = 0;
  virtual bool language(UiLanguage setting, const std::string &units_token, UiLanguage current,
                        LanguageDialogChoice &choice) = 0;
  virtual void about(const AboutDialogModel &model) = 0;
  // True when shown.
  virtual bool whats_new(const WhatsNewDialogModel &model) = 0;
  virtual void update_status(const UpdateDialogActions &actions) = 0;
  // True when accepted; `output` is written only then.
  virtual bool hot_folder(const HotFolderSettings &input, HotFolderSettings &output,
                          UiLanguage language) = 0;
};

class LinearizationDialogs {
public:
  virtual ~LinearizationDialogs() = default;
  // Linearization settings (or the draft dialog) on a copy of the settings; true when accepted.
  virtual bool linearization(bool draft, RipSettings &copy) = 0;
  // The wizard applies what the operator accepts itself.
  virtual void wizard() = 0;
};

class PerformanceDialogs {
public:
  virtual ~PerformanceDialogs() = default;
  // 1 accepted, 0 could not be opened, anything else cancelled.
  virtual int performance(RipPerformanceSettings &working) = 0;
};

// The four families, stand-ins until installed. The main-window commands reach the settings
// and application dialogs through CommandDialogs.
class ProgramDialogs final : public CommandDialogs {
public:
  ProgramDialogs();
  ~ProgramDialogs() override;

  SettingsDialogs &settings() { return *settings_; }
  ApplicationDialogs &application() { return *application_; }
  LinearizationDialogs &linearization() { return *linearization_; }
  PerformanceDialogs &performance() { return *performance_; }

  // Null puts the stand-in back.
  void install(std::unique_ptr<SettingsDialogs> family);
  void install(std::unique_ptr<ApplicationDialogs> family);
  void install(std::unique_ptr<LinearizationDialogs> family);
  void install(std::unique_ptr<PerformanceDialogs> family);

  // CommandDialogs
  bool job_settings(JobSettingsDialogRequest &request, JobSettingsDialogResult &result) override;
  PageDialogResult printer_settings(const JobSettings &input, UiLanguage language,
                                    JobSettings &output, PageDialogFailure &failure) override;
  PageDialogResult filename_copies_page(const FilenameCopiesSettings &input, UiLanguage language,
                                        FilenameCopiesSettings &output,
                                        PageDialogFailure &failure) override;
  bool filename_copies_fallback(const FilenameCopiesSettings &input,
                                FilenameCopiesSettings &output) override;
  bool language(UiLanguage setting, const std::string &units_token, UiLanguage current,
                LanguageDialogChoice &choice) override;
  void about(const AboutDialogModel &model) override;
  bool whats_new(const WhatsNewDialogModel &model) override;
  void update_status(const UpdateDialogActions &actions) override;

private:
  std::unique_ptr<SettingsDialogs> settings_;
  std::unique_ptr<ApplicationDialogs> application_;
  std::unique_ptr<LinearizationDialogs> linearization_;
  std::unique_ptr<PerformanceDialogs> performance_;
};

} // namespace pelmo
