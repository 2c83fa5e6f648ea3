/*
 * Checks a downloaded update package and unpacks it for installation. The run calls
 * verify_package_checksum_stage to compare the file's SHA-256 with the requested value. It then
 * accepts the format through package_has_zip_extension or package_has_zip_signature, and calls
 * extract_zip_to_directory to unpack through a temporary folder once every entry has been
 * screened. Finally resolve_package_payload_root finds the folder that holds the required
 * programs. Errors come back through the optional error string via set_error, and the steps share
 * nothing but the files on disk.
 */
#include "updater/package_verify.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "archive/zip_reader.h"
#include "foundation/checks.h"
#include "foundation/digest.h"
#include "foundation/text.h"
#include "platform/crypto.h"
#include "update/file_ops.h"
#include "update/update_trace.h"
#include "update/updater_launch.h"
#include "updater/package_download.h"
#include "updater/progress_window.h"

namespace fs = std::filesystem;

namespace pelmo {

namespace {

// Case and surrounding whitespace are ignored, so an expected value written in upper case still
// matches the lower-case digest.
std::string normalized_hex(const std::string &text) { return ascii_lower(trim(text)); }

// A rooted name, a drive name or a ".." that climbs above the top leaves the installation.
bool lands_outside(std::string name) {
  // Backslashes count as separators too, so "..\x" is caught the same way as "../x".
  std::replace(name.begin(), name.end(), '\\', '/');
  // A leading slash is rooted, and a colon in the second place is a drive name such as "C:x",
  // whatever follows.
  if (!name.empty() && (name.front() == '/' || (name.size() >= 2 && name[1] == ':'))) {
    return true;
  }
  // Depth counts the folders entered so far; an empty or "." element leaves it unchanged. For
  // "a/../../b" it goes 1, 0, -1 and the name is refused at the second "..", while "a/../b" ends
  // at 1 and passes.
  int depth = 0;
  std::size_t start = 0;
  // The loop runs once past the last slash, so a trailing slash or an empty name yields one empty
  // element and ends normally.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string element = name.substr(start, end - start);
    depth += element == ".." ? -1 : (element.empty() || element == "." ? 0 : 1);
    if (depth < 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The whole package is refused, before anything is written, for one entry it cannot install as
// it stands: the reader would drop it or move it, or it is a link or a special file.
bool check_package_entries(const ZipArchive &archive, std::string *error) {
  // Only the first unsafe name is reported. The message says it would land outside when
  // lands_outside agrees, and otherwise only that it cannot be installed.
  if (!archive.unsafe_names.empty()) {
    const std::string &name = archive.unsafe_names.front();
    return set_error(error, lands_outside(name)
                                ? "Update package entry would land outside the installation "
                                  "folder: '" +
                                      name + "'."
                                : "Update package entry has a name that cannot be installed: '" +
                                      name + "'.");
  }
  for (const ZipEntry &entry : archive.entries) {
    if (lands_outside(entry.stored_name)) {
      return set_error(error, "Update package entry would land outside the installation "
                              "folder: '" +
                                  entry.stored_name + "'.");
    }
    // The upper mode bits hold the file type as in POSIX st_mode: 0120000 is a symbolic link and
    // 0100000 a regular file. A zero type passes as a regular file.
    const std::uint32_t type = entry.unix_mode & 0170000u;
    if (type == 0120000u) {
      return set_error(error, "Update package entry is a symbolic link: '" + entry.name + "'.");
    }
    if (type != 0 && type != 0100000u) {
      return set_error(error, "Update package entry is not a regular file: '" + entry.name + "'.");
    }
  }
  return true;
}

} // namespace

// Built once on first use; this order is the order in which missing names are reported.
const std::vector<std::string> &required_package_files() {
  static const std::vector<std::string> names = {"pelmo_rip_gui", "pelmo_rip"};
  return names;
}

// The output is cleared first, so it is empty after any failure. A non-zero open_error tells an
// unopenable file apart from a failure while hashing.
bool sha256_file_hex(const std::string &path, std::string &hex, std::string *error) {
  hex.clear();
  platform::Sha256 digest{};
  int open_error = 0;
  if (!platform::sha256_file(path, digest, open_error)) {
    return set_error(error,
                     open_error != 0 ? "Cannot open file for SHA-256." : "SHA-256 digest failed.");
  }
  hex = hex_lower(digest.data(), digest.size());
  return true;
}

bool verify_package_sha256(const std::string &package_path, const std::string &expected,
                           std::string *error) {
  std::string actual;
  if (!sha256_file_hex(package_path, actual, error)) {
    return false;
  }
  if (normalized_hex(actual) != normalized_hex(expected)) {
    return set_error(error, "Downloaded package checksum mismatch.");
  }
  return true;
}

// Traces start, then either fail with the error or ok, each tagged with the download role, so the
// log shows which source produced a bad file. The window shows the verifying stage at 100 percent.
bool verify_package_checksum_stage(UpdaterProgressWindow *window,
                                   const UpdaterLaunchRequest &request,
                                   const std::string &package_path, std::string *error,
                                   const std::string &role) {
  if (window != nullptr) {
    window->set_stage("Verifying update package...", "Checking downloaded package SHA-256.", 100);
  }
  append_update_trace_event("checksum_verify", {{"phase", "start"},
                                                {"checksum_stage", "start"},
                                                {"origin_role", role},
                                                {"sha256_expected", request.sha256}});
  std::string failure;
  if (!verify_package_sha256(package_path, request.sha256, &failure)) {
    append_update_trace_event(
        "checksum_verify",
        {{"phase", "fail"}, {"checksum_stage", "fail"}, {"origin_role", role}, {"error", failure}});
    return set_error(error, failure);
  }
  append_update_trace_event("checksum_verify",
                            {{"phase", "ok"}, {"checksum_stage", "ok"}, {"origin_role", role}});
  return true;
}

// Only the URL's last four characters count, compared without case. A URL with a query after
// ".zip" therefore fails here, and the format then rests on package_has_zip_signature.
bool package_has_zip_extension(const std::string &url) {
  return url.size() >= 4 && ascii_lower(url.substr(url.size() - 4)) == ".zip";
}

// A file that cannot be opened or is shorter than four bytes fails the read and is not taken as a
// ZIP. The four bytes compared are the ZIP local file header signature.
bool package_has_zip_signature(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  char bytes[4] = {};
  if (!in.read(bytes, 4)) {
    return false;
  }
  return std::memcmp(bytes, "PK\x03\x04", 4) == 0;
}

bool extract_zip_to_directory(const std::string &package_path, const std::string &destination,
                              std::string *error, FileOps *ops) {
  // Without an injected FileOps the real file system is used.
  FileOps &files = ops != nullptr ? *ops : real_file_ops();
  if (error != nullptr) {
    error->clear();
  }
  if (!has_zip_extension(package_path)) {
    return set_error(error, "Not a ZIP archive");
  }
  if (destination.empty()) {
    return set_error(error, "Destination directory is empty");
  }
  ZipArchive archive;
  std::string reader_error;
  if (!read_zip_archive(package_path, archive, reader_error)) {
    return set_error(error, reader_error.empty() ? "ZIP parse failed" : reader_error);
  }
  // Entries are screened after parsing and before any folder is touched, so a refused package
  // leaves the staging folder as it was.
  if (!check_package_entries(archive, error)) {
    return false;
  }
  // A leftover "<destination>_tmp" from an earlier attempt is removed first, so entries never mix
  // with old files.
  const std::string temporary = destination + "_tmp";
  if (!remove_or_trace(files, temporary, "extraction folder")) {
    return set_error(error, "Cannot clear temporary extraction directory");
  }
  std::error_code ec;
  fs::create_directories(temporary, ec);
  if (ec) {
    return set_error(error, "Cannot create temporary extraction directory");
  }
  for (const ZipEntry &entry : archive.entries) {
    std::string written;
    std::string entry_error;
    // Any failing entry removes the whole temporary folder; nothing partial is renamed into place.
    if (!extract_zip_entry(archive, entry, temporary, written, entry_error)) {
      remove_or_trace(files, temporary, "extraction folder");
      return set_error(error, entry_error.empty() ? "ZIP entry extract failed" : entry_error);
    }
  }
  // The old destination is removed only after every entry has been extracted. If that removal
  // fails, the temporary folder is removed too before failing.
  if (!remove_or_trace(files, destination, "staging folder")) {
    remove_or_trace(files, temporary, "extraction folder");
    return set_error(error, "Cannot clear previous extraction directory");
  }
  // On a failed rename the extracted files are dropped, and the destination has already been
  // cleared.
  fs::rename(temporary, destination, ec);
  if (ec) {
    remove_or_trace(files, temporary, "extraction folder");
    return set_error(error, "Cannot finalize extraction directory");
  }
  return true;
}

// symlink_status is used, so a link named like a required program, or a link to a folder, does not
// count. When folder is not a real folder, every required name is reported missing.
bool find_missing_package_files(const std::string &folder, std::vector<std::string> &missing) {
  missing.clear();
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) {
    missing = required_package_files();
    return false;
  }
  for (const std::string &name : required_package_files()) {
    std::error_code file_ec;
    // An error while asking for the status also counts as missing.
    if (fs::symlink_status(fs::path(folder) / name, file_ec).type() != fs::file_type::regular ||
        file_ec) {
      missing.push_back(name);
    }
  }
  return missing.empty();
}

bool check_package_layout(const std::string &staging_path, std::string &payload_root,
                          std::string *error) {
  payload_root.clear();
  std::vector<std::string> missing;
  // A flat package, with the programs at the top of the staging folder, is accepted first.
  if (find_missing_package_files(staging_path, missing)) {
    payload_root = staging_path;
    return true;
  }
  std::vector<fs::path> folders;
  bool listed = true;
  std::error_code ec;
  // Only direct subfolders that are real folders, not links, are collected; files beside them do
  // not matter. A listing or status error marks the listing unusable and skips the wrapper case.
  fs::directory_iterator it(staging_path, ec);
  if (ec) {
    listed = false;
  }
  for (; listed && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status status = it->symlink_status(type_ec);
    if (type_ec) {
      listed = false;
      break;
    }
    if (status.type() == fs::file_type::directory) {
      folders.push_back(it->path());
    }
  }
  if (ec) {
    listed = false;
  }
  // The wrapper case needs exactly one subfolder. With "pkg/" and "readme.txt" at the top, "pkg"
  // is checked; with two subfolders neither is tried.
  if (listed && folders.size() == 1) {
    std::vector<std::string> inner_missing;
    if (find_missing_package_files(folders.front().string(), inner_missing)) {
      payload_root = folders.front().string();
      return true;
    }
  }
  // The names listed are those missing at the top of the staging folder, not inside the wrapper.
  // The layout hint is added whenever any subfolder was found.
  std::string text = "Update package layout mismatch. Required files are missing: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    text += (i == 0 ? "" : ", ") + missing[i];
  }
  text += ".";
  if (!folders.empty()) {
    text += " Supported layout is either flat ZIP root or a single top-level wrapper folder "
            "containing those files.";
  }
  return set_error(error, text);
}

// payload_root is written only on success and is left empty on failure.
bool resolve_package_payload_root(const std::string &staging_path, std::string &payload_root,
                                  std::string *error) {
  payload_root.clear();
  std::string root;
  if (!check_package_layout(staging_path, root, error)) {
    return false;
  }
  payload_root = root;
  return true;
}

} // namespace pelmo
