#pragma once

// Helpers shared by the hot folder's JSON files: where they live, tolerant field reads and
// text that can always be serialised.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "hotfolder/hotfolder_state.h"

namespace pelmo {

// Path of `file_name` beside settings.json in the settings folder.
std::string hotfolder_file_path(const std::string &file_name);

// The text itself when it is valid UTF-8, else with each bad sequence replaced by U+FFFD, so
// that a stray name can never make a state file fail to save.
std::string json_safe_text(const std::string &text);

// Field reads that take a value only when its JSON type fits; they leave `out` alone otherwise.
bool json_take_bool(const nlohmann::json &object, const char *key, bool &out);
bool json_take_string(const nlohmann::json &object, const char *key, std::string &out);
// Any JSON integer, signed or unsigned (an unsigned one above the signed range wraps).
bool json_take_int64(const nlohmann::json &object, const char *key, std::int64_t &out);
// Only a non-negative JSON integer.
bool json_take_uint64(const nlohmann::json &object, const char *key, std::uint64_t &out);
// Any JSON number.
bool json_take_double(const nlohmann::json &object, const char *key, double &out);

// The members that keep the folder a source was printed in, beside its path.
inline constexpr const char *kFolderHostKey = "folder_host";
inline constexpr const char *kFolderDeviceKey = "folder_device";
inline constexpr const char *kFolderInodeKey = "folder_inode";
// Kept where the folder told it.
inline constexpr const char *kFolderBirthKey = "folder_birth_unix_ns";
// A kept birth time as read: one past the signed range is none.
inline std::int64_t folder_birth_from_json(std::uint64_t value) {
  return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? static_cast<std::int64_t>(value)
             : 0;
}
// Writes them into `object`.
void put_printed_folder(const PrintedFolder &folder, nlohmann::json &object);
// That folder, where its host, device and inode are there, the host a text and the others
// non-negative integers; its birth time where that is a positive integer.
std::optional<PrintedFolder> take_printed_folder(const nlohmann::json &object);

// Printed sources as a JSON array of entries, as the journal and the writer records keep them;
// without the folders they were printed in where the file keeps that once for all.
nlohmann::json processed_sources_to_json(const ProcessedSourceList &sources,
                                         bool with_folders = true);
// Appends the entries of such an array; an item without a source path is passed over.
void take_processed_sources(const nlohmann::json &list, ProcessedSourceList &sources);

// "<prefix>: <what> for '<path>': <text>", the text of an exception, or "unknown error".
std::string exception_text(const std::exception_ptr &error);

} // namespace pelmo
