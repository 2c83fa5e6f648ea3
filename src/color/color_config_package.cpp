/*
 * Writes and reads the JSON packages that carry colour setup. A linearization package holds the
 * per-ink curves; a color config package adds the job settings and the embedded ICC profiles.
 * Export builds a root with the type, schema_version 1, a creation time and the linearization
 * section, then saves it through save_json_file. Import reads the file under a size cap, checks
 * the type and schema version, and parses each channel over a copy of the current settings. For a
 * color config it also restores the job settings and passes the embedded profiles, tagged by a
 * digest prefix, to import_embedded_profiles.
 */
#include "color/color_config_package.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "color/embedded_profiles.h"
#include "color/package_job_settings.h"
#include "foundation/checks.h"
#include "foundation/digest.h"
#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "settings/job_settings_override.h"

namespace pelmo {

namespace {

using Json = nlohmann::json;

// The index of each name is the index into settings.channels; the letters are the JSON member
// names, and import requires every listed name.
constexpr std::array<const char *, kRipChannelCount> kChannelNames = {"C", "M", "Y", "K", "W"};

// A JSON number as a float; nothing when it lies beyond the float range (or is not finite),
// so that no conversion is undefined.
std::optional<float> finite_float(const Json &value) {
  // Example: 1e39 lies beyond float max, about 3.4e38, and gives nothing instead of an undefined
  // cast, while 300.5 gives 300.5F.
  const double v = value.get<double>();
  if (!std::isfinite(v) || std::fabs(v) > double{std::numeric_limits<float>::max()}) {
    return std::nullopt;
  }
  return static_cast<float>(v);
}

// Serialises with an indent of two; a JSON exception thrown while dumping becomes false with a
// message instead of escaping.
bool save_package(const std::string &path, const Json &root, std::string *error) {
  try {
    return save_json_file(path, root, 2, error);
  } catch (const std::exception &e) {
    // Invalid UTF-8 in a settings text cannot be serialised.
    return set_error(error, std::string("Cannot write package: ") + e.what());
  }
}

// created_at is whole seconds since the epoch held as a decimal string, not a number; every
// package carries the linearization of `rip`, whatever its type.
Json package_root(const char *type, const RipSettings &rip) {
  Json root = Json::object();
  root["type"] = type;
  root["schema_version"] = 1;
  root["created_at"] = package_created_at_now();
  root["linearization"] = linearization_to_json(rip);
  return root;
}

// Profile paths the package names but does not carry stay as given; say so, since they point
// at files of the exporting installation.
void log_profiles_not_embedded(const IccSettings &icc, const std::vector<std::string> &written) {
  // Only non-empty paths absent from `written` are logged; the settings themselves keep the path
  // unchanged.
  const std::pair<const char *, const std::string *> roles[] = {
      {"input_rgb_profile", &icc.input_rgb_profile},
      {"input_cmyk_profile", &icc.input_cmyk_profile},
      {"output_profile", &icc.output_profile},
  };
  for (const auto &[role, path] : roles) {
    if (!path->empty() && std::find(written.begin(), written.end(), *path) == written.end()) {
      Logger::instance().warn("ColorConfigPackage: ICC profile ", role,
                              " is not embedded in the imported package; keeping path: ", *path);
    }
  }
}

} // namespace

std::string package_created_at_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The LUT is written only when it has exactly 256 entries; any other size, empty included, is
// written as null, which parse_channel_entry reads back as no LUT.
Json channel_curve_to_json(const ChannelCurve &curve) {
  Json out = Json::object();
  out["limit"] = static_cast<double>(curve.limit);
  out["gamma"] = static_cast<double>(curve.gamma);
  if (curve.lut.size() == 256) {
    Json lut = Json::array();
    for (const float v : curve.lut) {
      lut.push_back(static_cast<double>(v));
    }
    out["lut"] = std::move(lut);
  } else {
    out["lut"] = nullptr;
  }
  return out;
}

Json linearization_to_json(const RipSettings &settings) {
  Json channels = Json::object();
  for (std::size_t c = 0; c < kRipChannelCount; ++c) {
    channels[kChannelNames[c]] = channel_curve_to_json(settings.channels[c]);
  }
  Json section = Json::object();
  section["channels"] = std::move(channels);
  return section;
}

// A missing type counts as an empty type, and a type that is not a string fails. schema_version
// must be the integer 1 or a float in [1, 2), so 1.5 passes while 2 and the string "1" fail.
bool validate_package_root(const Json &root, const std::string &expected_type, std::string *error) {
  if (!root.is_object()) {
    return set_error(error, "Package root is not an object.");
  }
  std::string type;
  if (const auto it = root.find("type"); it != root.end()) {
    if (!it->is_string()) {
      return set_error(error, "Wrong package type.");
    }
    type = it->get<std::string>();
  }
  if (type != expected_type) {
    return set_error(error, "Wrong package type.");
  }
  const auto version = root.find("schema_version");
  const bool is_one = version != root.end() && version->is_number() &&
                      ((version->is_number_integer() && version->get<std::int64_t>() == 1) ||
                       (version->is_number_float() && version->get<double>() >= 1.0 &&
                        version->get<double>() < 2.0));
  if (!is_one) {
    return set_error(error, "Unsupported package schema version.");
  }
  return true;
}

// Starts from the curve passed in, so a missing limit or gamma keeps the current value, which must
// itself be finite. A present value that is not a number is an error, and one beyond the float
// range is reported as invalid.
bool parse_channel_entry(const Json &entry, ChannelCurve &curve, std::string *error) {
  if (!entry.is_object()) {
    return set_error(error, "Channel entry is not an object.");
  }
  bool limit_ok = std::isfinite(curve.limit);
  bool gamma_ok = std::isfinite(curve.gamma);
  if (const auto it = entry.find("limit"); it != entry.end()) {
    if (!it->is_number()) {
      return set_error(error, "Channel limit is not numeric.");
    }
    const std::optional<float> v = finite_float(*it);
    limit_ok = v.has_value();
    if (v) {
      curve.limit = *v;
    }
  }
  if (const auto it = entry.find("gamma"); it != entry.end()) {
    if (!it->is_number()) {
      return set_error(error, "Channel gamma is not numeric.");
    }
    const std::optional<float> v = finite_float(*it);
    gamma_ok = v.has_value();
    if (v) {
      curve.gamma = *v;
    }
  }
  if (!limit_ok || !gamma_ok) {
    return set_error(error, "Channel limit/gamma contains invalid values.");
  }
  // Accepted values are clamped: gamma 9 becomes 5 and limit -3 becomes 0.
  curve.limit = std::clamp(curve.limit, 0.0F, 255.0F);
  curve.gamma = std::clamp(curve.gamma, 0.1F, 5.0F);
  // The old LUT is always dropped. A missing or null lut leaves it empty; otherwise exactly 256
  // numbers are required, each clamped to 0–255.
  curve.lut.clear();
  const auto lut = entry.find("lut");
  if (lut == entry.end() || lut->is_null()) {
    return true;
  }
  if (!lut->is_array() || lut->size() != 256) {
    return set_error(error, "Channel LUT must contain exactly 256 values.");
  }
  std::vector<float> values;
  values.reserve(256);
  for (const Json &element : *lut) {
    if (!element.is_number()) {
      return set_error(error, "Channel LUT contains a non-numeric value.");
    }
    const std::optional<float> v = finite_float(element);
    if (!v) {
      return set_error(error, "Channel LUT contains an invalid value.");
    }
    values.push_back(std::clamp(*v, 0.0F, 255.0F));
  }
  curve.lut = std::move(values);
  return true;
}

// `result` starts as a full copy of `current`, so settings outside the channels carry over. Each
// channel is parsed into a copy and stored only when it parses. At the first failing channel it
// returns, with `result` holding `current` plus the channels parsed before that one.
bool parse_linearization_section(const Json &section, const RipSettings &current,
                                 RipSettings &result, std::string *error) {
  if (!section.is_object() || !section.contains("channels") || !section["channels"].is_object()) {
    return set_error(error, "Linearization package does not contain channels.");
  }
  const Json &channels = section["channels"];
  result = current;
  for (std::size_t c = 0; c < kRipChannelCount; ++c) {
    const std::string name = kChannelNames[c];
    const auto member = channels.find(name);
    if (member == channels.end()) {
      return set_error(error, "Linearization package is missing channel " + name + ".");
    }
    ChannelCurve curve = result.channels[c];
    std::string reason;
    if (!parse_channel_entry(*member, curve, &reason)) {
      return set_error(error, "Invalid channel " + name + ": " + reason);
    }
    result.channels[c] = std::move(curve);
  }
  return true;
}

// The job settings pass through apply_job_settings_override with no override, so the package holds
// the effective values. A null result from the profile export ends with false, leaving `error` as
// export_embedded_profiles left it.
bool ColorConfigPackage::export_color_config(const std::string &path, const RipSettings &rip,
                                             const JobSettings &job, std::string *error) {
  try {
    const JobSettings effective = apply_job_settings_override(job, std::nullopt);
    Json root = package_root(kColorConfigPackageType, rip);
    root["job_settings"] = job_settings_to_package_json(effective);
    Json profiles = export_embedded_profiles(effective.icc, error);
    if (profiles.is_null()) {
      return false;
    }
    root["profiles"] = std::move(profiles);
    return save_package(path, root, error);
  } catch (const std::exception &e) {
    return set_error(error, std::string("Cannot export color config: ") + e.what());
  }
}

bool ColorConfigPackage::export_linearization(const std::string &path, const RipSettings &rip,
                                              std::string *error) {
  try {
    return save_package(path, package_root(kLinearizationPackageType, rip), error);
  } catch (const std::exception &e) {
    return set_error(error, std::string("Cannot export linearization: ") + e.what());
  }
}

bool ColorConfigPackage::import_color_config(const std::string &path,
                                             const RipSettings &current_rip,
                                             const JobSettings &current_job,
                                             const std::string &profiles_folder,
                                             RipSettings &result_rip, JobSettings &result_job,
                                             ColorConfigImportReport *report, std::string *error) {
  // The report is cleared first, so a failure never leaves an earlier report behind. result_rip,
  // result_job and the report are written only after every step, including the profile import, has
  // succeeded.
  if (report != nullptr) {
    *report = ColorConfigImportReport{};
  }
  try {
    std::string bytes;
    std::string read_error;
    bool not_found = false;
    // Reads at most kMaxColorConfigPackageBytes; a missing file gets its own message, and other
    // read errors pass through.
    if (!read_file_capped(path, kMaxColorConfigPackageBytes, bytes, &read_error, &not_found)) {
      return set_error(error,
                       not_found ? std::string("Color config file does not exist.") : read_error);
    }
    // Parses without exceptions and without comment support, so malformed JSON, or JSON with
    // comments, becomes a discarded value instead of an exception.
    const Json root = Json::parse(bytes, nullptr, /*allow_exceptions=*/false,
                                  /*ignore_comments=*/false);
    if (root.is_discarded()) {
      return set_error(error, "Cannot parse color config JSON.");
    }
    // The digest covers the raw file bytes, so it must be taken before they are freed; its first
    // 16 characters, or all of them if shorter, tag the imported profiles.
    const std::string digest = sha256_digest(bytes);
    // The parsed package holds the profiles: the file's own copy goes before they are decoded.
    std::string().swap(bytes);
    if (!validate_package_root(root, kColorConfigPackageType, error)) {
      return false;
    }
    if (!root.contains("linearization") || !root.contains("job_settings")) {
      return set_error(error, "Color config package is missing required sections.");
    }
    RipSettings rip;
    if (!parse_linearization_section(root["linearization"], current_rip, rip, error)) {
      return false;
    }
    // The job settings are built from the package with current_job passed as the base.
    JobSettings job = job_settings_from_package_json(root["job_settings"], current_job);
    const std::string tag = digest.substr(0, std::min<std::size_t>(16, digest.size()));
    ColorConfigImportReport local;
    // By reference: a copy of the profiles would be the largest allocation of the import.
    static const Json kNoProfiles = Json::object();
    const auto found = root.find("profiles");
    // A package without profiles is imported as if it had an empty profiles object.
    const Json &profiles = found != root.end() ? *found : kNoProfiles;
    if (!import_embedded_profiles(profiles, tag, profiles_folder, job,
                                  &local.imported_profile_paths, error)) {
      return false;
    }
    // Logs after the import, so paths just written from the package count as embedded.
    log_profiles_not_embedded(job.icc, local.imported_profile_paths);
    result_rip = std::move(rip);
    // The imported job gets the same override pass that export applied before saving.
    result_job = apply_job_settings_override(job, std::nullopt);
    if (report != nullptr) {
      *report = std::move(local);
    }
    return true;
  } catch (const std::exception &e) {
    return set_error(error, std::string("Cannot import color config: ") + e.what());
  }
}

bool ColorConfigPackage::import_color_config_default(
    const std::string &path, const RipSettings &current_rip, const JobSettings &current_job,
    RipSettings &result_rip, JobSettings &result_job, ColorConfigImportReport *report,
    std::string *error) {
  return import_color_config(path, current_rip, current_job, default_imported_profiles_folder(),
                             result_rip, result_job, report, error);
}

// Unlike the color config import, the file goes through load_json_file under
// kMaxLinearizationPackageBytes, and only the linearization section is read; any job settings or
// profiles in it are ignored.
bool ColorConfigPackage::import_linearization(const std::string &path,
                                              const RipSettings &current_rip, RipSettings &result,
                                              std::string *error) {
  try {
    Json root;
    std::string load_error;
    bool not_found = false;
    if (!load_json_file(path, kMaxLinearizationPackageBytes, root, &load_error, &not_found)) {
      return set_error(error,
                       not_found ? std::string("Linearization file does not exist.") : load_error);
    }
    if (!validate_package_root(root, kLinearizationPackageType, error)) {
      return false;
    }
    if (!root.contains("linearization")) {
      return set_error(error, "Linearization file does not contain linearization data.");
    }
    // `result` is written by parse_linearization_section directly, starting from current_rip.
    return parse_linearization_section(root["linearization"], current_rip, result, error);
  } catch (const std::exception &e) {
    return set_error(error, std::string("Cannot import linearization: ") + e.what());
  }
}

} // namespace pelmo
