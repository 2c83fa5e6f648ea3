/*
 * Pairs each form layout function with a FormHandler subclass that uses the same control ids. The
 * form port calls init to fill the view and then on_event for each user action. Job settings and
 * Edit Size write through the request and result references they were given. Filename copies works
 * on its own copy of the input and writes to the output reference. The job settings handler edits
 * a private JobSettings copy, and the channel sub-form edits a copy of those settings that its
 * opener reads back through current().
 */
#pragma once

// The plain forms shown when a settings page cannot be used: job settings (with its channel
// sub-form), Edit Size and filename copies. Each is a layout in dialog units and the handler
// that fills, checks and reads it; the form port draws them.

#include <string>
#include <vector>

#include "foundation/display_units.h"
#include "gui/shell/dialog_port.h"
#include "gui/shell/job_settings_request.h"
#include "gui/shell/project_services.h"
#include "settings/filename_copies.h"

namespace pelmo {

// ---- Job settings -------------------------------------------------------------------------

enum JobSettingsFallbackId : int {
  // These values are control ids shared by the layout and the handler. They are neither contiguous
  // nor in declaration order (kJsConfig is 839 while kJsIcc is 806), so any new id must be checked
  // against every value in this list.
  kJsHeader = 801, kJsOverride = 802, kJsBoard = 803, kJsHead = 804, kJsMode = 805,
  kJsConfig = 839, kJsIcc = 806, kJsRgbPath = 807, kJsRgbBrowse = 808, kJsCmykPath = 809,
  kJsCmykBrowse = 810, kJsOutPath = 811, kJsOutBrowse = 812, kJsIntent = 813, kJsBpc = 814,
  kJsLayoutGroup = 847, kJsGap = 815, kJsWidth = 817, kJsLength = 820, kJsMarginLeft = 829,
  kJsMarginRight = 830, kJsMarginTop = 831, kJsMarginBottom = 832, kJsPlacement = 833,
  kJsWhiteGroup = 849, kJsChoke = 822, kJsChokeMode = 821, kJsChokeLevel = 823,
  kJsInkLimit = 828, kJsMinWidth = 878, kJsProtectLight = 880, kJsThreshold = 882,
  kJsTotal = 824, kJsMaxWhite = 825, kJsMinWhite = 826, kJsColorResampling = 871,
  kJsLinearLight = 875, kJsWhiteResampling = 872, kJsOk = 818, kJsCancel = 819,
  kJsLabelBoard = 840, kJsLabelHead = 841, kJsLabelResolution = 842, kJsLabelRgb = 843,
  kJsLabelCmyk = 844, kJsLabelOut = 845, kJsLabelIntent = 846, kJsLabelGap = 834,
  kJsLabelWidth = 836, kJsLabelLength = 837, kJsLabelMargins = 838, kJsLabelPlacement = 848,
  kJsLabelChokeMode = 876, kJsLabelChokeLevel = 850, kJsLabelMinWidth = 877,
  kJsLabelThreshold = 881, kJsLabelMinWidthHelp = 879, kJsLabelTotal = 851, kJsLabelMax = 852,
  kJsLabelMin = 853, kJsLabelColorResampling = 873, kJsLabelWhiteResampling = 874,
};

// Builds the job settings form in dialog units, and the handler finds each of its controls by the
// kJs ids.
FormLayout job_settings_fallback_layout();

class JobSettingsFallback final : public FormHandler {
public:
  // Keeps both arguments by reference, so the request and the result must outlive the form run
  // that uses this handler.
  JobSettingsFallback(JobSettingsDialogRequest &request, JobSettingsDialogResult &result);
  void init(FormView &view) override;
  void on_event(FormView &view, const FormEvent &event) override;
  // Exposes the edited settings copy, which starts from the request and is what the form's
  // controls change.
  const JobSettings &working() const { return working_; }

private:
  void show_values(FormView &view);
  void apply_enable_rules(FormView &view);
  void accept(FormView &view);
  // The edit argument is the id of the path box to refresh, and path is the stored value that the
  // chosen file replaces.
  void browse(FormView &view, int edit, std::string &path);

  JobSettingsDialogRequest &request_;
  JobSettingsDialogResult &result_;
  DisplayUnits units_;
  JobSettings working_;
  // Starts true, before init has looked at the request.
  bool override_enabled_ = true;
};

// The channel sub-form over the job settings form; true when accepted and the map was stored.
bool open_channel_config_dialog(DialogPort &port, const DialogOwner &owner, UiLanguage language,
                                JobSettings &settings);

enum ChannelConfigId : int { kChHidden = 855, kChReset = 868, kChOk = 869, kChCancel = 870 };
// Builds the channel sub-form, whose only named controls are a hidden field, Reset, OK and Cancel.
FormLayout channel_config_layout();

class ChannelConfigForm final : public FormHandler {
public:
  // Takes the settings by value into settings_, so edits touch only current_ until the opener
  // reads current() back.
  ChannelConfigForm(UiLanguage language, const JobSettings &settings);
  void init(FormView &view) override;
  void on_event(FormView &view, const FormEvent &event) override;
  const OutputChannelMap &current() const { return current_; }

private:
  void refresh(FormView &view);

  UiLanguage language_;
  JobSettings settings_;
  OutputChannelMap current_;
  OutputChannelMap defaults_;
};

// ---- Edit Size ----------------------------------------------------------------------------

enum EditSizeFallbackId : int {
  kEsWidthLabel = 506, kEsWidth = 501, kEsHeightLabel = 507, kEsHeight = 502, kEsGapLabel = 508,
  kEsGap = 503, kEsOk = 504, kEsCancel = 505,
};

FormLayout edit_size_fallback_layout();

class EditSizeFallback final : public FormHandler {
public:
  // Keeps both the request and the result by reference, with the same lifetime rule as the job
  // settings handler.
  EditSizeFallback(const EditSizeRequest &request, EditSizeResult &result);
  void init(FormView &view) override;
  void on_event(FormView &view, const FormEvent &event) override;

private:
  const EditSizeRequest &request_;
  EditSizeResult &result_;
};

// ---- Filename copies ----------------------------------------------------------------------

enum FilenameCopiesFallbackId : int {
  kFcEnabled = 1161, kFcMarkersLabel = 1162, kFcList = 1163, kFcPositionLabel = 1164,
  kFcPosition = 1165, kFcStatus = 1166, kFcOk = 1167, kFcCancel = 1168, kFcNewLabel = 1169,
  kFcNew = 1170, kFcAdd = 1171, kFcRemove = 1172,
};

// Unlike the other layouts this one takes the UI language, so its labels are fixed when the layout
// is built.
FormLayout filename_copies_fallback_layout(UiLanguage language);

class FilenameCopiesFallback final : public FormHandler {
public:
  // Copies the input into input_, while output is a reference that is written only when the form
  // is accepted.
  FilenameCopiesFallback(const FilenameCopiesSettings &input, UiLanguage language,
                         FilenameCopiesSettings &output);
  void init(FormView &view) override;
  void on_event(FormView &view, const FormEvent &event) override;
  // The marker list as the form currently holds it, which can differ from input_ until the user
  // accepts.
  const std::vector<std::string> &markers() const { return markers_; }

private:
  void enable_controls(FormView &view);
  void accept(FormView &view);

  FilenameCopiesSettings input_;
  UiLanguage language_;
  FilenameCopiesSettings &output_;
  std::vector<std::string> markers_;
};

} // namespace pelmo
