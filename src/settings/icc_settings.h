#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

struct IccSettings {
  bool enabled = false;
  std::string input_rgb_profile;
  std::string input_cmyk_profile;
  std::string output_profile;
  std::int32_t intent = 1; // 0 perceptual, 1 relative, 2 saturation, 3 absolute colorimetric
  bool use_bpc = true;

  friend bool operator==(const IccSettings &, const IccSettings &) = default;
};

std::string icc_settings_path();
IccSettings load_icc_settings();
IccSettings load_icc_settings_file(const std::string &path);
bool icc_settings_from_json(const nlohmann::json &doc, IccSettings &out, std::string *error);
// The settings as icc_settings.json and the job settings' "icc" section hold them.
nlohmann::json icc_settings_to_json(const IccSettings &settings);
bool save_icc_settings(const IccSettings &settings);
bool save_icc_settings_file(const IccSettings &settings, const std::string &path);

} // namespace pelmo
