/*
 * Keeps the journal of processed sources that the hot folder uses to avoid handling a file twice,
 * and moves it to and from a JSON file. An entry is matched on path, size, write time and content
 * signature, and upsert keeps at most one entry per path it updates. Before saving, entries whose
 * folder is the served folder and whose file is confirmed gone are pruned. The text is then
 * refused if it exceeds the size cap and otherwise written atomically. has_room lets a caller
 * check the cap cheaply on each scan, and read_from, unlike load_from, tells an unreadable file
 * from a missing one.
 */
#include "hotfolder/hotfolder_state.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/source_identity.h"
#include "hotfolder/state_files.h"
#include "platform/file_status.h"

namespace pelmo {

namespace {

using nlohmann::json;

json journal_document(const ProcessedSourceList &journal) {
  json doc = json::object();
  doc["processed_sources"] = processed_sources_to_json(journal);
  return doc;
}

std::string journal_text(const ProcessedSourceList &journal) {
  // The strict handler throws on text that is not valid UTF-8; save_to catches the exception and
  // turns it into a false return.
  return journal_document(journal).dump(2, ' ', false, json::error_handler_t::strict);
}

// Gone only when its folder answers and the file is not found in it: an unmounted share or an
// unreadable folder tells nothing about the file.
bool path_is_gone(const std::string &path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  int error = 0;
  const platform::FileStatus status = platform::file_status(folder, true, error);
  // An empty parent, as for a bare file name, counts as not gone, and so does a folder that cannot
  // be checked.
  if (folder.empty() || error != 0 || !status.is_directory) {
    return false;
  }
  // Only ENOENT counts as gone; permission or other errors keep the entry.
  platform::file_status(path, false, error);
  return error == ENOENT;
}

// Appends the entries of a journal document; anything that is not an entry is passed over.
void take_entries(const json &doc, ProcessedSourceList &journal) {
  if (!doc.is_object()) {
    return;
  }
  const auto list = doc.find("processed_sources");
  if (list == doc.end() || !list->is_array()) {
    return;
  }
  take_processed_sources(*list, journal);
}

} // namespace

std::string hotfolder_state_path() { return hotfolder_file_path("hotfolder_state.json"); }

std::string hotfolder_state_path_in(const std::string &settings_folder) {
  return (std::filesystem::path(settings_folder) / "hotfolder_state.json").string();
}

std::string processed_source_key(const std::string &normalized_path, std::uint64_t size,
                                 std::int64_t last_write_seconds,
                                 const std::string &content_signature) {
  // Example: path "/in/a.pdf", size 100, time 42 gives "/in/a.pdf|100|42", and with signature "ab"
  // it gives "/in/a.pdf|100|42|sig:ab".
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
    // All four fields must match exactly; an empty signature matches only an entry whose signature
    // is empty too.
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
                            const std::string &content_signature,
                            std::optional<PrintedFolder> folder) {
  for (ProcessedSource &entry : journal) {
    // Keyed by path alone: the first entry with that path gets all its other fields replaced, so
    // after a size change contains() no longer matches the old size.
    if (entry.source_path_norm == normalized_path) {
      entry.size_bytes = size;
      entry.last_write_unix_seconds = last_write_seconds;
      entry.content_signature = content_signature;
      entry.folder = folder;
      return;
    }
  }
  // A new path is appended, so entry order follows first processing.
  journal.push_back({normalized_path, size, last_write_seconds, content_signature, folder});
}

ProcessedSourceList HotFolderState::prune_vanished(const ProcessedSourceList &journal,
                                                   std::string_view served_folder) {
  ProcessedSourceList kept;
  kept.reserve(journal.size());
  std::size_t gone = 0;
  for (const ProcessedSource &entry : journal) {
    std::string_view folder;
    std::string_view name;
    // With an empty served_folder, a path that cannot be split or a different folder, the entry is
    // kept without touching the disk.
    if (!served_folder.empty() && split_source_path(entry.source_path_norm, folder, name) &&
        folder == served_folder && path_is_gone(entry.source_path_norm)) {
      ++gone;
      continue;
    }
    kept.push_back(entry);
  }
  if (gone > 0) {
    Logger::instance().log(LogLevel::Info, "HotFolderState: dropped ", gone,
                           " entries of sources removed from their folders.");
  }
  return kept;
}

std::uint64_t HotFolderState::saved_bytes(const ProcessedSourceList &journal) {
  return journal_text(journal).size();
}

bool HotFolderState::has_room(const ProcessedSourceList &journal, std::uint64_t max_bytes) {
  // The check also prevents the unsigned subtraction below from wrapping.
  if (max_bytes < kHotFolderStateRoomBytes) {
    return false;
  }
  const std::uint64_t limit = max_bytes - kHotFolderStateRoomBytes;
  // Asked every scan pass: a bound that cannot be exceeded (every byte escaped as \uXXXX, the
  // numbers at their longest) spares writing out a large journal while it is far from full.
  std::uint64_t bound = 32;
  for (const ProcessedSource &entry : journal) {
    bound += 6 * (entry.source_path_norm.size() + entry.content_signature.size() +
                  (entry.folder ? entry.folder->host.size() : 0)) +
             448;
  }
  // The exact size is computed only when the cheap bound does not already fit under the limit.
  return bound <= limit || saved_bytes(journal) <= limit;
}

ProcessedSourceList HotFolderState::load_from(const std::string &path) {
  ProcessedSourceList journal;
  try {
    json doc;
    std::string error;
    bool not_found = false;
    // Same policy as the settings reader: missing means an empty journal, other failures are
    // logged.
    if (!load_json_file(path, kHotFolderStateMaxBytes, doc, &error, &not_found)) {
      if (!not_found) {
        Logger::instance().log(LogLevel::Error, "HotFolderState: falling back to defaults for '",
                               path, "': ", error);
      }
      return journal;
    }
    take_entries(doc, journal);
  } catch (...) {
    Logger::instance().log(LogLevel::Error, "HotFolderState: parse failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return journal;
}

bool HotFolderState::read_from(const std::string &path, ProcessedSourceList &journal,
                               std::string *error) {
  // Cleared first, so any early return leaves no stale entries in the caller's list.
  journal.clear();
  try {
    json doc;
    std::string reason;
    bool not_found = false;
    if (load_json_file(path, kHotFolderStateMaxBytes, doc, &reason, &not_found)) {
      take_entries(doc, journal);
      return true;
    }
    if (!not_found) {
      return set_error(error, reason);
    }
    // The reader counts a file it cannot even look at as missing; a folder closed to this user
    // is not an empty journal.
    int status_error = 0;
    platform::file_status(path, true, status_error);
    // The path either stats fine or is truly absent: success with an empty journal. Any other
    // status error is reported with its system message.
    if (status_error == 0 || platform::is_not_found_error(status_error)) {
      return true;
    }
    return set_error(error, std::generic_category().message(status_error));
  } catch (...) {
    return set_error(error, exception_text(std::current_exception()));
  }
}

ProcessedSourceList HotFolderState::load_default() { return load_from(hotfolder_state_path()); }

bool HotFolderState::save_to(const std::string &path, const ProcessedSourceList &journal,
                             std::uint64_t max_bytes, std::string_view served_folder) {
  try {
    // Pruning happens on a copy; the caller's journal is left unchanged.
    const std::string text = journal_text(prune_vanished(journal, served_folder));
    // The reader would refuse a larger file and every kept source would print again.
    if (text.size() > std::min(max_bytes, kHotFolderStateMaxBytes)) {
      Logger::instance().log(LogLevel::Error, "HotFolderState: save refused for '", path,
                             "': the journal needs ", text.size(), " bytes, more than the ",
                             std::min(max_bytes, kHotFolderStateMaxBytes),
                             " it may hold; the file in place stays.");
      return false;
    }
    std::string error;
    // Written atomically, so a failed write leaves the previous file in place rather than a
    // partial one.
    if (!write_file_atomic(path, text, &error)) {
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

bool HotFolderState::save_default(const ProcessedSourceList &journal,
                                  std::string_view served_folder) {
  // Uses the reader's full maximum as the cap.
  return save_to(hotfolder_state_path(), journal, kHotFolderStateMaxBytes, served_folder);
}

} // namespace pelmo
