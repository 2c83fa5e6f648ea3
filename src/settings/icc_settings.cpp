/*
 * Converts IccSettings to and from a JSON object, and loads or saves it as its own settings file
 * through the shared settings_detail helpers. icc_settings_from_json reads into a fresh
 * IccSettings and assigns to out only when every field reads, so a refused document leaves the
 * caller's value as it was. Loading hands that reader to load_settings_document and returns a
 * default IccSettings when that call reports failure. Saving passes save_settings_document the
 * serialised document together with a check that runs the same reader over it.
 */
#include "settings/icc_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/settings_folder.h"
#include "settings/json_fields.h"
#include "settings/settings_file_guard.h"

namespace pelmo {

namespace {

// Component name passed to both the shared load and save helpers.
constexpr std::string_view kComponent = "IccSettings";

// A missing key returns true and leaves out untouched, so the intent keeps the default it already
// has. Otherwise only an integer from 0 to 3 passes, and unsigned and signed JSON integers are
// each compared in their own 64-bit type. For example, 5 and -1 are refused as out of range, and
// 2.0 is refused as not an integer.
bool read_intent(const nlohmann::json &doc, std::int32_t &out, std::string *error) {
  const auto it = doc.find("intent");
  if (it == doc.end()) {
    return true;
  }
  if (!it->is_number_integer()) {
    return set_error(error, "intent must be an integer.");
  }
  const bool in_range = it->is_number_unsigned()
                            ? it->get<std::uint64_t>() <= 3
                            : it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 3;
  if (!in_range) {
    return set_error(error, "intent is outside the supported range.");
  }
  // The range check has already limited the value to 0..3, so reading it as int64 and narrowing it
  // to int32 keeps it exact.
  out = static_cast<std::int32_t>(it->get<std::int64_t>());
  return true;
}

} // namespace

nlohmann::json icc_settings_to_json(const IccSettings &settings) {
  using settings_detail::clamp_settings_text;
  nlohmann::json doc = nlohmann::json::object();
  doc["enabled"] = settings.enabled;
  doc["input_rgb_profile"] = clamp_settings_text(settings.input_rgb_profile);
  doc["input_cmyk_profile"] = clamp_settings_text(settings.input_cmyk_profile);
  doc["output_profile"] = clamp_settings_text(settings.output_profile);
  // Kept within what the reader accepts, so a save never produces a file it would reject.
  doc["intent"] = std::clamp(settings.intent, 0, 3);
  doc["use_bpc"] = settings.use_bpc;
  return doc;
}

std::string icc_settings_path() {
  return settings_file_path(settings_json_path(), "settings.json", "icc_settings.json");
}

IccSettings load_icc_settings() { return load_icc_settings_file(icc_settings_path()); }

bool icc_settings_from_json(const nlohmann::json &doc, IccSettings &out, std::string *error) {
  if (!doc.is_object()) {
    return set_error(error, "top-level JSON must be an object.");
  }
  IccSettings result;
  // The readers run in this order and stop at the first failure, so error holds the message for
  // the first bad field only.
  if (!json_read_bool_field(doc, "enabled", result.enabled, error, "") ||
      !json_read_string_field(doc, "input_rgb_profile", result.input_rgb_profile, error, "") ||
      !json_read_string_field(doc, "input_cmyk_profile", result.input_cmyk_profile, error, "") ||
      !json_read_string_field(doc, "output_profile", result.output_profile, error, "") ||
      !read_intent(doc, result.intent, error) ||
      !json_read_bool_field(doc, "use_bpc", result.use_bpc, error, "")) {
    return false;
  }
  out = std::move(result);
  return true;
}

IccSettings load_icc_settings_file(const std::string &path) {
  IccSettings settings;
  // The lambda captures settings by reference, so a successful read lands in the local that is
  // returned below.
  const auto read = [&settings](const nlohmann::json &doc, std::string *error) {
    return icc_settings_from_json(doc, settings, error);
  };
  if (!settings_detail::load_settings_document(path, kComponent, read)) {
    return IccSettings{};
  }
  return settings;
}

bool save_icc_settings(const IccSettings &settings) {
  return save_icc_settings_file(settings, icc_settings_path());
}

bool save_icc_settings_file(const IccSettings &settings, const std::string &path) {
  // Only the yes-or-no answer matters here, so the parse goes into a throwaway struct and no error
  // text is collected.
  const auto accepts = [](const nlohmann::json &doc) {
    IccSettings scratch;
    return icc_settings_from_json(doc, scratch, nullptr);
  };
  return settings_detail::save_settings_document(path, icc_settings_to_json(settings), accepts,
                                                 kComponent);
}

} // namespace pelmo
