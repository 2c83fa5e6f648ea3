#include "gui/shell/program_dialogs.h"

namespace pelmo {
namespace {

class StandInSettingsDialogs final : public SettingsDialogs {
public:
  bool job_settings(JobSettingsDialogRequest &, JobSettingsDialogResult &) override {
    return false;
  }
  PageDialogResult printer_settings(const JobSettings &, UiLanguage, JobSettings &,
                                    PageDialogFailure &) override {
    return PageDialogResult::Cancelled;
  }
  PageDialogResult filename_copies_page(const FilenameCopiesSettings &, UiLanguage,
                                        FilenameCopiesSettings &, PageDialogFailure &) override {
    return PageDialogResult::Cancelled;
  }
  bool filename_copies_fallback(const FilenameCopiesSettings &, FilenameCopiesSettings &) override {
    return false;
  }
  bool edit_size(const EditSizeRequest &, EditSizeResult &) override { return false; }
};

class StandInApplicationDialogs final : public ApplicationDialogs {
public:
  bool output(OutputDialogSettings &) override { return false; }
  bool language(UiLanguage, const std::string &, UiLanguage, LanguageDialogChoice &) override {
    return false;
  }
  void about(const AboutDialogModel &) override {}
  bool whats_new(const WhatsNewDialogModel &) override { return false; }
  void update_status(const UpdateDialogActions &) override {}
  bool hot_folder(const HotFolderSettings &, HotFolderSettings &, UiLanguage) override {
    return false;
  }
};

class StandInLinearizationDialogs final : public LinearizationDialogs {
public:
  bool linearization(bool, RipSettings &) override { return false; }
  void wizard() override {}
};

class StandInPerformanceDialogs final : public PerformanceDialogs {
public:
  int performance(RipPerformanceSettings &) override { return 2; }
};

} // namespace

ProgramDialogs::ProgramDialogs()
    : settings_(std::make_unique<StandInSettingsDialogs>()),
      application_(std::make_unique<StandInApplicationDialogs>()),
      linearization_(std::make_unique<StandInLinearizationDialogs>()),
      performance_(std::make_unique<StandInPerformanceDialogs>()) {}

ProgramDialogs::~ProgramDialogs() = default;

void ProgramDialogs::install(std::unique_ptr<SettingsDialogs> family) {
  settings_ = family ? std::move(family) : std::make_unique<StandInSettingsDialogs>();
}
void ProgramDialogs::install(std::unique_ptr<ApplicationDialogs> family) {
  application_ = family ? std::move(family) : std::make_unique<StandInApplicationDialogs>();
}
void ProgramDialogs::install(std::unique_ptr<LinearizationDialogs> family) {
  linearization_ = family ? std::move(family) : std::make_unique<StandInLinearizationDialogs>();
}
void ProgramDialogs::install(std::unique_ptr<PerformanceDialogs> family) {
  performance_ = family ? std::move(family) : std::make_unique<StandInPerformanceDialogs>();
}

bool ProgramDialogs::job_settings(JobSettingsDialogRequest &request,
                                  JobSettingsDialogResult &result) {
  return settings_->job_settings(request, result);
}
PageDialogResult ProgramDialogs::printer_settings(const JobSettings &input, UiLanguage language,
                                                  JobSettings &output, PageDialogFailure &failure) {
  return settings_->printer_settings(input, language, output, failure);
}
PageDialogResult ProgramDialogs::filename_copies_page(const FilenameCopiesSettings &input,
                                                      UiLanguage language,
                                                      FilenameCopiesSettings &output,
                                                      PageDialogFailure &failure) {
  return settings_->filename_copies_page(input, language, output, failure);
}
bool ProgramDialogs::filename_copies_fallback(const FilenameCopiesSettings &input,
                                              FilenameCopiesSettings &output) {
  return settings_->filename_copies_fallback(input, output);
}
bool ProgramDialogs::language(UiLanguage setting, const std::string &units_token,
                              UiLanguage current, LanguageDialogChoice &choice) {
  return application_->language(setting, units_token, current, choice);
}
void ProgramDialogs::about(const AboutDialogModel &model) { application_->about(model); }
bool ProgramDialogs::whats_new(const WhatsNewDialogModel &model) {
  return application_->whats_new(model);
}
void ProgramDialogs::update_status(const UpdateDialogActions &actions) {
  application_->update_status(actions);
}

} // namespace pelmo
