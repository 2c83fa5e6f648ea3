#pragma once

// What each of the four settings pages does inside the page dialog runner: its profile row, the
// model it pushes and its buttons. Every call into the page goes through PageDialogRun, so the
// logic runs the same on a real page and on a scripted one.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/shell/job_settings_request.h"
#include "gui/shell/project_services.h"
#include "settings/filename_copies.h"

namespace pelmo {

PageDialogProfile job_settings_profile(const JobSettingsDialogRequest &request);
PageDialogProfile printer_settings_profile(UiLanguage language);
PageDialogProfile edit_size_profile();
PageDialogProfile filename_copies_profile(UiLanguage language);

// A page function's answer read as JSON: the call, or `retry_script` when the call gives
// nothing; false with the error text the dialog shows (the page's own "error:" text included).
struct PageReadTexts {
  std::string call_failed;  // the call could not be made (or answered empty, without a retry)
  std::string eval_failed;  // the retry could not be evaluated
  std::string eval_empty;   // the retry answered nothing
  std::string parse_failed; // followed by the parser's message
};
bool read_page_json(PageDialogRun &run, const std::string &function, const std::string &retry,
                    const PageReadTexts &texts, nlohmann::json &out, std::string &error);

// The Printer Settings dialog over the Job Settings page: result, and the stage name on fall back.
using PrinterSettingsRunner = std::function<PageDialogResult(
    const DialogOwner &owner, const JobSettings &input, UiLanguage language, JobSettings &output,
    PageDialogFailure &failure)>;

class JobSettingsPage {
public:
  JobSettingsPage(JobSettingsDialogRequest &request, JobSettingsDialogResult &result,
                  PrinterSettingsRunner printer);
  nlohmann::json model() const;
  bool on_click(PageDialogRun &run, const std::string &id);
  const JobSettings &working() const { return working_; }
  PageDialogHandlers handlers();

private:
  bool read_form(PageDialogRun &run, nlohmann::json &form);
  void accept(PageDialogRun &run);
  void browse(PageDialogRun &run, const std::string &element, const std::string &key);
  void printer_settings(PageDialogRun &run);

  JobSettingsDialogRequest &request_;
  JobSettingsDialogResult &result_;
  PrinterSettingsRunner printer_;
  JobSettings working_;
};

class PrinterSettingsPage {
public:
  PrinterSettingsPage(const JobSettings &input, UiLanguage language, JobSettings &output);
  nlohmann::json model() const;
  bool on_click(PageDialogRun &run, const std::string &id);
  PageDialogHandlers handlers();

private:
  UiLanguage language_;
  JobSettings &output_;
  JobSettings working_;
};

class EditSizePage {
public:
  EditSizePage(const EditSizeRequest &request, EditSizeResult &result);
  nlohmann::json model() const;
  bool on_click(PageDialogRun &run, const std::string &id);
  PageDialogHandlers handlers();

private:
  const EditSizeRequest &request_;
  EditSizeResult &result_;
};

class FilenameCopiesPage {
public:
  FilenameCopiesPage(const FilenameCopiesSettings &input, UiLanguage language,
                     FilenameCopiesSettings &output, bool builtin_labels = false);
  nlohmann::json model() const;
  bool on_click(PageDialogRun &run, const std::string &id);
  PageDialogHandlers handlers();
  // The last button that reached the dialog and how many did; the self-test checks them.
  const std::string &last_button_id() const { return last_button_id_; }
  std::uint32_t click_count() const { return click_count_; }
  bool accepted() const { return accepted_; }

private:
  void accept(PageDialogRun &run);

  FilenameCopiesSettings working_;
  UiLanguage language_;
  FilenameCopiesSettings &output_;
  bool builtin_labels_;
  std::string last_button_id_;
  std::uint32_t click_count_ = 0;
  bool accepted_ = false;
};

} // namespace pelmo
