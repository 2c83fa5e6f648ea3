/*
 * Converts between the channel curves in RipSettings and the Linearization Settings page model,
 * and imports RXF measurements into both. build_linearization_model turns each channel's limit
 * (stored 0..255) and gamma into percent and gamma texts. It also adds LUT state and, once the
 * import cache is loaded, the measured and corrected points of C, M, Y and K.
 * linearization_model_json serialises that model together with the page labels. Reading goes the
 * other way: read_linearization_form checks the page's texts into the model rows, and
 * apply_linearization_form and read_channel_edits parse texts into clamped settings.
 * import_rxf_linearization replaces the cache, and the LUTs of measured inks, only when the whole
 * import succeeds.
 */
#include "gui/dialogs/linearization/linearization_settings_model.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "color/rxf_linearization.h"
#include "gui/dialogs/host/form_json.h"
#include "gui/dialogs/linearization/form_number.h"

namespace pelmo {

const char *const kResetQuestion =
    "Reset Linearization will clear current LUT/linearization settings for all channels and "
    "restore limit=100%, gamma=1.00.\n\nAfter reset, color output may be incorrect until you "
    "reconfigure linearization.\n\nDo you want to continue?";

namespace {

constexpr const char *kStatusDefault =
    "Import RXF to view imported/final CMYK graphs. White is manual.";

// Fixed texts sent with every model, under the keys the page script looks up.
nlohmann::json labels_json() {
  return {
      {"windowCaption", "Linearization Settings"},
      {"title", "Linearization"},
      {"hintText", "Import RXF to review the measured response under the current correction and "
                   "the predicted final corrected response. White remains manual."},
      {"pathLabel", "RXF File:"},
      {"importButton", "Import RXF..."},
      {"resetButton", "Reset Linearization"},
      {"importedTitle", "RXF Under Current Limit/Gamma"},
      {"importedSubtitle", "Left graph: RXF values in the device domain used by the current "
                           "limit/gamma. Hover shows printed %, L*, and tone."},
      {"resultTitle", "After Final Curves"},
      {"resultSubtitle", "Right graph: predicted output after applying the generated curves. "
                         "Hover shows requested %, device %, L*, and tone."},
      {"zoomText", "Zoom"},
      {"applyText", "OK"},
      {"cancelText", "Cancel"},
      {"closeText", "Close"},
      {"channelName", "Channel"},
      {"channelLimit", "Limit %"},
      {"channelGamma", "Gamma"},
      {"channelStatus", "Status"},
      {"statusDefault", kStatusDefault},
      {"importedPlaceholder", "Import RXF to show measured CMYK curves"},
      {"resultPlaceholder", "Import RXF to predict final CMYK response"},
      {"zoomImportedTitle", "RXF Under Current Limit/Gamma"},
      {"zoomResultTitle", "After Final Curves"},
  };
}

// Limit is stored on a 0..255 scale, so 255 gives 100 and 204 gives 80.
float limit_percent(const ChannelCurve &curve) { return curve.limit / 255.0F * 100.0F; }

// The text of `key` in `entry`: the row's text when absent; none when present but not text.
} // namespace

// Only a LUT of exactly 256 entries counts as custom; a LUT of any other length is treated as
// absent.
bool has_custom_lut(const ChannelCurve &curve) { return curve.lut.size() == 256; }

// A curve needs at least three points with matching x and y counts to count as loaded or to take a
// recommendation.
bool tone_curve_usable(const ToneCurve &curve) {
  return curve.x.size() >= 3 && curve.x.size() == curve.y.size();
}

std::string linearization_channel_status(std::size_t channel, const ChannelCurve &curve) {
  const bool lut = has_custom_lut(curve);
  // Channel 4 gets the white texts, and every other index gets the CMYK ones.
  if (channel == 4) {
    return lut ? "White is manual (custom LUT)" : "White is manual (limit + gamma)";
  }
  return lut ? "CMYK recommendation from RXF (LUT)" : "Manual (limit + gamma)";
}

std::string linearization_status_text(const RxfImportCache &cache) {
  if (!cache.loaded) {
    return kStatusDefault;
  }
  // Counts every usable curve in the imported set.
  const auto usable = std::count_if(cache.curves.curves.begin(), cache.curves.curves.end(),
                                    [](const ToneCurve &c) { return tone_curve_usable(c); });
  return "RXF: " + path_file_part(cache.path) +
         " | CMYK channels loaded: " + std::to_string(usable) +
         " | Final graph predicts requested->correction->printed response (y normalized to "
         "effective corrected max). White is manual.";
}

LinearizationPageModel build_linearization_model(const RipSettings &settings,
                                                 const RxfImportCache &cache) {
  LinearizationPageModel model;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    const ChannelCurve &curve = settings.channels[i];
    LinearizationChannelRow &row = model.rows[i];
    row.name = kLinearizationChannelNames[i];
    row.limit_text = format_fixed(limit_percent(curve), 1);
    row.gamma_text = format_fixed(curve.gamma, 2);
    row.status_text = linearization_channel_status(i, curve);
    row.has_lut = has_custom_lut(curve);
    // Rows with a custom LUT are marked as not manually editable.
    row.manual_enabled = !row.has_lut;
    row.lut = curve.lut;
  }
  model.imported_loaded = cache.loaded;
  model.imported_path = escape_invalid_utf8(cache.path);
  model.status = escape_invalid_utf8(linearization_status_text(cache));
  // Measured points are filled only for C, M, Y and K, and only when the cache is loaded;
  // otherwise these lists stay empty.
  if (cache.loaded) {
    for (std::size_t i = 0; i < 4; ++i) {
      model.rows[i].ink_points = cache.curves.curves[i].x;
      model.rows[i].l_points = cache.curves.curves[i].y;
      model.rows[i].response_device = cache.responses[i].x;
      model.rows[i].response_l_points = cache.responses[i].y;
    }
  }
  return model;
}

nlohmann::json linearization_model_json(const LinearizationPageModel &model,
                                        const std::string &error_text) {
  nlohmann::json channels = nlohmann::json::array();
  for (const LinearizationChannelRow &row : model.rows) {
    channels.push_back({{"name", row.name},
                        {"limitText", row.limit_text},
                        {"gammaText", row.gamma_text},
                        {"statusText", row.status_text},
                        {"manualEnabled", row.manual_enabled},
                        {"hasLut", row.has_lut},
                        {"lut", row.lut},
                        {"inkPoints", row.ink_points},
                        {"lPoints", row.l_points},
                        {"responseDevice", row.response_device},
                        {"responseLPoints", row.response_l_points}});
  }
  return {{"labels", labels_json()},
          {"importedPath", model.imported_path},
          {"importedLoaded", model.imported_loaded},
          {"status", model.status},
          {"errorText", escape_invalid_utf8(error_text)},
          {"channels", std::move(channels)}};
}

bool read_linearization_form(const nlohmann::json &form, LinearizationPageModel &model,
                             bool strict, std::string *error) {
  const nlohmann::json *channels = form_array(form, "channels", kRipChannelCount);
  // Without a usable channels array, a strict read fails with a message. A loose read succeeds and
  // leaves the model untouched.
  if (channels == nullptr) {
    if (strict && error != nullptr) {
      *error = "Linearization form returned invalid channel values.";
    }
    return !strict;
  }
  // A row's text is replaced only when it parses and falls in range. A loose read keeps the
  // previous text for bad values. A strict read stops at the first bad value, and earlier rows
  // have already been updated by then.
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    LinearizationChannelRow &row = model.rows[i];
    const nlohmann::json &entry = (*channels)[i];
    const auto limit_text = form_sent_text(entry, "limitText", row.limit_text);
    const auto gamma_text = form_sent_text(entry, "gammaText", row.gamma_text);
    const auto limit = limit_text ? parse_number_prefix(*limit_text) : std::nullopt;
    if (limit && number_in_range(*limit, 0.0F, 100.0F)) {
      row.limit_text = *limit_text;
    } else if (strict) {
      if (error != nullptr) {
        *error = row.name + " limit must be in range 0..100.";
      }
      return false;
    }
    const auto gamma = gamma_text ? parse_number_prefix(*gamma_text) : std::nullopt;
    if (gamma && number_in_range(*gamma, 0.1F, 5.0F)) {
      row.gamma_text = *gamma_text;
    } else if (strict) {
      if (error != nullptr) {
        *error = row.name + " gamma must be in range 0.1..5.0.";
      }
      return false;
    }
  }
  return true;
}

void apply_linearization_form(const LinearizationPageModel &model, RipSettings &settings) {
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    ChannelCurve &curve = settings.channels[i];
    // Percent is clamped and rescaled to 0..255, so 80 gives 204. A text that does not parse
    // leaves that field of the curve unchanged.
    if (const auto v = parse_number_prefix(model.rows[i].limit_text)) {
      curve.limit = std::clamp(*v, 0.0F, 100.0F) / 100.0F * 255.0F;
    }
    if (const auto g = parse_number_prefix(model.rows[i].gamma_text)) {
      curve.gamma = std::clamp(*g, 0.1F, 5.0F);
    }
  }
}

bool import_rxf_linearization(const std::string &path, RipSettings &settings,
                              RxfImportCache &cache, std::string *error) {
  RxfCurves curves;
  // On a parse failure the error comes from the parser and nothing is changed.
  if (!parse_rxf_file(path, curves)) {
    if (error != nullptr) {
      *error = curves.error;
    }
    return false;
  }
  // The copy is taken before any LUT is written, so the derivation and the corrected responses
  // below both see the channels as they were before this import.
  const RipSettings working = settings;
  const RxfLinearizationResult derived = derive_rxf_linearization(path, working.channels);
  if (!derived.ok) {
    if (error != nullptr) {
      *error = derived.error;
    }
    return false;
  }
  // The derivation hands an unmeasured ink its present response; only measured inks take a
  // recommendation, so the others stay manual.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!derived.luts[i].empty() && tone_curve_usable(curves.curves[i])) {
      settings.channels[i].lut = derived.luts[i];
    }
  }
  // The new cache is built separately and swapped in last, so a failed import leaves the previous
  // cache in place. It counts as loaded when any of C, M, Y or K has a usable curve. The curves
  // are moved in only after the loop has read them.
  RxfImportCache fresh;
  fresh.path = path;
  for (std::size_t i = 0; i < 4; ++i) {
    fresh.loaded = fresh.loaded || tone_curve_usable(curves.curves[i]);
    fresh.responses[i] = build_corrected_curve_points(curves.curves[i], working.channels[i]);
  }
  fresh.curves = std::move(curves);
  cache = std::move(fresh);
  return true;
}

void read_channel_edits(const std::array<std::string, kRipChannelCount> &limit_texts,
                        const std::array<std::string, kRipChannelCount> &gamma_texts,
                        RipSettings &settings) {
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    ChannelCurve &curve = settings.channels[i];
    // An unparsable text keeps the channel's current value, passed back through percent and the
    // same clamps.
    const float limit = parse_number_prefix(limit_texts[i]).value_or(limit_percent(curve));
    const float gamma = parse_number_prefix(gamma_texts[i]).value_or(curve.gamma);
    curve.limit = std::clamp(limit, 0.0F, 100.0F) / 100.0F * 255.0F;
    curve.gamma = std::clamp(gamma, 0.1F, 5.0F);
  }
}

int linearization_dialog_end_code(int window_kind) {
  // Maps the window kind to the code the dialog ends with; any unlisted kind gives the default.
  switch (window_kind) {
  case 1:
    return 342;
  case 2:
    return 722;
  case 3:
    return 733;
  default:
    return 404;
  }
}

} // namespace pelmo
