#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

std::string job_settings_path();
// Defaults built from the older job fields of settings.json and the ICC settings.
JobSettings job_settings_defaults_from(const RipSettings &app, const IccSettings &icc);
JobSettings load_job_settings(const RipSettings &app);
JobSettings load_job_settings_file(const std::string &path, const RipSettings &app,
                                   const IccSettings &icc);
bool save_job_settings(const JobSettings &settings);
bool save_job_settings_file(const std::string &path, const JobSettings &settings);

// The two readers of job settings (this file and a package's section) narrow a lightness
// threshold beyond the float range differently.
enum class LightnessThresholdRule : std::uint8_t {
  NarrowFirst,   // the settings file: narrowed to float first, so such a value gives 85
  ClampInDouble, // a package: clamped to 0..100 first, so it gives 100
};
// The adaptive choke's minimum width, light protection and lightness threshold, each under its
// key or its older alias; members that are absent or of another type leave the field alone.
void read_adaptive_choke_members(const nlohmann::json &doc, JobSettings &settings,
                                 LightnessThresholdRule rule);

// Sheet width and maximum length under their keys. A number the RIP cannot print leaves the
// field alone after one WARN line of the component; members that are absent or not numbers leave
// it alone silently.
void read_print_size_members(const nlohmann::json &doc, JobSettings &settings,
                             std::string_view component);

IccSettings parse_job_icc_settings(const nlohmann::json &value, const IccSettings &current);

} // namespace pelmo
