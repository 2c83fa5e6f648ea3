#pragma once

#include <string>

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

IccSettings parse_job_icc_settings(const nlohmann::json &value, const IccSettings &current);
nlohmann::json icc_settings_to_json(const IccSettings &settings);

} // namespace pelmo
