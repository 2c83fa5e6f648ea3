#pragma once

// The managed import cache: every imported ZIP archive version is extracted once into a folder
// of its own below the settings folder, marked complete, reused while unchanged and pruned when
// no longer needed.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pelmo {

struct ManagedZipExtraction {
  bool ok = false;
  bool incomplete = false;
  std::string extraction_dir;
  std::vector<std::string> image_paths;
  std::string error;
};

struct ManagedImportPruneOptions {
  std::set<std::string> active_folder_keys;
  std::set<std::string> journal_folder_keys;
  std::set<std::string> released_folder_keys;
  std::int32_t min_tmp_age_seconds = 60;
};

struct ManagedImportPruneResult {
  std::uint32_t removed_tmp_dirs = 0;
  std::uint32_t removed_archive_dirs = 0;
  std::uint32_t kept_active_dirs = 0;
  std::vector<std::string> removed_paths;
};

// Longest folder name the file systems accept.
inline constexpr std::size_t kManagedImportMaxFolderName = 255;

std::string managed_import_cache_root();
// "zip_" + the key with every byte other than [A-Za-z0-9_-] replaced by "_". A key whose path
// part is long has that part replaced by its hash, so the name stays within 255 bytes; the
// choice depends on the path part alone, so a key and the same key with "|sig:..." agree.
std::string managed_import_folder_name(const std::string &key);
ManagedZipExtraction extract_zip_to_managed_cache(const std::string &archive_path,
                                                  const std::string &key);
std::vector<std::string> collect_extracted_images(const std::string &folder);
ManagedImportPruneResult prune_managed_import_cache(const std::set<std::string> &active_keys,
                                                    const std::set<std::string> &released_keys,
                                                    std::int32_t min_tmp_age_seconds);
ManagedImportPruneResult prune_managed_import_folders(const std::string &root,
                                                      const ManagedImportPruneOptions &options);
bool remove_managed_import_folder(const std::string &folder, ManagedImportPruneResult &result);

} // namespace pelmo
