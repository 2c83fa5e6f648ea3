#pragma once

// Colour-config packages (.pelmocolor: channel curves, job settings, embedded ICC profiles) and
// linearization packages (.pelmolin: channel curves). Unsigned JSON written with keys sorted.
// Imports fill result records and never touch the running settings; every operation returns
// false with an error text instead of throwing.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

inline constexpr const char *kColorConfigPackageType = "vantor_pelmo_rip_color_config";
inline constexpr const char *kLinearizationPackageType = "vantor_pelmo_rip_linearization";
inline constexpr std::uint64_t kMaxColorConfigPackageBytes = 100'663'296;
inline constexpr std::uint64_t kMaxLinearizationPackageBytes = 2'097'152;

struct ColorConfigImportReport {
  std::vector<std::string> imported_profile_paths; // input RGB, input CMYK, output
  bool authenticity_verified = false;
  std::string authenticity_warning =
      "Package authenticity was not verified; .pelmocolor files are unsigned user-supplied "
      "packages.";
};

class ColorConfigPackage {
public:
  static bool export_color_config(const std::string &path, const RipSettings &rip,
                                  const JobSettings &job, std::string *error);
  static bool export_linearization(const std::string &path, const RipSettings &rip,
                                   std::string *error);
  static bool import_color_config(const std::string &path, const RipSettings &current_rip,
                                  const JobSettings &current_job,
                                  const std::string &profiles_folder, RipSettings &result_rip,
                                  JobSettings &result_job, ColorConfigImportReport *report,
                                  std::string *error);
  static bool import_color_config_default(const std::string &path, const RipSettings &current_rip,
                                          const JobSettings &current_job, RipSettings &result_rip,
                                          JobSettings &result_job, ColorConfigImportReport *report,
                                          std::string *error);
  // After a failure `result` may hold a partly replaced copy; the caller discards it.
  static bool import_linearization(const std::string &path, const RipSettings &current_rip,
                                   RipSettings &result, std::string *error);
};

bool validate_package_root(const nlohmann::json &root, const std::string &expected_type,
                           std::string *error);
nlohmann::json linearization_to_json(const RipSettings &settings);
nlohmann::json channel_curve_to_json(const ChannelCurve &curve);
bool parse_linearization_section(const nlohmann::json &section, const RipSettings &current,
                                 RipSettings &result, std::string *error);
bool parse_channel_entry(const nlohmann::json &entry, ChannelCurve &curve, std::string *error);
std::string package_created_at_now();

} // namespace pelmo
