/*
 * Reads and writes the hot folder settings as a JSON object with one key per field of
 * HotFolderSettings, and derives the import plan for archives. load_from starts from the struct's
 * defaults and overwrites only the keys it finds with a usable type, so a file holding a subset of
 * keys keeps the defaults for the rest. save_to writes every key, turning each enum into its word
 * and clamping each count to the same floor the reader applies. As a result, a file written by
 * save_to reads back to the same values. The *_default variants use the same code on the fixed
 * settings file path.
 */
#include "hotfolder/hotfolder_settings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "hotfolder/state_files.h"

namespace pelmo {

namespace {

using nlohmann::json;

// Size cap handed to the JSON loader for the settings file, 1 MiB.
constexpr std::uint64_t kSettingsMaxBytes = 1048576;

// Any JSON integer, kept to its low 32 bits, then raised to `floor`.
void take_int(const json &doc, const char *key, std::int32_t &out, std::int32_t floor) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) {
    return;
  }
  // Example: 4294967297 keeps its low 32 bits, 1; -5 read with floor 0 becomes 0; 4294967295
  // becomes -1 and then the floor.
  const auto raw = it->is_number_unsigned() ? static_cast<std::uint32_t>(it->get<std::uint64_t>())
                                            : static_cast<std::uint32_t>(it->get<std::int64_t>());
  out = std::max(static_cast<std::int32_t>(raw), floor);
}

// Maps the two accepted words to enum values 0 and 1 in that order, so word0 and word1 must follow
// the numbering of the enum.
template <typename Enum>
void take_word(const json &doc, const char *key, Enum &out, const char *word0, const char *word1,
               Enum fallback, const char *fallback_word) {
  const auto it = doc.find(key);
  // A missing key or a non-string value leaves `out` untouched, which keeps the struct default; no
  // warning is logged.
  if (it == doc.end() || !it->is_string()) {
    return;
  }
  const std::string word = it->get<std::string>();
  if (word == word0) {
    out = static_cast<Enum>(0);
  } else if (word == word1) {
    out = static_cast<Enum>(1);
  } else {
    Logger::instance().log(LogLevel::Warn, "HotFolderSettings: unknown ", key, " token '", word,
                           "'; using ", fallback_word, ".");
    out = fallback;
  }
}

} // namespace

std::string hotfolder_settings_path() { return hotfolder_file_path("hotfolder_settings.json"); }

HotFolderSettings HotFolderSettings::load_from(const std::string &path) {
  HotFolderSettings s;
  try {
    json doc;
    std::string error;
    bool not_found = false;
    // A missing file gives the defaults silently; any other load failure is logged before the
    // defaults are returned.
    if (!load_json_file(path, kSettingsMaxBytes, doc, &error, &not_found)) {
      if (!not_found) {
        Logger::instance().log(LogLevel::Error, "HotFolderSettings: falling back to defaults for '",
                               path, "': ", error);
      }
      return s;
    }
    // Valid JSON that is not an object, such as an array or a number, also gives the defaults,
    // without a log line.
    if (!doc.is_object()) {
      return s;
    }
    // Each key is read on its own, so one bad value changes only its own field.
    json_take_bool(doc, "enabled", s.enabled);
    json_take_string(doc, "folder_path", s.folder_path);
    take_word(doc, "incoming_file_mode", s.incoming_file_mode, "add_to_rip", "auto_rip",
              HotFolderIncomingFileMode::add_to_rip, "add_to_rip");
    take_word(doc, "archive_import_mode", s.archive_import_mode, "import_to_list",
              "import_to_new_nest", HotFolderArchiveImportMode::import_to_new_nest,
              "import_to_new_nest");
    json_take_bool(doc, "archive_auto_rip", s.archive_auto_rip);
    take_word(doc, "success_source_handling", s.success_source_handling, "delete_source",
              "keep_and_mark_processed", HotFolderSuccessSourceHandling::keep_and_mark_processed,
              "keep_and_mark_processed");
    // Floors: the scan interval and the three count limits are at least 1; settle time and intent
    // TTL are at least 0.
    take_int(doc, "scan_interval_seconds", s.scan_interval_seconds, 1);
    take_int(doc, "settle_seconds", s.settle_seconds, 0);
    json_take_bool(doc, "ready_checks_enabled", s.ready_checks_enabled);
    take_int(doc, "max_files_per_scan", s.max_files_per_scan, 1);
    take_int(doc, "max_ready_per_scan", s.max_ready_per_scan, 1);
    take_int(doc, "max_pending_auto_rip_intents", s.max_pending_auto_rip_intents, 1);
    take_int(doc, "stale_intent_ttl_seconds", s.stale_intent_ttl_seconds, 0);
  } catch (...) {
    // Fields taken before the exception keep their new values, and `s` is returned partly filled
    // rather than reset to defaults.
    Logger::instance().log(LogLevel::Error, "HotFolderSettings: parse failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return s;
}

HotFolderSettings HotFolderSettings::load_default() { return load_from(hotfolder_settings_path()); }

bool HotFolderSettings::save_to(const std::string &path, const HotFolderSettings &s) {
  try {
    json doc = json::object();
    doc["enabled"] = s.enabled;
    doc["folder_path"] = json_safe_text(s.folder_path);
    // Each enum is written as the word for the value named in the test; any other value writes the
    // second word.
    doc["incoming_file_mode"] =
        s.incoming_file_mode == HotFolderIncomingFileMode::auto_rip ? "auto_rip" : "add_to_rip";
    doc["archive_import_mode"] = s.archive_import_mode == HotFolderArchiveImportMode::import_to_list
                                     ? "import_to_list"
                                     : "import_to_new_nest";
    doc["archive_auto_rip"] = s.archive_auto_rip;
    doc["success_source_handling"] =
        s.success_source_handling == HotFolderSuccessSourceHandling::delete_source
            ? "delete_source"
            : "keep_and_mark_processed";
    // The same floors as in load_from, so a value below its floor is saved already raised.
    doc["scan_interval_seconds"] = std::max(s.scan_interval_seconds, 1);
    doc["settle_seconds"] = std::max(s.settle_seconds, 0);
    doc["ready_checks_enabled"] = s.ready_checks_enabled;
    doc["max_files_per_scan"] = std::max(s.max_files_per_scan, 1);
    doc["max_ready_per_scan"] = std::max(s.max_ready_per_scan, 1);
    doc["max_pending_auto_rip_intents"] = std::max(s.max_pending_auto_rip_intents, 1);
    doc["stale_intent_ttl_seconds"] = std::max(s.stale_intent_ttl_seconds, 0);
    std::string error;
    // Written with an indent of 2; a false return from the writer is logged and reported as false.
    if (!save_json_file(path, doc, 2, &error)) {
      Logger::instance().log(LogLevel::Error, "HotFolderSettings: save failed for '", path,
                             "': ", error);
      return false;
    }
    return true;
  } catch (...) {
    Logger::instance().log(LogLevel::Error, "HotFolderSettings: save failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return false;
}

bool HotFolderSettings::save_default(const HotFolderSettings &settings) {
  return save_to(hotfolder_settings_path(), settings);
}

ArchiveImportPlan HotFolderSettings::archive_import_plan(const HotFolderSettings &settings,
                                                         bool is_archive) {
  ArchiveImportPlan plan;
  const bool to_list = settings.archive_import_mode == HotFolderArchiveImportMode::import_to_list;
  plan.import_mode = to_list ? HotFolderArchiveImportMode::import_to_list
                             : HotFolderArchiveImportMode::import_to_new_nest;
  // Auto RIP needs an archive, the new nest mode and archive_auto_rip all at once. Example:
  // import_to_list with archive_auto_rip true gives auto_rip false.
  plan.auto_rip = is_archive && !to_list && settings.archive_auto_rip;
  return plan;
}

} // namespace pelmo
