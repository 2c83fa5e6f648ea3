#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

// Output path of a single-file job: beside the source or in the custom output folder, named
// after `base_name` (or the source's stem when empty), sanitised, with the head's device
// extension. False with `out_error` set when the custom folder cannot be used.
bool plan_file_output_path(const std::string &source_path, const std::string &base_name,
                           const RipSettings &rip_settings, const JobSettings &job_settings,
                           std::string &out_path, std::string &out_error);

// Output base path of a sheet job, the same rules without an extension.
bool plan_sheet_output_path(const std::string &source_path, const std::string &base_name,
                            const RipSettings &rip_settings, std::string &out_path,
                            std::string &out_error);

// The folder outputs go to; creates the custom folder when missing. `out_error` is written only
// when given.
bool validate_custom_output_folder(const std::string &source_path, const RipSettings &rip_settings,
                                   std::filesystem::path &out_folder,
                                   std::string *out_error = nullptr);

std::string source_file_stem(const std::string &path);

// A name that is safe as a file name on Windows machines too (no reserved characters or
// device names).
std::string sanitize_output_base_name(const std::string &name);

// True when the path's extension is ".prt" or ".prn" in any letter case.
bool has_device_file_extension(const std::string &path);

// The files a sheet job writes, one per sheet: the base path without a device extension it may
// end in, "_S<k>" for sheet k (from 1) when there are two or more sheets, then `extension`.
// Zero sheets give no files. The one naming rule for writing sheet files and for checking them
// against existing files.
std::vector<std::string> sheet_output_file_paths(const std::string &base_path,
                                                 std::uint64_t sheet_count,
                                                 const std::string &extension);

// The sheet files of a job, with the device extension of its print head.
std::vector<std::string> plan_sheet_output_paths(const std::string &base_path,
                                                 std::uint64_t sheet_count,
                                                 const JobSettings &job_settings);

} // namespace pelmo
