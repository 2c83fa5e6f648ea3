/*
 * Moves the ICC profiles named by the three profile paths of the settings into and out of a JSON
 * object keyed by role. Export reads each named file, refuses anything without the ICC signature,
 * and stores its original path, a sanitized file name, its SHA-256 and its Base64 text; any
 * failure turns the whole result into JSON null. Import first checks every entry (shape, decoded
 * size, strict decoding, digest, signature) and builds its target path, then writes the files
 * atomically and points the job settings at them. kRoles fixes the role names and the order both
 * directions use.
 */
#include "color/embedded_profiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "foundation/base64.h"
#include "foundation/checks.h"
#include "foundation/digest.h"
#include "foundation/durable_file.h"
#include "foundation/hex.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "foundation/text.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// 32 MiB, applied both to a file read for export and to the decoded size of an imported entry.
constexpr std::uint64_t kMaxEmbeddedProfileBytes = 33'554'432;
// An ICC header is 128 bytes and carries the file signature "acsp" at offset 36.
constexpr std::size_t kIccHeaderBytes = 128;
constexpr std::size_t kIccSignatureOffset = 36;

// Pairs a JSON key with the IccSettings member that holds that role's path, so one loop serves all
// three roles.
struct Role {
  const char *name;
  std::string IccSettings::*path;
};

constexpr std::array<Role, 3> kRoles = {{
    {"input_rgb_profile", &IccSettings::input_rgb_profile},
    {"input_cmyk_profile", &IccSettings::input_cmyk_profile},
    {"output_profile", &IccSettings::output_profile},
}};

// Last component after "\" or "/" and after a drive prefix such as "C:".
std::string last_path_component(const std::string &path) {
  std::string name = portable_file_name(path);
  // A leading letter and colon are removed, so "D:press.icc" becomes "press.icc".
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.erase(0, 2);
  }
  return name;
}

std::string join_path(const std::string &folder, const std::string &name) {
  return (path_from_utf8(folder) / path_from_utf8(name)).string();
}

// How many bytes Base64 text decodes to, whitespace skipped, without decoding it; text the
// decoder would refuse may be counted a little high.
std::uint64_t base64_decoded_size(const std::string &text) {
  std::uint64_t characters = 0;
  std::uint64_t padding = 0;
  for (const char c : text) {
    // Skips space and tab through carriage return; padding counts only the trailing run of "=",
    // since any other character resets it.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      continue;
    }
    ++characters;
    padding = c == '=' ? padding + 1 : 0;
  }
  const std::uint64_t whole = characters / 4 * 3;
  // Four characters give three bytes, less at most two padding bytes and never below zero: "TWE="
  // counts 3 − 1 = 2.
  return whole - std::min<std::uint64_t>(std::min<std::uint64_t>(padding, 2), whole);
}

// <settings folder>/profiles/imported, or empty with the reason. The paths are stored in the job
// settings: a folder relative to wherever the program happens to run would point elsewhere on
// the next start.
std::string imported_profiles_folder(std::string &why) {
  const std::string settings = settings_directory_utf8();
  if (settings.empty()) {
    why = "the settings folder is unknown.";
    return {};
  }
  if (!fs::path(settings).is_absolute()) {
    why = "the settings folder '" + settings + "' is not an absolute path.";
    return {};
  }
  return (fs::path(settings) / "profiles" / "imported").string();
}

} // namespace

bool looks_like_icc_profile(const std::string &bytes) {
  // The size check comes first so the compare at offset 36 stays inside the string.
  return bytes.size() >= kIccHeaderBytes && bytes.compare(kIccSignatureOffset, 4, "acsp") == 0;
}

Json export_embedded_profiles(const IccSettings &icc, std::string *error) {
  Json out = Json::object();
  for (const Role &role : kRoles) {
    // Roles with an empty path are left out of the object, so import simply finds no entry for
    // them.
    const std::string &path = icc.*role.path;
    if (path.empty()) {
      continue;
    }
    std::string bytes;
    std::string reason;
    if (!read_profile_bytes(path, bytes, &reason)) {
      set_error(error, std::string("Cannot export ICC profile (") + role.name + "): " + reason);
      return Json(nullptr);
    }
    // Only profiles travel in a package, never whatever other file a path happens to name.
    if (!looks_like_icc_profile(bytes)) {
      set_error(error, std::string("Cannot export ICC profile (") + role.name +
                           "): Profile file is not an ICC profile: " + path);
      return Json(nullptr);
    }
    Json entry = Json::object();
    entry["original_path"] = path;
    // file_name carries only the sanitized last component, while original_path keeps the path as
    // written in the settings.
    entry["file_name"] = sanitize_profile_file_name(last_path_component(path));
    entry["sha256"] = sha256_hex_of_bytes(bytes);
    entry["bytes_base64"] = encode_base64(bytes);
    out[role.name] = std::move(entry);
  }
  return out;
}

bool read_profile_bytes(const std::string &path, std::string &bytes, std::string *error) {
  bytes.clear();
  try {
    const fs::path native = path_from_utf8(path);
    std::error_code ec;
    // An error code from the query counts as a missing file as well.
    if (!fs::is_regular_file(native, ec) || ec) {
      return set_error(error, "Profile file does not exist: " + path);
    }
    const std::uintmax_t size = fs::file_size(native, ec);
    if (ec) {
      return set_error(error, "Cannot read profile file size: " + ec.message());
    }
    if (size > kMaxEmbeddedProfileBytes) {
      return set_error(error, "Profile file is too large: " + path);
    }
    std::ifstream stream(native, std::ios::binary);
    if (!stream.is_open()) {
      return set_error(error, "Cannot open profile file: " + path);
    }
    // An empty file succeeds with no bytes; export then refuses it because it has no ICC header.
    if (size == 0) {
      return true;
    }
    bytes.resize(static_cast<std::size_t>(size));
    stream.read(bytes.data(), static_cast<std::streamsize>(size));
    const auto got = static_cast<std::uintmax_t>(stream.gcount());
    // eof without another failure only means the file ended early, which the short-read check
    // below reports.
    if (stream.fail() && !stream.eof()) {
      bytes.clear();
      return set_error(error, "Cannot read profile file: " + path);
    }
    if (got < size) {
      bytes.clear();
      return set_error(error, "Short read while reading profile file: " + path);
    }
    return true;
  } catch (const std::invalid_argument &) {
    // An std::invalid_argument from the path conversion is reported like a missing file.
    bytes.clear();
    return set_error(error, "Profile file does not exist: " + path);
  }
}

std::string sanitize_profile_file_name(const std::string &name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    out.push_back(keep ? c : '_');
  }
  // Leading dots, dashes and underscores are cut: "../My Profile.icc" becomes ".._My_Profile.icc"
  // and then "My_Profile.icc", so no result names a parent folder or a dot file.
  const std::size_t first = out.find_first_not_of("._-");
  out.erase(0, first == std::string::npos ? out.size() : first);
  return out.empty() ? std::string("profile.icc") : out;
}

std::string sha256_hex_of_bytes(const std::string &bytes) { return sha256_digest(bytes); }

std::string encode_base64(const std::string &bytes) { return base64_encode(bytes); }

bool decode_base64_strict(const std::string &text, std::string &bytes, std::string *error) {
  return base64_decode_strict(text, bytes, error);
}

bool write_bytes_atomic(const std::string &path, const std::string &bytes, std::string *error) {
  return write_file_atomic(path, bytes, error);
}

std::string default_imported_profiles_folder() {
  std::string why;
  return imported_profiles_folder(why);
}

bool import_embedded_profiles(const Json &profiles, const std::string &package_tag,
                              const std::string &folder, JobSettings &job_settings,
                              std::vector<std::string> *written_paths, std::string *error) {
  if (!profiles.is_object()) {
    return true;
  }
  std::string why;
  // A caller-supplied folder is used as given; only an empty one falls back to the settings
  // folder.
  const std::string base = folder.empty() ? imported_profiles_folder(why) : folder;
  if (base.empty()) {
    return set_error(error, "Cannot write imported ICC profile: " + why);
  }
  std::string target_folder;
  try {
    // Profiles of one package share a subfolder named by its tag, or "package" when the tag is
    // empty.
    target_folder = join_path(base, package_tag.empty() ? std::string("package") : package_tag);
  } catch (const std::exception &e) {
    return set_error(error, std::string("Cannot write imported ICC profile: ") + e.what());
  }
  // Every entry is checked before the first file is written: a package that is refused leaves
  // nothing behind.
  struct Checked {
    const Role *role;
    std::string path;
    std::string bytes;
  };
  std::vector<Checked> checked;
  for (const Role &role : kRoles) {
    const auto member = profiles.find(role.name);
    if (member == profiles.end()) {
      continue;
    }
    const Json &entry = *member;
    const std::string role_name = role.name;
    if (!entry.is_object() || !entry.contains("bytes_base64") ||
        !entry["bytes_base64"].is_string()) {
      return set_error(error, "Embedded ICC profile is malformed: " + role_name);
    }
    // Without a file_name, the role name supplies one, e.g. "output_profile.icc".
    std::string file_name = role_name + ".icc";
    if (const auto name = entry.find("file_name"); name != entry.end()) {
      if (!name->is_string()) {
        return set_error(error, "Embedded ICC profile is malformed: " + role_name);
      }
      file_name = name->get<std::string>();
    }
    // The texts export gives for the same bytes.
    const std::string refused = "Cannot import ICC profile (" + role_name + "): ";
    const std::string &text = entry["bytes_base64"].get_ref<const std::string &>();
    // Measured on the text, so that an oversized payload is refused before it is decoded.
    if (base64_decoded_size(text) > kMaxEmbeddedProfileBytes) {
      return set_error(error, refused + "Profile file is too large: " + file_name);
    }
    std::string bytes;
    std::string reason;
    if (!decode_base64_strict(text, bytes, &reason)) {
      return set_error(error, "Cannot decode embedded ICC profile " + role_name + ": " + reason);
    }
    if (!entry.contains("sha256") || !entry["sha256"].is_string()) {
      return set_error(error, "Embedded ICC profile is missing sha256: " + role_name);
    }
    const std::string &digest = entry["sha256"].get_ref<const std::string &>();
    // The digest must be well-formed hex and, once lowercased, equal the digest of the decoded
    // bytes; the check follows decoding because it covers the bytes, not the text.
    if (!is_sha256_hex(digest)) {
      return set_error(error, "Embedded ICC profile has invalid sha256: " + role_name);
    }
    if (ascii_lower(digest) != sha256_hex_of_bytes(bytes)) {
      return set_error(error, "Embedded ICC profile hash mismatch: " + role_name);
    }
    if (!looks_like_icc_profile(bytes)) {
      return set_error(error, refused + "Profile file is not an ICC profile: " + file_name);
    }
    std::string path;
    try {
      // Prefixing the role keeps the three files apart when entries share a name: role
      // output_profile with file_name "press.icc" is written as output_profile_press.icc.
      path = join_path(target_folder, sanitize_profile_file_name(role_name + "_" + file_name));
    } catch (const std::exception &e) {
      return set_error(error, std::string("Cannot write imported ICC profile: ") + e.what());
    }
    // role points into the static kRoles array, so it stays valid for the write loop.
    checked.push_back({&role, std::move(path), std::move(bytes)});
  }
  for (const Checked &profile : checked) {
    std::string write_error;
    if (!write_bytes_atomic(profile.path, profile.bytes, &write_error)) {
      std::string text = "Cannot write imported ICC profile: ";
      text += write_error;
      return set_error(error, text);
    }
    // Each settings path changes only after its own file was written.
    job_settings.icc.*profile.role->path = profile.path;
    // written_paths is optional and follows kRoles order.
    if (written_paths != nullptr) {
      written_paths->push_back(profile.path);
    }
  }
  return true;
}

} // namespace pelmo
