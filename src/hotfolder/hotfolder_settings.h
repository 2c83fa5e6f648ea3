/*
 * Declares the hot folder settings, their enum choices and the plan used when importing an
 * archive, along with static load, save and plan helpers.
 */
#pragma once

// The hot folder configuration (hotfolder_settings.json). The reader never fails: a missing or
// broken file gives the defaults and each bad value is judged alone.

#include <cstdint>
#include <string>

namespace pelmo {

// The reader maps the first and second JSON words to values 0 and 1, so these numbers must keep
// their order.
enum class HotFolderIncomingFileMode : std::int32_t { add_to_rip = 0, auto_rip = 1 };
enum class HotFolderArchiveImportMode : std::int32_t { import_to_list = 0, import_to_new_nest = 1 };
enum class HotFolderSuccessSourceHandling : std::int32_t {
  delete_source = 0,
  keep_and_mark_processed = 1
};

// By default an archive goes to a new nest without auto RIP.
struct ArchiveImportPlan {
  HotFolderArchiveImportMode import_mode = HotFolderArchiveImportMode::import_to_new_nest;
  bool auto_rip = false;
};

// These initializers are what the reader returns for a missing file or a missing key.
struct HotFolderSettings {
  bool enabled = false;
  std::string folder_path;
  HotFolderIncomingFileMode incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  HotFolderArchiveImportMode archive_import_mode = HotFolderArchiveImportMode::import_to_new_nest;
  bool archive_auto_rip = false;
  HotFolderSuccessSourceHandling success_source_handling =
      HotFolderSuccessSourceHandling::keep_and_mark_processed;
  std::int32_t scan_interval_seconds = 2;
  std::int32_t settle_seconds = 3;
  bool ready_checks_enabled = true;
  std::int32_t max_files_per_scan = 256;
  std::int32_t max_ready_per_scan = 64;
  std::int32_t max_pending_auto_rip_intents = 1024;
  std::int32_t stale_intent_ttl_seconds = 86400;

  static HotFolderSettings load_from(const std::string &path);
  static HotFolderSettings load_default();
  static bool save_to(const std::string &path, const HotFolderSettings &settings);
  static bool save_default(const HotFolderSettings &settings);
  // Computed only from settings and is_archive; touches no file.
  static ArchiveImportPlan archive_import_plan(const HotFolderSettings &settings, bool is_archive);
};

std::string hotfolder_settings_path();

} // namespace pelmo
