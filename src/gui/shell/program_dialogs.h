#pragma once

// Every dialog the desktop program opens goes through one object, in four families: the
// settings dialogs (job and printer settings, Edit Size, filename copies), the application
// dialogs (output, language and units, About, What's New, Update, Hot Folder), the
// linearization dialogs and the RIP performance dialog. Each family is an interface with a
// stand-in that cancels; the program installs a family's dialogs in place of its stand-in
// (ProgramWiring::dialogs()), and nothing else changes.
//
// Every family method ends with a PageDialogResult: Accepted when the operator's choice is
// there to apply, Cancelled when there is nothing to apply, FallBack when the dialog could not
// be brought up and the family has already told the operator so its own way.

#include <functional>
#include <memory>
#include <string>

#include "gui/shell/job_settings_request.h"
#include "gui/shell/page_dialog.h"
#include "gui/shell/project_services.h"
#include "gui/shell/shell_services.h"
#include "hotfolder/hotfolder_settings.h"
#include "settings/filename_copies.h"
#include "settings/job_settings.h"

namespace pelmo {

struct LanguageDialogChoice {
  UiLanguage language = UiLanguage::English;
  std::string units_token;
};

struct AboutDialogModel {
  std::string caption, title, version_line, build_line, channel_line, vendor_line, close_text;
};

struct WhatsNewDialogModel {
  std::string caption, title, body, close_text;
};

struct UpdateDialogActions {
  std::function<bool(std::string *)> install_now;
  std::function<bool(std::string *)> check_now;
  std::function<UiLanguage()> language;
};

class SettingsDialogs {
public:
  virtual ~SettingsDialogs() = default;
  virtual PageDialogResult job_settings(JobSettingsDialogRequest &request,
                                        JobSettingsDialogResult &result) = 0;
  // No plain form: a page that cannot run is reported in a message box and ends FallBack.
  virtual PageDialogResult printer_settings(const JobSettings &input, UiLanguage language,
                                            JobSettings &output) = 0;
  // The page, else the plain form; `output` starts as a copy of `input`.
  virtual PageDialogResult filename_copies(const FilenameCopiesSettings &input, UiLanguage language,
                                           FilenameCopiesSettings &output) = 0;
  // Accepted when a new size was confirmed; the result says whether it differs.
  virtual PageDialogResult edit_size(const EditSizeRequest &request, EditSizeResult &result) = 0;
};

class ApplicationDialogs {
public:
  virtual ~ApplicationDialogs() = default;
  virtual PageDialogResult output(OutputDialogSettings &settings) = 0;
  virtual PageDialogResult language(UiLanguage setting, const std::string &units_token,
                                    UiLanguage current, LanguageDialogChoice &choice) = 0;
  // Accepted once shown and closed.
  virtual PageDialogResult about(const AboutDialogModel &model) = 0;
  // Accepted when the notes were shown.
  virtual PageDialogResult whats_new(const WhatsNewDialogModel &model) = 0;
  // Accepted when Update now succeeded.
  virtual PageDialogResult update_status(const UpdateDialogActions &actions) = 0;
  // `output` is written only when accepted.
  virtual PageDialogResult hot_folder(const HotFolderSettings &input, HotFolderSettings &output,
                                      UiLanguage language) = 0;
};

class LinearizationDialogs {
public:
  virtual ~LinearizationDialogs() = default;
  // Linearization settings (or the draft dialog) on a copy of the settings.
  virtual PageDialogResult linearization(bool draft, RipSettings &copy) = 0;
  // The wizard applies what the operator accepts itself; Accepted when it did.
  virtual PageDialogResult wizard() = 0;
};

class PerformanceDialogs {
public:
  virtual ~PerformanceDialogs() = default;
  // FallBack: the dialog could not be opened (there is no plain form; the caller says so).
  virtual PageDialogResult performance(RipPerformanceSettings &working) = 0;
};

// The four families, stand-ins until installed. A family installed later takes over from the
// next call on, so callers keep this object, not a family.
class ProgramDialogs final {
public:
  ProgramDialogs();
  ~ProgramDialogs();
  ProgramDialogs(const ProgramDialogs &) = delete;
  ProgramDialogs &operator=(const ProgramDialogs &) = delete;

  SettingsDialogs &settings() { return *settings_; }
  ApplicationDialogs &application() { return *application_; }
  LinearizationDialogs &linearization() { return *linearization_; }
  PerformanceDialogs &performance() { return *performance_; }

  // Null puts the stand-in back.
  void install(std::unique_ptr<SettingsDialogs> family);
  void install(std::unique_ptr<ApplicationDialogs> family);
  void install(std::unique_ptr<LinearizationDialogs> family);
  void install(std::unique_ptr<PerformanceDialogs> family);

private:
  std::unique_ptr<SettingsDialogs> settings_;
  std::unique_ptr<ApplicationDialogs> application_;
  std::unique_ptr<LinearizationDialogs> linearization_;
  std::unique_ptr<PerformanceDialogs> performance_;
};

} // namespace pelmo
