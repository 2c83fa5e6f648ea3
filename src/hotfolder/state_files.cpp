/*
 * Implements the JSON helpers shared by the hot folder's state files: locating them beside
 * settings.json, making text serialisable, writing and reading the folder a source was printed in,
 * converting lists of printed sources, and type-checked field reads. Readers skip items or leave
 * fields alone when a JSON type does not fit, so a damaged entry loses only what cannot be read.
 * Writers pass path, signature and host text through json_safe_text before serialising.
 */
#include "hotfolder/state_files.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "foundation/settings_folder.h"
#include "foundation/text.h"

namespace pelmo {

std::string hotfolder_file_path(const std::string &file_name) {
  return settings_file_path(settings_json_path(), "settings.json", file_name);
}

std::string json_safe_text(const std::string &text) {
  // Text that is valid UTF-8 and holds no NUL is returned untouched; only other text is rebuilt.
  if (is_valid_utf8(text) && text.find('\0') == std::string::npos) {
    return text;
  }
  // The lenient converters stop at NUL; keep what follows it by converting piecewise.
  std::string out;
  std::size_t start = 0;
  // The <= keeps a final empty piece after a trailing NUL, and each NUL is copied back between
  // pieces. Example: "a\0b" converts "a", appends the NUL, then converts "b".
  while (start <= text.size()) {
    const std::size_t nul = text.find('\0', start);
    const std::size_t end = nul == std::string::npos ? text.size() : nul;
    out += utf16_to_utf8(utf8_to_utf16(text.substr(start, end - start)));
    if (nul == std::string::npos) {
      break;
    }
    out.push_back('\0');
    start = nul + 1;
  }
  return out;
}

void put_printed_folder(const PrintedFolder &folder, nlohmann::json &object) {
  object[kFolderHostKey] = json_safe_text(folder.host);
  object[kFolderDeviceKey] = folder.identity.device;
  object[kFolderInodeKey] = folder.identity.inode;
  // A birth time of zero or less is left out; take_printed_folder then reads it as 0.
  if (folder.identity.birth_unix_ns > 0) {
    object[kFolderBirthKey] = folder.identity.birth_unix_ns;
  }
}

std::optional<PrintedFolder> take_printed_folder(const nlohmann::json &object) {
  PrintedFolder folder;
  // Host, device and inode must all be present with the right types or no folder is returned; the
  // birth time is optional.
  if (json_take_string(object, kFolderHostKey, folder.host) &&
      json_take_uint64(object, kFolderDeviceKey, folder.identity.device) &&
      json_take_uint64(object, kFolderInodeKey, folder.identity.inode)) {
    std::uint64_t birth = 0;
    json_take_uint64(object, kFolderBirthKey, birth);
    // A stored value beyond the signed range becomes 0 instead of wrapping negative.
    folder.identity.birth_unix_ns = folder_birth_from_json(birth);
    return folder;
  }
  return std::nullopt;
}

nlohmann::json processed_sources_to_json(const ProcessedSourceList &sources, bool with_folders) {
  nlohmann::json list = nlohmann::json::array();
  for (const ProcessedSource &entry : sources) {
    nlohmann::json item = nlohmann::json::object();
    item["source_path_norm"] = json_safe_text(entry.source_path_norm);
    item["size_bytes"] = entry.size_bytes;
    item["last_write_unix_seconds"] = entry.last_write_unix_seconds;
    if (!entry.content_signature.empty()) {
      item["content_signature"] = json_safe_text(entry.content_signature);
    }
    // with_folders false drops the folder members, for files that keep the folder once for all
    // entries.
    if (with_folders && entry.folder) {
      put_printed_folder(*entry.folder, item);
    }
    list.push_back(std::move(item));
  }
  return list;
}

void take_processed_sources(const nlohmann::json &list, ProcessedSourceList &sources) {
  for (const nlohmann::json &item : list) {
    ProcessedSource entry;
    // Non-objects and items without a string source path are skipped; other fields keep their
    // defaults when absent or mistyped.
    if (!item.is_object() || !json_take_string(item, "source_path_norm", entry.source_path_norm)) {
      continue;
    }
    json_take_uint64(item, "size_bytes", entry.size_bytes);
    json_take_int64(item, "last_write_unix_seconds", entry.last_write_unix_seconds);
    json_take_string(item, "content_signature", entry.content_signature);
    // Sets folder to none when the item lacks complete folder members.
    entry.folder = take_printed_folder(item);
    sources.push_back(std::move(entry));
  }
}

bool json_take_bool(const nlohmann::json &object, const char *key, bool &out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) {
    return false;
  }
  out = it->get<bool>();
  return true;
}

bool json_take_string(const nlohmann::json &object, const char *key, std::string &out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool json_take_int64(const nlohmann::json &object, const char *key, std::int64_t &out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return false;
  }
  // A non-negative JSON integer is stored as unsigned, so that case is tested before the signed
  // one.
  if (it->is_number_unsigned()) {
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return true;
  }
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return true;
  }
  return false;
}

bool json_take_uint64(const nlohmann::json &object, const char *key, std::uint64_t &out) {
  const auto it = object.find(key);
  // A negative or fractional number is refused, leaving out unchanged.
  if (it == object.end() || !it->is_number_unsigned()) {
    return false;
  }
  out = it->get<std::uint64_t>();
  return true;
}

bool json_take_double(const nlohmann::json &object, const char *key, double &out) {
  const auto it = object.find(key);
  // Integers are accepted as well and converted to double.
  if (it == object.end() || !it->is_number()) {
    return false;
  }
  out = it->get<double>();
  return true;
}

// A rethrown exception not derived from std::exception, or one with empty text, yields "unknown
// error".
std::string exception_text(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    const std::string text = e.what();
    return text.empty() ? std::string("unknown error") : text;
  } catch (...) {
  }
  return "unknown error";
}

} // namespace pelmo
