#pragma once

// The Linearization Settings dialog without its window: the channel rows, the RXF import
// cache, the page model, the form reads and what an import or a reset does to the settings.
// The page and the plain form both work through these.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "color/rxf_reader.h"
#include "color/tone_curve.h"
#include "settings/rip_settings.h"

namespace pelmo {

inline constexpr std::array<const char *, kRipChannelCount> kLinearizationChannelNames{
    "C", "M", "Y", "K", "W"};

// One import, kept while the dialog is open (each show owns one).
struct RxfImportCache {
  bool loaded = false; // at least one of C, M, Y, K is usable
  std::string path;
  RxfCurves curves;
  std::array<ToneCurve, 4> responses; // device value 0..255 against L*

  void clear() { *this = RxfImportCache{}; }
};

struct LinearizationChannelRow {
  std::string name;
  std::string limit_text; // "100.0"
  std::string gamma_text; // "1.00"
  std::string status_text;
  bool manual_enabled = true;
  bool has_lut = false;
  std::vector<float> lut;
  std::vector<float> ink_points, l_points;
  std::vector<float> response_device, response_l_points;
};

struct LinearizationPageModel {
  std::string imported_path;
  bool imported_loaded = false;
  std::string status;
  std::array<LinearizationChannelRow, kRipChannelCount> rows;
};

bool has_custom_lut(const ChannelCurve &curve);
// A curve of at least 3 points with x and y of one length.
bool tone_curve_usable(const ToneCurve &curve);
std::string linearization_channel_status(std::size_t channel, const ChannelCurve &curve);
std::string linearization_status_text(const RxfImportCache &cache);

LinearizationPageModel build_linearization_model(const RipSettings &settings,
                                                 const RxfImportCache &cache);
nlohmann::json linearization_model_json(const LinearizationPageModel &model,
                                        const std::string &error_text);

// The page's form into the model's limit and gamma texts. Strict: the first bad value fails
// with its message; lenient: bad values keep the row's text.
bool read_linearization_form(const nlohmann::json &form, LinearizationPageModel &model,
                             bool strict, std::string *error);
// Texts that parse set limit (clamped percent of 255) and gamma (clamped 0.1..5); the lut stays.
void apply_linearization_form(const LinearizationPageModel &model, RipSettings &settings);

// Reads `path`, derives the C, M, Y, K correction tables under the settings' present curves,
// puts each derived table into its channel (limits, gammas and W untouched) and replaces the
// cache. A failure changes neither and gives the text to show.
bool import_rxf_linearization(const std::string &path, RipSettings &settings,
                              RxfImportCache &cache, std::string *error);

// The plain form's edit texts: limit and gamma parsed from each channel's texts, the present
// value kept where a text does not parse, out-of-range values clamped.
void read_channel_edits(const std::array<std::string, kRipChannelCount> &limit_texts,
                        const std::array<std::string, kRipChannelCount> &gamma_texts,
                        RipSettings &settings);

// The Cancel or Close id of the plain linearization windows, their cancel end code.
int linearization_dialog_end_code(int window_kind);

inline constexpr const char *kRxfOpenTitle = "Open i1Profiler RXF File";
inline constexpr const char *kRxfPathNotUtf8 = "Cannot convert selected RXF path to UTF-8.";
inline constexpr const char *kResetCaption = "Reset Linearization";
extern const char *const kResetQuestion;

} // namespace pelmo
