/*
 * Reads, writes and applies the RIP settings record. Saving goes through clamped_for_save, which
 * forces each value into the ranges the reader accepts. The JSON document is then built from that
 * copy and run through the reader in check-only mode before settings_file_guard writes it, and the
 * same check-only reader judges a file already on disk. Loading fills a fresh record in
 * read_rip_settings and hands it over only when every field passes, so any failure yields the full
 * defaults, and build_channel_luts turns the five curves into the engine's 256-entry tables.
 */
#include "settings/rip_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/display_units.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "settings/json_fields.h"
#include "settings/print_size_range.h"
#include "settings/settings_file_guard.h"

namespace pelmo {

namespace {

constexpr std::string_view kRipSettingsComponent = "RipSettings";
constexpr std::size_t kLutSize = 256;
// JSON keys in the order of RipSettings::channels, so index k names channels[k] both when writing
// and when reading.
constexpr const char *kChannelNames[kRipChannelCount] = {"C", "M", "Y", "K", "W"};

std::string canonical_display_units(std::string_view text) {
  return display_units_token(display_units_from_token(text));
}

// Limit and gamma as the engine reads them.
float safe_limit(float limit) {
  // NaN or infinity gives full scale 255; finite values are clamped to 0..255, e.g. 300 gives 255
  // and -4 gives 0.
  if (!std::isfinite(limit)) {
    return 255.0F;
  }
  return std::clamp(limit, 0.0F, 255.0F);
}

// A non-finite or non-positive gamma falls back to 1, a straight line; other values are held to
// 0.1..5, e.g. 7 gives 5 and 0.05 gives 0.1.
float safe_gamma(float gamma) {
  if (!std::isfinite(gamma) || gamma <= 0.0F) {
    return 1.0F;
  }
  return std::clamp(gamma, 0.1F, 5.0F);
}

float safe_lut_value(float value) {
  if (!std::isfinite(value)) {
    return 0.0F;
  }
  return std::clamp(value, 0.0F, 255.0F);
}

// The record as written: every value inside the reader's ranges, so a saved file always loads.
RipSettings clamped_for_save(const RipSettings &in) {
  using settings_detail::clamp_settings_float;
  using settings_detail::clamp_settings_text;
  RipSettings out = in;
  for (ChannelCurve &curve : out.channels) {
    curve.limit = safe_limit(curve.limit);
    // The reader compares gamma against the decimal bounds 0.1 and 5.0 as doubles, so the value
    // also goes through clamp_settings_float, which keeps the float's double value inside them;
    // NaN has already become 1 in safe_gamma.
    curve.gamma = clamp_settings_float(safe_gamma(curve.gamma), 0.1, 5.0, 1.0F);
    if (curve.lut.size() == kLutSize) {
      std::transform(curve.lut.begin(), curve.lut.end(), curve.lut.begin(), safe_lut_value);
    } else {
      // A table of any other length cannot be written as the reader's 256-entry array, so it is
      // dropped; the curve is then saved with lut null and relies on limit and gamma alone.
      curve.lut.clear();
    }
  }
  // A NaN length takes the default (gap 0.5, width 23, max length 120); any other value is clamped
  // to the reader's range, an infinity landing on the nearer bound.
  const RipSettings defaults;
  out.nesting_gap_in =
      clamp_settings_float(out.nesting_gap_in, 0.0, 100.0, defaults.nesting_gap_in);
  out.sheet_width_in = clamp_settings_float(out.sheet_width_in, kPrintWidthRange.min_in,
                                            kPrintWidthRange.max_in, defaults.sheet_width_in);
  out.max_length_in = clamp_settings_float(out.max_length_in, kPrintLengthRange.min_in,
                                           kPrintLengthRange.max_in, defaults.max_length_in);
  // Each free text field is cut by clamp_settings_text at a UTF-8 boundary, so the document holds
  // no overlong string.
  for (std::string *text :
       {&out.last_tiff_path, &out.print_mode_id, &out.width_policy, &out.custom_output_folder_path,
        &out.ui_language, &out.last_seen_release_notes_key,
        &out.rip_performance.autotune.generated_at, &out.rip_performance.autotune.machine,
        &out.rip_performance.autotune.workload, &out.rip_performance.autotune.case_,
        &out.rip_performance.autotune_inputs.folder_path}) {
    *text = clamp_settings_text(*text);
  }
  // Markers are not cut: a cut marker would match other names. A longer one is refused below.
  return out;
}

nlohmann::json rip_settings_document(const RipSettings &settings) {
  const RipSettings s = clamped_for_save(settings);
  nlohmann::json doc = nlohmann::json::object();
  doc["last_tiff_path"] = s.last_tiff_path;
  doc["print_mode_id"] = s.print_mode_id;
  doc["nesting_gap_in"] = static_cast<double>(s.nesting_gap_in);
  doc["sheet_width_in"] = static_cast<double>(s.sheet_width_in);
  doc["max_length_in"] = static_cast<double>(s.max_length_in);
  doc["width_policy"] = s.width_policy;
  doc["custom_output_folder_enabled"] = s.custom_output_folder_enabled;
  doc["custom_output_folder_path"] = s.custom_output_folder_path;
  doc["ui_language"] = s.ui_language;
  // Stored as the canonical token, obtained by parsing the text and printing it back.
  doc["display_units"] = canonical_display_units(s.display_units);
  doc["last_seen_release_notes_key"] = s.last_seen_release_notes_key;
  doc["rip_performance"] = rip_performance_to_json(s.rip_performance);

  nlohmann::json markers = nlohmann::json::array();
  // Markers are written in the form normalize_filename_copies_markers returns, not as stored in
  // the record.
  for (const std::string &marker : normalize_filename_copies_markers(s.filename_copies.markers)) {
    markers.push_back(marker);
  }
  doc["filename_copies"] = {
      {"enabled", s.filename_copies.enabled},
      {"position", filename_copies_position_token(s.filename_copies.position)},
      {"markers", std::move(markers)}};

  nlohmann::json channels = nlohmann::json::object();
  for (std::size_t k = 0; k < kRipChannelCount; ++k) {
    const ChannelCurve &curve = s.channels[k];
    // A curve without a 256-entry table writes lut as null, which channel_lut_from_json reads back
    // as an empty table.
    nlohmann::json lut = nullptr;
    if (curve.lut.size() == kLutSize) {
      lut = nlohmann::json::array();
      for (const float value : curve.lut) {
        lut.push_back(static_cast<double>(value));
      }
    }
    channels[kChannelNames[k]] = {{"limit", static_cast<double>(curve.limit)},
                                  {"gamma", static_cast<double>(curve.gamma)},
                                  {"lut", std::move(lut)}};
  }
  doc["channels"] = std::move(channels);
  return doc;
}

} // namespace

bool channel_lut_from_json(const nlohmann::json &value, std::vector<float> &lut, std::string *error,
                           const std::string &path) {
  // Null clears the table, so the curve falls back to limit and gamma.
  if (value.is_null()) {
    lut.clear();
    return true;
  }
  if (!value.is_array() || value.size() != kLutSize) {
    return set_error(error, path + " must be null or an array of exactly 256 numbers.");
  }
  // Entries fill a separate vector, and lut is replaced only after all 256 pass, so one bad
  // element leaves the caller's table as it was.
  std::vector<float> entries(kLutSize);
  for (std::size_t i = 0; i < kLutSize; ++i) {
    const nlohmann::json &element = value[i];
    const std::string name = path + "[" + std::to_string(i) + "]";
    if (!element.is_number()) {
      return set_error(error, name + " must be a finite number.");
    }
    const double number = element.get<double>();
    if (!std::isfinite(number) || number < 0.0 || number > 255.0) {
      return set_error(error, name + " must be finite and in range 0..255.");
    }
    entries[i] = static_cast<float>(number);
  }
  lut = std::move(entries);
  return true;
}

bool channel_curve_from_json(const nlohmann::json &value, ChannelCurve &curve, std::string *error,
                             const std::string &path) {
  if (!value.is_object()) {
    return set_error(error, path + " must be an object.");
  }
  if (!json_read_float_field(value, "limit", curve.limit, 0.0, 255.0, error, path) ||
      !json_read_float_field(value, "gamma", curve.gamma, 0.1, 5.0, error, path)) {
    return false;
  }
  // With no lut member, curve.lut is left as it was; a present member, even null, replaces it.
  if (const auto it = value.find("lut"); it != value.end()) {
    return channel_lut_from_json(*it, curve.lut, error, path + ".lut");
  }
  return true;
}

namespace {

// With check_only, display_units is only type-checked: any string passes, and the check stays
// free of the unknown-units warning.
bool read_rip_settings(const nlohmann::json &doc, RipSettings &out, std::string *error,
                       bool check_only) {
  if (!doc.is_object()) {
    return set_error(error, "top-level JSON must be an object.");
  }
  // A fresh default record is filled and moved into out only after every check, so out stays
  // unchanged on any failure; display_units, rip_performance, filename_copies and channels keep
  // their defaults when absent.
  RipSettings s;
  if (!json_read_string_field(doc, "last_tiff_path", s.last_tiff_path, error, "") ||
      !json_read_string_field(doc, "print_mode_id", s.print_mode_id, error, "") ||
      !json_read_float_field(doc, "nesting_gap_in", s.nesting_gap_in, 0.0, 100.0, error, "") ||
      !json_read_float_field(doc, "sheet_width_in", s.sheet_width_in, kPrintWidthRange.min_in,
                             kPrintWidthRange.max_in, error, "") ||
      !json_read_float_field(doc, "max_length_in", s.max_length_in, kPrintLengthRange.min_in,
                             kPrintLengthRange.max_in, error, "") ||
      !json_read_string_field(doc, "width_policy", s.width_policy, error, "") ||
      !json_read_bool_field(doc, "custom_output_folder_enabled", s.custom_output_folder_enabled,
                            error, "") ||
      !json_read_string_field(doc, "custom_output_folder_path", s.custom_output_folder_path, error,
                              "") ||
      !json_read_string_field(doc, "ui_language", s.ui_language, error, "") ||
      !json_read_string_field(doc, "last_seen_release_notes_key", s.last_seen_release_notes_key,
                              error, "")) {
    return false;
  }
  if (const auto it = doc.find("display_units"); it != doc.end()) {
    if (!it->is_string()) {
      return set_error(error, "display_units must be a string.");
    }
    // Only a real load stores the canonical token; the check-only pass throws its record away, so
    // it leaves display_units at its default.
    if (!check_only) {
      s.display_units = canonical_display_units(it->get_ref<const std::string &>());
    }
  }
  if (const auto it = doc.find("rip_performance"); it != doc.end()) {
    if (!rip_performance_from_json(*it, s.rip_performance, error)) {
      return false;
    }
  }
  if (const auto it = doc.find("filename_copies"); it != doc.end()) {
    if (!filename_copies_from_json(*it, s.filename_copies, error)) {
      return false;
    }
  }
  if (const auto it = doc.find("channels"); it != doc.end()) {
    if (!it->is_object()) {
      return set_error(error, "channels must be an object.");
    }
    // Only the five known channel names are looked up, so any other member of channels is ignored
    // and a missing name keeps that channel's default curve.
    for (std::size_t k = 0; k < kRipChannelCount; ++k) {
      const auto member = it->find(kChannelNames[k]);
      if (member == it->end()) {
        continue;
      }
      // The curve is read into a copy, so a channel that fails partway leaves no half-updated
      // entry in s.
      ChannelCurve curve = s.channels[k];
      if (!channel_curve_from_json(*member, curve, error,
                                   std::string("channels.") + kChannelNames[k])) {
        return false;
      }
      s.channels[k] = std::move(curve);
    }
  }
  out = std::move(s);
  return true;
}

} // namespace

bool rip_settings_from_json(const nlohmann::json &doc, RipSettings &out, std::string *error) {
  return read_rip_settings(doc, out, error, /*check_only=*/false);
}

RipSettings load_rip_settings() { return load_rip_settings_file(settings_json_path()); }

RipSettings load_rip_settings_file(const std::string &path) {
  RipSettings settings;
  const auto read = [&settings](const nlohmann::json &doc, std::string *error) {
    return rip_settings_from_json(doc, settings, error);
  };
  // Any failure, including a missing file, gives a whole default record, and a partly read file is
  // never used.
  if (!settings_detail::load_settings_document(path, kRipSettingsComponent, read)) {
    return RipSettings{};
  }
  return settings;
}

bool save_rip_settings(const RipSettings &settings) {
  return save_rip_settings_file(settings, settings_json_path());
}

bool save_rip_settings_file(const RipSettings &settings, const std::string &path) {
  // The file guard uses this to judge the file already on disk; error is null because only the
  // yes-or-no answer matters.
  const auto accepts = [](const nlohmann::json &doc) {
    RipSettings scratch;
    return read_rip_settings(doc, scratch, nullptr, /*check_only=*/true);
  };
  try {
    const nlohmann::json doc = rip_settings_document(settings);
    std::string error;
    RipSettings scratch;
    // The document is checked with the same reader before any file is touched, so a record the
    // reader would refuse is never written.
    if (!read_rip_settings(doc, scratch, &error, /*check_only=*/true)) {
      Logger::instance().error("RipSettings: save refused for '", path, "': ", error);
      return false;
    }
    return settings_detail::save_settings_document(path, doc, accepts, kRipSettingsComponent);
  } catch (const std::exception &e) {
    Logger::instance().error("RipSettings: save failed for '", path, "': ", e.what());
  }
  return false;
}

std::array<ChannelLut, 6> build_channel_luts(const RipSettings &settings) {
  std::array<ChannelLut, 6> tables{};
  for (ChannelLut &table : tables) {
    table.fill(0.0F);
  }
  for (std::size_t k = 0; k < kRipChannelCount; ++k) {
    const ChannelCurve &curve = settings.channels[k];
    ChannelLut &table = tables[k];
    // A full custom table wins over limit and gamma, and each entry still goes through
    // safe_lut_value, so a non-finite or out-of-range value in the record becomes 0..255 here.
    if (curve.lut.size() == kLutSize) {
      std::transform(curve.lut.begin(), curve.lut.end(), table.begin(), safe_lut_value);
      continue;
    }
    const float limit = safe_limit(curve.limit);
    const float gamma = safe_gamma(curve.gamma);
    // Computes table[i] = (i/255)^gamma * limit; for the default Y curve (limit 190, gamma 1.4), i
    // 0 gives 0, i 128 gives about 72.4 and i 255 gives 190.
    for (std::size_t i = 0; i < kLutSize; ++i) {
      const float x = static_cast<float>(i) / 255.0F;
      table[i] = safe_lut_value(std::pow(x, gamma) * limit);
    }
  }
  tables[5] = tables[4];
  return tables;
}

} // namespace pelmo
