#include "hotfolder/hotfolder_state.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "hotfolder/state_files.h"
#include "platform/file_status.h"

namespace pelmo {

namespace {

using nlohmann::json;

json journal_document(const ProcessedSourceList &journal) {
  json list = json::array();
  for (const ProcessedSource &entry : journal) {
    json item = json::object();
    item["source_path_norm"] = json_safe_text(entry.source_path_norm);
    item["size_bytes"] = entry.size_bytes;
    item["last_write_unix_seconds"] = entry.last_write_unix_seconds;
    if (!entry.content_signature.empty()) {
      item["content_signature"] = json_safe_text(entry.content_signature);
    }
    list.push_back(std::move(item));
  }
  json doc = json::object();
  doc["processed_sources"] = std::move(list);
  return doc;
}

std::string journal_text(const ProcessedSourceList &journal) {
  return journal_document(journal).dump(2, ' ', false, json::error_handler_t::strict);
}

bool path_is_gone(const std::string &path) {
  int error = 0;
  platform::file_status(path, true, error);
  return error != 0 && platform::is_not_found_error(error);
}

} // namespace

std::string hotfolder_state_path() { return hotfolder_file_path("hotfolder_state.json"); }

std::string processed_source_key(const std::string &normalized_path, std::uint64_t size,
                                 std::int64_t last_write_seconds,
                                 const std::string &content_signature) {
  std::string key =
      normalized_path + "|" + std::to_string(size) + "|" + std::to_string(last_write_seconds);
  if (!content_signature.empty()) {
    key += "|sig:" + content_signature;
  }
  return key;
}

bool HotFolderState::contains(const ProcessedSourceList &journal,
                              const std::string &normalized_path, std::uint64_t size,
                              std::int64_t last_write_seconds,
                              const std::string &content_signature) {
  for (const ProcessedSource &entry : journal) {
    if (entry.source_path_norm == normalized_path && entry.size_bytes == size &&
        entry.last_write_unix_seconds == last_write_seconds &&
        entry.content_signature == content_signature) {
      return true;
    }
  }
  return false;
}

void HotFolderState::upsert(ProcessedSourceList &journal, const std::string &normalized_path,
                            std::uint64_t size, std::int64_t last_write_seconds,
                            const std::string &content_signature) {
  for (ProcessedSource &entry : journal) {
    if (entry.source_path_norm == normalized_path) {
      entry.size_bytes = size;
      entry.last_write_unix_seconds = last_write_seconds;
      entry.content_signature = content_signature;
      return;
    }
  }
  journal.push_back({normalized_path, size, last_write_seconds, content_signature});
}

ProcessedSourceList HotFolderState::bound_for_save(const ProcessedSourceList &journal) {
  ProcessedSourceList kept;
  kept.reserve(journal.size());
  std::size_t gone = 0;
  for (const ProcessedSource &entry : journal) {
    if (path_is_gone(entry.source_path_norm)) {
      ++gone;
      continue;
    }
    kept.push_back(entry);
  }
  std::size_t oldest = 0;
  if (kept.size() > kHotFolderStateMaxEntries) {
    oldest = kept.size() - kHotFolderStateMaxEntries;
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
  // Very long paths could still outgrow the reader's limit: drop a tenth at a time until the
  // file fits, so a saved journal always loads again.
  while (!kept.empty() && journal_text(kept).size() > kHotFolderStateMaxBytes) {
    const std::size_t drop = std::max<std::size_t>(1, kept.size() / 10);
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(drop));
    oldest += drop;
  }
  if (oldest > 0) {
    Logger::instance().log(LogLevel::Warn, "HotFolderState: journal bounded on save: dropped ",
                           gone, " entries of vanished sources and ", oldest,
                           " oldest entries beyond the limit.");
  }
  return kept;
}

ProcessedSourceList HotFolderState::load_from(const std::string &path) {
  ProcessedSourceList journal;
  try {
    json doc;
    std::string error;
    bool not_found = false;
    if (!load_json_file(path, kHotFolderStateMaxBytes, doc, &error, &not_found)) {
      if (!not_found) {
        Logger::instance().log(LogLevel::Error, "HotFolderState: falling back to defaults for '",
                               path, "': ", error);
      }
      return journal;
    }
    if (!doc.is_object()) {
      return journal;
    }
    const auto list = doc.find("processed_sources");
    if (list == doc.end() || !list->is_array()) {
      return journal;
    }
    for (const json &item : *list) {
      if (!item.is_object()) {
        continue;
      }
      ProcessedSource entry;
      if (!json_take_string(item, "source_path_norm", entry.source_path_norm)) {
        continue;
      }
      json_take_uint64(item, "size_bytes", entry.size_bytes);
      json_take_int64(item, "last_write_unix_seconds", entry.last_write_unix_seconds);
      json_take_string(item, "content_signature", entry.content_signature);
      journal.push_back(std::move(entry));
    }
  } catch (...) {
    Logger::instance().log(LogLevel::Error, "HotFolderState: parse failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return journal;
}

ProcessedSourceList HotFolderState::load_default() { return load_from(hotfolder_state_path()); }

bool HotFolderState::save_to(const std::string &path, const ProcessedSourceList &journal) {
  try {
    create_parent_folder(path);
    std::string error;
    if (!write_file_atomic(path, journal_text(bound_for_save(journal)), &error)) {
      Logger::instance().log(LogLevel::Error, "HotFolderState: save failed for '", path,
                             "': ", error);
      return false;
    }
    return true;
  } catch (...) {
    Logger::instance().log(LogLevel::Error, "HotFolderState: save failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return false;
}

bool HotFolderState::save_default(const ProcessedSourceList &journal) {
  return save_to(hotfolder_state_path(), journal);
}

} // namespace pelmo
