#pragma once

// Internal helpers of the all-or-nothing settings files (settings.json, icc_settings.json):
// the clamps that keep the writer inside the reader's ranges, and the keeping of a rejected file.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pelmo::settings_detail {

inline constexpr std::uint64_t kSettingsFileCap = 0x100000; // 1 MiB

// At most 32768 bytes, cut at a UTF-8 character boundary.
std::string clamp_settings_text(std::string_view text);
// A float whose double value lies within [lo, hi] (the reader's decimal bounds, which a float
// may not hold exactly); NaN gives nan_value, infinities the nearer bound.
float clamp_settings_float(float value, double lo, double hi, float nan_value);

using SettingsAcceptor = std::function<bool(const nlohmann::json &)>;
// Validates a parsed document and, on success, stores the record; false with the reason.
using SettingsReader = std::function<bool(const nlohmann::json &, std::string *)>;

// Reads path (1 MiB cap) and hands the document to read. Returns false when the defaults must be
// used: silently for a missing file, else after one ERROR line of the component ("falling back
// to defaults", "invalid config" or "parse failed").
bool load_settings_document(const std::string &path, std::string_view component,
                            const SettingsReader &read);

// Writes doc to path. When the file in place is one the reader would reject (it exists but does
// not load or validate), it is first moved to "<path>.rejected" with one log line, so that the
// user's text survives the overwrite; it is moved back if the write fails. Logs failures with
// the component's "save failed" line and returns false.
bool save_settings_document(const std::string &path, const nlohmann::json &doc,
                            const SettingsAcceptor &accepts, std::string_view component);

} // namespace pelmo::settings_detail
