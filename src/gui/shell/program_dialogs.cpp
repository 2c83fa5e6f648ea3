/*
 * Owns one implementation of each of the four dialog families and puts a cancelling implementation
 * in any slot left empty. The anonymous-namespace classes answer every call with
 * PageDialogResult::Cancelled and never touch their output arguments, so the caller keeps whatever
 * it put in them and has nothing to apply. The constructor fills all four slots, and each install
 * keeps its slot non-null, so the accessors always dereference a live object.
 */
#include "gui/shell/program_dialogs.h"

namespace pelmo {
namespace {

constexpr PageDialogResult kCancelled = PageDialogResult::Cancelled;

// The request and result objects are ignored entirely, so a caller's result object keeps the
// values it already had.
class StandInSettingsDialogs final : public SettingsDialogs {
public:
  PageDialogResult job_settings(JobSettingsDialogRequest &, JobSettingsDialogResult &) override {
    return kCancelled;
  }
  PageDialogResult printer_settings(const JobSettings &, UiLanguage, JobSettings &) override {
    return kCancelled;
  }
  PageDialogResult filename_copies(const FilenameCopiesSettings &, UiLanguage,
                                   FilenameCopiesSettings &) override {
    return kCancelled;
  }
  PageDialogResult edit_size(const EditSizeRequest &, EditSizeResult &) override {
    return kCancelled;
  }
};

class StandInApplicationDialogs final : public ApplicationDialogs {
public:
  PageDialogResult output(OutputDialogSettings &) override { return kCancelled; }
  PageDialogResult language(UiLanguage, const std::string &, UiLanguage,
                            LanguageDialogChoice &) override {
    return kCancelled;
  }
  PageDialogResult about(const AboutDialogModel &) override { return kCancelled; }
  PageDialogResult whats_new(const WhatsNewDialogModel &) override { return kCancelled; }
  PageDialogResult update_status(const UpdateDialogActions &) override { return kCancelled; }
  PageDialogResult hot_folder(const HotFolderSettings &, HotFolderSettings &, UiLanguage) override {
    return kCancelled;
  }
};

class StandInLinearizationDialogs final : public LinearizationDialogs {
public:
  PageDialogResult linearization(bool, RipSettings &) override { return kCancelled; }
  PageDialogResult wizard() override { return kCancelled; }
};

class StandInPerformanceDialogs final : public PerformanceDialogs {
public:
  PageDialogResult performance(RipPerformanceSettings &) override { return kCancelled; }
};

} // namespace

// All four families start out cancelling, so settings() and the other accessors are usable right
// after construction.
ProgramDialogs::ProgramDialogs()
    : settings_(std::make_unique<StandInSettingsDialogs>()),
      application_(std::make_unique<StandInApplicationDialogs>()),
      linearization_(std::make_unique<StandInLinearizationDialogs>()),
      performance_(std::make_unique<StandInPerformanceDialogs>()) {}

ProgramDialogs::~ProgramDialogs() = default;

// Replacing the pointer destroys the previous family. A reference taken from settings() before
// this call then refers to a destroyed object, so callers go through settings() on each use.
void ProgramDialogs::install(std::unique_ptr<SettingsDialogs> family) {
  settings_ = family ? std::move(family) : std::make_unique<StandInSettingsDialogs>();
}
// The overload is chosen by the family type of the pointer. A bare nullptr literal would be
// ambiguous among the four overloads, so a null must be passed as a typed unique_ptr.
void ProgramDialogs::install(std::unique_ptr<ApplicationDialogs> family) {
  application_ = family ? std::move(family) : std::make_unique<StandInApplicationDialogs>();
}
void ProgramDialogs::install(std::unique_ptr<LinearizationDialogs> family) {
  linearization_ = family ? std::move(family) : std::make_unique<StandInLinearizationDialogs>();
}
void ProgramDialogs::install(std::unique_ptr<PerformanceDialogs> family) {
  performance_ = family ? std::move(family) : std::make_unique<StandInPerformanceDialogs>();
}

} // namespace pelmo
