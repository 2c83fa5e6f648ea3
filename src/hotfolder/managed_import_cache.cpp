/*
 * Extracts each ZIP archive version, named by a key, into a folder "zip_" plus a name made from
 * the key, below managed_imports in the settings folder, and reuses that folder while a .ready
 * marker is in it. Extraction writes to a sibling _tmp folder, which is renamed into place, and
 * only then is .ready written, so a folder without a marker is unfinished. An archive version that
 * fails for good or holds no supported image leaves a folder holding only a .refused file with the
 * reason; later extractions return that reason without reading the archive. Pruning sorts the
 * cache's children against the active, journal and released key sets, which NameSets turns into
 * folder names.
 */
#include "hotfolder/managed_import_cache.h"

#include <algorithm>
#include <filesystem>

#include "archive/zip_reader.h"
#include "foundation/durable_file.h"
#include "foundation/hex.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "hotfolder/hotfolder_scanner.h"
#include "hotfolder/hotfolder_state.h"
#include "image/image_loader.h"
#include "platform/file_status.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// A folder holding this file is a finished extraction: extraction reuses it and pruning counts it
// complete.
constexpr const char *kMarker = ".ready";
// Holds the reason an archive version gave nothing, in a folder without extracted files.
constexpr const char *kRefusedMarker = ".refused";
// Marks the content signature at the end of a processed-source key; split_key and NameSets look
// for it.
constexpr const char *kSigTag = "|sig:";
// Path parts longer than this are hashed: "zip_" + path + "|" + 20 digits + "|" + sign and 19
// digits + "|sig:" + 16 hex digits stays within 255 bytes.
constexpr std::size_t kMaxPathPart = 180;

// Maps every byte outside ASCII letters, digits, '-' and '_' to '_', one for one, so the length is
// kept; for example "a/b.zip|7" becomes "a_b_zip_7".
std::string sanitize(const std::string &text) {
  std::string out = text;
  for (char &c : out) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '_';
    if (!keep) {
      c = '_';
    }
  }
  return out;
}

// A 64-bit multiply-xor hash over the bytes, written as "h" and 16 lowercase hex digits: 17 bytes
// that sanitize leaves unchanged, whatever the input length.
std::string hash_text(const std::string &text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : text) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  }
  return "h" + hex_lower_fixed(h, 16);
}

// Empty text, or a lone "-" when a minus is allowed, is not a number.
bool all_digits(const std::string &text, bool allow_minus) {
  std::size_t i = allow_minus && !text.empty() && text[0] == '-' ? 1 : 0;
  if (i >= text.size()) {
    return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

// Splits a processed-source key into its path part and the rest ("|size|time[|sig:...]").
void split_key(const std::string &key, std::string &path_part, std::string &rest) {
  // Example: "/in/a.zip|42|-5|sig:ab" gives the path part "/in/a.zip" and the rest
  // "|42|-5|sig:ab". The signature tail is taken off only when no '|' follows it, and the two
  // fields before it must be digits, the time perhaps negative; otherwise the whole key is the
  // path part and the rest is empty.
  std::string head = key;
  std::string sig;
  const std::size_t at = head.rfind(kSigTag);
  if (at != std::string::npos && head.find('|', at + 1) == std::string::npos) {
    sig = head.substr(at);
    head.erase(at);
  }
  const std::size_t time_bar = head.rfind('|');
  if (time_bar != std::string::npos && time_bar > 0) {
    const std::size_t size_bar = head.rfind('|', time_bar - 1);
    if (size_bar != std::string::npos &&
        all_digits(head.substr(size_bar + 1, time_bar - size_bar - 1), false) &&
        all_digits(head.substr(time_bar + 1), true)) {
      path_part = head.substr(0, size_bar);
      rest = head.substr(size_bar) + sig;
      return;
    }
  }
  path_part = key;
  rest.clear();
}

// Any status error, such as a denied permission, counts as not there.
bool exists_no_error(const fs::path &path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// Removes a folder with all it holds; the last removal of the folder itself is retried while
// the system reports it busy.
bool remove_tree(const fs::path &folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  // Only these two errors lead to a retry, up to ten more times with no wait between; any other
  // error ends the loop and the result is false.
  for (int attempt = 0; attempt < 10 && ec; ++attempt) {
    if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied) {
      break;
    }
    ec.clear();
    fs::remove_all(folder, ec);
  }
  return !ec;
}

// Turns keys into folder names: an exact name for every nonempty key and, for a key without a
// signature, also the name prefix of that key with any signature, so a folder extracted for the
// signed key still matches the unsigned one. For example, the key "p|1|2" gives the prefix
// "zip_p_1_2_sig_".
struct NameSets {
  std::set<std::string> exact;
  std::vector<std::string> prefixes;

  explicit NameSets(const std::set<std::string> &keys) {
    for (const std::string &key : keys) {
      if (key.empty()) {
        continue;
      }
      exact.insert(managed_import_folder_name(key));
      if (key.find(kSigTag) == std::string::npos) {
        prefixes.push_back(managed_import_folder_name(key + kSigTag));
      }
    }
  }

  bool matches(const std::string &name) const {
    if (exact.contains(name)) {
      return true;
    }
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string &prefix) {
      // Strictly longer, so the name must carry at least one byte of signature after the prefix.
      return name.size() > prefix.size() && name.starts_with(prefix);
    });
  }
};

} // namespace

// Returns managed_imports below the settings folder, created when missing, or an empty string
// after logging when there is no settings folder, the folder cannot be created or anything throws;
// callers take empty to mean there is no cache.
std::string managed_import_cache_root() {
  try {
    const std::string settings = settings_directory_utf8();
    if (settings.empty()) {
      Logger::instance().log(LogLevel::Error,
                             "Managed import cache: there is no settings folder to hold it.");
      return {};
    }
    const fs::path root = fs::path(settings) / "managed_imports";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
      Logger::instance().log(LogLevel::Error, "Managed import cache: cannot create '",
                             root.string(), "': ", ec.message());
      return {};
    }
    return root.string();
  } catch (...) {
    log_caught(LogLevel::Error, "Managed import cache: no folder");
    return {};
  }
}

std::string managed_import_folder_name(const std::string &key) {
  if (key.empty()) {
    return "zip_archive";
  }
  std::string path_part;
  std::string rest;
  split_key(key, path_part, rest);
  // rest is empty when the key lacks a valid "|size|time" tail.
  if (rest.empty()) {
    // Not a processed-source key: hash the whole of it when it would not fit.
    if (4 + key.size() > kManagedImportMaxFolderName) {
      return "zip_" + hash_text(key);
    }
    return "zip_" + sanitize(key);
  }
  // The hashing choice looks at the path part alone, so size, time and signature stay readable in
  // the name.
  if (path_part.size() > kMaxPathPart) {
    path_part = hash_text(path_part);
  }
  return "zip_" + sanitize(path_part + rest);
}

std::vector<std::string> collect_extracted_images(const std::string &folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing folder, or one whose type cannot be read, gives an empty list.
  if (!fs::is_directory(fs::path(folder), ec)) {
    return out;
  }
  // A walk error ends the listing with what was found so far.
  fs::recursive_directory_iterator it(fs::path(folder), ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Links to files count, since is_regular_file follows them; entries whose type cannot be read
    // are skipped.
    if (!it->is_regular_file(type_ec) || type_ec) {
      continue;
    }
    const std::string path = it->path().string();
    if (is_supported_image_file(path)) {
      out.push_back(path);
    }
  }
  return out;
}

void refuse_managed_import(const std::string &key, const std::string &reason,
                           const std::string &root) {
  // The leftover _tmp folder and the old extraction are removed first, so the target ends up
  // holding only the .refused file.
  const std::string folder_root = root.empty() ? managed_import_cache_root() : root;
  if (folder_root.empty()) {
    return;
  }
  const fs::path target = fs::path(folder_root) / managed_import_folder_name(key);
  remove_tree(fs::path(target.string() + "_tmp"));
  remove_tree(target);
  std::string error;
  // Without the record the archive is only extracted again at the next import.
  if (!write_file_atomic((target / kRefusedMarker).string(), reason, &error)) {
    Logger::instance().log(LogLevel::Warn, "Managed import: cannot remember the refused archive ",
                           key, ": ", error);
  }
}

ManagedZipExtraction extract_zip_to_managed_cache(const std::string &archive_path,
                                                  const std::string &key,
                                                  const ManagedZipExtractionOptions &options) {
  ManagedZipExtraction result;
  if (!has_zip_extension(archive_path)) {
    result.error = "Not a ZIP archive";
    return result;
  }
  const std::string root = options.root.empty() ? managed_import_cache_root() : options.root;
  if (root.empty()) {
    result.error = "Managed import cache root is unavailable";
    return result;
  }
  const fs::path target = fs::path(root) / managed_import_folder_name(key);
  // A finished extraction is reused without opening the archive; its image list is read again from
  // disk.
  if (exists_no_error(target / kMarker)) {
    result.extraction_dir = target.string();
    result.image_paths = collect_extracted_images(result.extraction_dir);
    result.ok = true;
    return result;
  }
  std::string refused;
  // When the .refused file can be read (capped at 4096 bytes), the key was refused before and the
  // archive is not read again.
  if (read_file_capped((target / kRefusedMarker).string(), 4096, refused)) {
    result.refused_before = true;
    result.error = "refused before, unchanged since: " + refused;
    return result;
  }
  ZipArchive archive;
  std::string error;
  if (!read_zip_archive(archive_path, archive, error)) {
    // A parse failure never writes .refused, whatever its class, so the next import parses the
    // archive again.
    result.incomplete = classify_zip_error(error) == 1;
    result.error = error.empty() ? std::string("ZIP parse failed") : error;
    return result;
  }
  // A small archive can expand a thousandfold: the disk must hold it and keep the reserve.
  std::uint64_t needed = 0;
  // Sums the sizes the entries declare, before any byte is written.
  for (const ZipEntry &entry : archive.entries) {
    needed += entry.uncompressed_size;
  }
  // options.free_space lets a caller supply the free-space figures; fits_with_reserve then
  // decides.
  const FolderSpace space = options.free_space ? options.free_space(root) : folder_free_space(root);
  if (!fits_with_reserve(needed, space)) {
    result.error = "not enough free disk space to extract the archive (" + std::to_string(needed) +
                   " bytes needed, " + std::to_string(space.available) + " bytes free, " +
                   std::to_string(free_space_reserve(space.total)) + " kept free)";
    return result;
  }
  const fs::path temp = fs::path(target.string() + "_tmp");
  // Both leftovers go before extracting, so a half-written _tmp or a stale target cannot mix with
  // the new files.
  remove_tree(temp);
  remove_tree(target);
  std::error_code ec;
  fs::create_directories(temp, ec);
  if (ec || !fs::is_directory(temp, ec)) {
    result.error = "Cannot create temp extraction directory";
    return result;
  }
  for (const ZipEntry &entry : archive.entries) {
    std::string written;
    if (!extract_zip_entry(archive, entry, temp.string(), written, error, options.write)) {
      remove_tree(temp);
      result.incomplete = classify_zip_error(error) == 1;
      result.error = error.empty() ? std::string("ZIP entry extract failed") : error;
      // A failure classed as incomplete (classify_zip_error gives 1) is not remembered, so the
      // next import retries it; any other failure records its reason.
      if (!result.incomplete) {
        refuse_managed_import(key, result.error, root);
      }
      return result;
    }
  }
  // ok with no extraction_dir and no image paths: the version gave nothing, which is not reported
  // as an error.
  if (collect_extracted_images(temp.string()).empty()) {
    refuse_managed_import(key, "the archive holds no supported image", root);
    result.ok = true;
    return result;
  }
  // The target is removed again just before the rename, which would fail onto an existing
  // non-empty folder.
  remove_tree(target);
  fs::rename(temp, target, ec);
  if (ec) {
    remove_tree(temp);
    result.error = "Cannot finalize extraction directory";
    return result;
  }
  // A marker that cannot be written only means the next import extracts again.
  std::string reason;
  // flush_parent_directory runs before the marker is written, and the marker is the last step, so
  // a folder seen without it is unfinished and pruning removes it.
  if (!flush_parent_directory(target.string(), &reason) ||
      !write_file_atomic((target / kMarker).string(), "ok\r\n", &reason, options.write)) {
    Logger::instance().log(LogLevel::Warn, "Managed import: cannot mark ", target.string(),
                           " complete; it is extracted again at the next import: ", reason);
  }
  result.extraction_dir = target.string();
  // The list is taken from the final folder, so the paths name files under target, not under the
  // renamed _tmp.
  result.image_paths = collect_extracted_images(result.extraction_dir);
  result.ok = true;
  return result;
}

bool remove_managed_import_folder(const std::string &folder, ManagedImportPruneResult &result) {
  std::error_code ec;
  // symlink_status sees a link itself, so a dangling link still counts as present, and remove_all
  // removes the link rather than what it names.
  if (!fs::exists(fs::symlink_status(fs::path(folder), ec)) || ec) {
    return false;
  }
  if (!remove_tree(fs::path(folder))) {
    return false;
  }
  // removed_paths grows only after a removal that reported no error.
  result.removed_paths.push_back(folder);
  return true;
}

ManagedImportPruneResult prune_managed_import_folders(const std::string &root,
                                                      const ManagedImportPruneOptions &options) {
  ManagedImportPruneResult result;
  std::error_code ec;
  if (root.empty() || !fs::is_directory(fs::path(root), ec)) {
    return result;
  }
  const NameSets active(options.active_folder_keys);
  const NameSets journal(options.journal_folder_keys);
  const NameSets released(options.released_folder_keys);
  // now and min_age judge the _tmp folders: with min_age 60, one last written 59 seconds ago stays
  // and one written 60 seconds ago goes.
  const std::int64_t now = hotfolder_unix_now();
  const std::int64_t min_age = std::max(options.min_tmp_age_seconds, 0);

  // The children are listed in full before any is removed, so removals do not disturb the
  // iteration; a listing error keeps what was listed so far.
  std::vector<fs::path> children;
  fs::directory_iterator it(fs::path(root), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    children.push_back(it->path());
  }
  for (const fs::path &child : children) {
    // Links are never followed out of the cache.
    std::error_code type_ec;
    const fs::file_status status = fs::symlink_status(child, type_ec);
    if (type_ec || !fs::is_directory(status)) {
      continue;
    }
    const std::string name = child.filename().string();
    const std::string path = child.string();
    // Checked before the zip_ prefix, because an extraction's temp folder is named zip_..._tmp; it
    // is judged by age alone, not by keys, so a temp folder younger than min_age is left alone.
    if (name.ends_with("_tmp")) {
      int error = 0;
      const platform::FileStatus info = platform::file_status(path, false, error);
      if (error != 0) {
        continue;
      }
      if (now - info.last_write_unix_seconds >= min_age &&
          remove_managed_import_folder(path, result)) {
        ++result.removed_tmp_dirs;
      }
      continue;
    }
    if (!name.starts_with("zip_")) {
      continue;
    }
    // Active keys win over journal and released ones: a folder in use is never removed.
    if (active.matches(name)) {
      ++result.kept_active_dirs;
      continue;
    }
    // A refused version is kept as long as its archive may be seen again.
    const bool complete =
        exists_no_error(child / kMarker) || exists_no_error(child / kRefusedMarker);
    // A folder not in use without either marker goes; a finished or refused one goes only when its
    // key is in the journal or released set.
    const bool remove = !complete || journal.matches(name) || released.matches(name);
    if (remove && remove_managed_import_folder(path, result)) {
      ++result.removed_archive_dirs;
    }
  }
  return result;
}

ManagedImportPruneResult prune_managed_import_cache(const std::set<std::string> &active_keys,
                                                    const std::set<std::string> &released_keys,
                                                    std::int32_t min_tmp_age_seconds) {
  ManagedImportPruneOptions options;
  // Keys come from the default journal; entries with an empty path are skipped.
  for (const ProcessedSource &entry : HotFolderState::load_default()) {
    if (!entry.source_path_norm.empty()) {
      options.journal_folder_keys.insert(
          processed_source_key(entry.source_path_norm, entry.size_bytes,
                               entry.last_write_unix_seconds, entry.content_signature));
    }
  }
  options.active_folder_keys = active_keys;
  options.released_folder_keys = released_keys;
  // Negative ages are clamped to zero here and again in prune_managed_import_folders.
  options.min_tmp_age_seconds = std::max(min_tmp_age_seconds, 0);
  return prune_managed_import_folders(managed_import_cache_root(), options);
}

} // namespace pelmo
