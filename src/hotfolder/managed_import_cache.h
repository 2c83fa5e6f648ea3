#pragma once

// The managed import cache: every imported ZIP archive version is extracted once into a folder
// of its own below the settings folder, marked complete, reused while unchanged and pruned when
// no longer needed.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/durable_file.h"
#include "image/row_store.h"

namespace pelmo {

struct ManagedZipExtraction {
  bool ok = false;
  bool incomplete = false;
  // This version of the archive failed or gave nothing before; it was not extracted again.
  bool refused_before = false;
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
// Seams of an extraction; the defaults are the production behaviour.
struct ManagedZipExtractionOptions {
  std::string root;          // the cache folder; managed_import_cache_root() when empty
  FreeSpaceQuery free_space; // the file system's when empty
  AtomicWriteOptions write;  // of every file the extraction writes
};

// Extracts once per archive version (`key`). Refuses, before writing anything, an archive whose
// entries would not leave the reserve free. A failed extraction or one without a supported
// image leaves no files and is remembered (see refuse_managed_import).
ManagedZipExtraction extract_zip_to_managed_cache(const std::string &archive_path,
                                                  const std::string &key,
                                                  const ManagedZipExtractionOptions &options = {});
// The archive version `key` gave nothing to import: its extracted files go and the reason
// stays, so an unchanged archive is not extracted again. Pruning forgets it once released.
void refuse_managed_import(const std::string &key, const std::string &reason,
                           const std::string &root = {});
std::vector<std::string> collect_extracted_images(const std::string &folder);
ManagedImportPruneResult prune_managed_import_cache(const std::set<std::string> &active_keys,
                                                    const std::set<std::string> &released_keys,
                                                    std::int32_t min_tmp_age_seconds);
ManagedImportPruneResult prune_managed_import_folders(const std::string &root,
                                                      const ManagedImportPruneOptions &options);
bool remove_managed_import_folder(const std::string &folder, ManagedImportPruneResult &result);

} // namespace pelmo
