#pragma once

// The job settings dialog without a window: the working settings, the caption, the model the
// page shows, the printer fields it exchanges, and the form read back, checked and turned into
// the dialog's result. The page and the plain fallback both end here.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/display_units.h"
#include "gui/shell/job_settings_request.h"
#include "settings/job_settings.h"

namespace pelmo {

DisplayUnits job_settings_units(const JobSettingsDialogRequest &request);
// A file or nest override rather than the defaults.
bool job_settings_override_mode(const JobSettingsDialogRequest &request);
// Three decimals, as both forms show lengths and percentages ("0.250").
std::string fixed3(double value);

// Defaults, or the item's override laid over them; print mode and channel map resolved, the
// choke algorithm production unless adaptive, min width and threshold clamped.
JobSettings job_settings_working(const JobSettingsDialogRequest &request);
// Choke algorithm, min width and lightness threshold in the ranges the dialogs edit.
void normalize_job_settings_white(JobSettings &settings);

std::string job_settings_window_caption(const JobSettingsDialogRequest &request);
std::string job_settings_mode_context_text(const JobSettingsDialogRequest &request);

std::vector<std::string> channel_tokens(const OutputChannelMap &map);
// One object per head: printModes, defaultChannelMap, defaultPrintModeIndex, slotCount.
nlohmann::json head_profiles_json();
std::vector<std::string> head_options(UiLanguage language);

nlohmann::json build_job_settings_model(const JobSettingsDialogRequest &request,
                                        const JobSettings &working);

// Board, head, print mode (index clamped to the head's catalogue) and channel map of a page's
// printer object, resolved for the head.
void apply_printer_settings_json(const nlohmann::json &page, JobSettings &settings);
// {headIndex, printModeIndex, channelMap} of the settings, for the page.
nlohmann::json printer_settings_page_json(const JobSettings &settings);

// Reads the page's form against the working settings; false with the field's message.
bool read_job_settings_form(const nlohmann::json &form, const JobSettings &working,
                            DisplayUnits units, JobSettings &out, std::string &error);

// OK with the form read back: fills the result (and the request's override choice) and gives
// true, or false with the message for the page's error line.
bool accept_job_settings_form(JobSettingsDialogRequest &request, const JobSettings &working,
                              const nlohmann::json &form, JobSettingsDialogResult &result,
                              std::string &error);

// After an accepted edit in an override mode: the override of what differs from the defaults,
// none (and the choice off) when nothing does.
void finish_job_settings_result(JobSettingsDialogRequest &request, const JobSettings &edited,
                                JobSettingsDialogResult &result);

} // namespace pelmo
