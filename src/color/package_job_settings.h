#pragma once

// The "job_settings" section of colour-config packages. Import overlays the section on the
// running settings: a member present with the expected JSON type replaces the running value,
// anything else leaves it. Nothing here fails or throws on any JSON input.

#include <nlohmann/json_fwd.hpp>

#include "settings/icc_settings.h"
#include "settings/job_settings.h"

namespace pelmo {

nlohmann::json job_settings_to_package_json(const JobSettings &settings);

JobSettings job_settings_from_package_json(const nlohmann::json &section, const JobSettings &base);

// An intent outside 0..3, or not an integer, keeps the running intent with a warning.
IccSettings icc_settings_from_package_json(const nlohmann::json &value, const IccSettings &base);

} // namespace pelmo
