/*
 * Keeps the hot folder's event history: it maps event levels and kinds to the words written in
 * JSON and shown in history lines, reads events from and writes them to the history JSON file, and
 * formats them as text. HotFolderHistory::push keeps an in-memory list of at most `capacity`
 * events. load and save keep only the newest max_events when that is nonzero. An empty path means
 * the default file named by hotfolder_history_path. Kinds are turned into words and back by their
 * position in kKinds, so the table's order must follow the enum's values.
 */
#include "hotfolder/hotfolder_history.h"

#include <nlohmann/json.hpp>

#include <array>
#include <ctime>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "hotfolder/state_files.h"
#include "platform/file_system.h"

namespace pelmo {

namespace {

using nlohmann::json;

// Three spellings of one kind: the word written to JSON, a spelling without underscores also
// accepted when reading, and the word used in history lines.
struct KindWords {
  const char *json_word;
  const char *compact_word; // also accepted when reading; null when the same
  const char *history_word;
};

// Entry i is the kind whose value is i, both for kind_words and for
// hotfolder_event_kind_from_word's cast back; "other" must stay at index 14, the fallback.
constexpr std::array<KindWords, 15> kKinds = {{
    {"detected", nullptr, "detected"},
    {"settling", nullptr, "settling"},
    {"locked_not_ready", "lockednotready", "not-ready"},
    {"imported", nullptr, "imported"},
    {"queued", nullptr, "queued"},
    {"dropped_invalid", "droppedinvalid", "dropped-invalid"},
    {"dropped_duplicate", "droppedduplicate", "dropped-duplicate"},
    {"source_removed_externally", "sourceremovedexternally", "source-removed"},
    {"finalized_by_manual_remove", "finalizedbymanualremove", "manual-finalize"},
    {"archive_pending_remain", "archivependingremain", "archive-pending"},
    {"deleted_source", "deletedsource", "deleted-source"},
    {"marked_processed", "markedprocessed", "marked-processed"},
    {"path_unavailable", "pathunavailable", "path-unavailable"},
    {"path_recovered", "pathrecovered", "path-recovered"},
    {"other", nullptr, "other"},
}};

// A value outside 0..14, say 20 cast into the enum, maps to the "other" entry instead of reading
// past the table.
const KindWords &kind_words(HotFolderEventKind kind) {
  const auto index = static_cast<std::int32_t>(kind);
  return index >= 0 && index < 15 ? kKinds[static_cast<std::size_t>(index)] : kKinds[14];
}

std::string resolve(const std::string &path) {
  return path.empty() ? hotfolder_history_path() : path;
}

} // namespace

std::string hotfolder_history_path() { return hotfolder_file_path("hotfolder_history.json"); }

const char *hotfolder_event_level_word(HotFolderEventLevel level) {
  switch (level) {
  case HotFolderEventLevel::warning:
    return "warning";
  case HotFolderEventLevel::error:
    return "error";
  default:
    return "info";
  }
}

const char *hotfolder_event_level_tag(HotFolderEventLevel level) {
  switch (level) {
  case HotFolderEventLevel::warning:
    return "WARN";
  case HotFolderEventLevel::error:
    return "ERROR";
  default:
    return "INFO";
  }
}

const char *hotfolder_event_kind_word(HotFolderEventKind kind) {
  return kind_words(kind).json_word;
}

const char *hotfolder_event_kind_history_word(HotFolderEventKind kind) {
  return kind_words(kind).history_word;
}

// Matches case-insensitively: "Locked_Not_Ready" and "LOCKEDNOTREADY" both give index 2. History
// words such as "not-ready" are not matched, so they and any unknown or empty word become other.
HotFolderEventKind hotfolder_event_kind_from_word(const std::string &word) {
  const std::string lower = ascii_lower(word);
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (lower == kKinds[i].json_word ||
        (kKinds[i].compact_word != nullptr && lower == kKinds[i].compact_word)) {
      return static_cast<HotFolderEventKind>(i);
    }
  }
  return HotFolderEventKind::other;
}

// Drops the oldest events until there is room, so the list never exceeds capacity, even after
// capacity shrank. With capacity 3 and [a,b,c], pushing d leaves [b,c,d]. Capacity 0 keeps
// nothing.
void HotFolderHistory::push(const HotFolderEvent &event) {
  if (capacity == 0) {
    return;
  }
  while (events.size() >= capacity) {
    events.erase(events.begin());
  }
  events.push_back(event);
}

// A missing file, a document that is not an object, or one without an "events" array all count as
// success with no events. Items that are not objects are skipped, and absent fields keep the
// event's defaults.
bool HotFolderHistory::load(std::vector<HotFolderEvent> &out, std::size_t max_events,
                            const std::string &path_in) {
  out.clear();
  const std::string path = resolve(path_in);
  try {
    json doc;
    std::string error;
    bool not_found = false;
    if (!load_json_file(path, kHotFolderHistoryMaxBytes, doc, &error, &not_found)) {
      if (not_found) {
        return true;
      }
      Logger::instance().log(LogLevel::Error, "HotFolderHistory: cannot load '", path,
                             "': ", error);
      return false;
    }
    if (!doc.is_object()) {
      return true;
    }
    const auto list = doc.find("events");
    if (list == doc.end() || !list->is_array()) {
      return true;
    }
    for (const json &item : *list) {
      if (!item.is_object()) {
        continue;
      }
      HotFolderEvent event;
      json_take_int64(item, "unix_seconds", event.unix_seconds);
      std::string word;
      if (json_take_string(item, "level", word)) {
        // Any level word other than "warning" or "error" reads as info.
        event.level = word == "warning" ? HotFolderEventLevel::warning
                      : word == "error" ? HotFolderEventLevel::error
                                        : HotFolderEventLevel::info;
      }
      word.clear();
      if (json_take_string(item, "kind", word)) {
        event.kind = hotfolder_event_kind_from_word(word);
      }
      json_take_string(item, "source_path", event.source_path);
      json_take_string(item, "archive_fingerprint", event.archive_fingerprint);
      json_take_string(item, "file_id", event.file_id);
      json_take_string(item, "nest_id", event.nest_id);
      json_take_string(item, "message", event.message);
      out.push_back(std::move(event));
    }
    // Keeps the newest: with 10 events and max_events 4, the first 6 are erased, leaving indices 6
    // to 9.
    if (max_events > 0 && out.size() > max_events) {
      out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(max_events));
    }
    return true;
  } catch (...) {
    Logger::instance().log(LogLevel::Error, "HotFolderHistory: parse failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return false;
}

bool HotFolderHistory::save(const std::vector<HotFolderEvent> &events, std::size_t max_events,
                            const std::string &path_in) {
  const std::string path = resolve(path_in);
  try {
    // Same trimming as load: with 10 events and max_events 4, writing starts at index 6.
    // max_events 0 writes every event.
    std::size_t first = 0;
    if (max_events > 0 && events.size() > max_events) {
      first = events.size() - max_events;
    }
    json list = json::array();
    for (std::size_t i = first; i < events.size(); ++i) {
      // Works on a copy so that the text fields can pass through json_safe_text without changing
      // the caller's events.
      HotFolderEvent safe = events[i];
      for (std::string *text : {&safe.source_path, &safe.archive_fingerprint, &safe.file_id,
                                &safe.nest_id, &safe.message}) {
        *text = json_safe_text(*text);
      }
      list.push_back(hotfolder_event_to_json(safe));
    }
    json doc = json::object();
    doc["events"] = std::move(list);
    std::string error;
    if (!save_json_file(path, doc, 2, &error)) {
      Logger::instance().log(LogLevel::Error, "HotFolderHistory: save failed for '", path,
                             "': ", error);
      return false;
    }
    return true;
  } catch (...) {
    Logger::instance().log(LogLevel::Error, "HotFolderHistory: save failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return false;
}

// Writes an empty events array rather than removing the file, so a later load succeeds with no
// events.
bool HotFolderHistory::clear_file(const std::string &path) { return save({}, 0, path); }

std::string format_hotfolder_event_line(const HotFolderEvent &event) {
  return std::string("[") + hotfolder_event_level_tag(event.level) + "] " + event.message;
}

// Times at or before the epoch and failed conversions give an empty string, which the history line
// shows as "unknown-time". The fixed format needs 19 characters, well inside the buffer.
std::string format_local_time(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) {
    return {};
  }
  std::tm tm{};
  if (!platform::local_time(static_cast<std::time_t>(unix_seconds), tm)) {
    return {};
  }
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buffer, n);
}

std::string format_hotfolder_history_line(const HotFolderEvent &event) {
  std::string time = format_local_time(event.unix_seconds);
  if (time.empty()) {
    time = "unknown-time";
  }
  return time + " [" + hotfolder_event_level_tag(event.level) + "] " +
         hotfolder_event_kind_history_word(event.kind) + ": " + event.message;
}

// Only the last max_lines events are shown: 5 events with max_lines 2 give events 3 and 4, joined
// by one CRLF, with no line break at the end.
std::string format_hotfolder_history_text(const std::vector<HotFolderEvent> &events,
                                          std::size_t max_lines) {
  std::string text;
  if (events.empty() || max_lines == 0) {
    return text;
  }
  const std::size_t first = events.size() > max_lines ? events.size() - max_lines : 0;
  for (std::size_t i = first; i < events.size(); ++i) {
    if (i > first) {
      text += "\r\n";
    }
    text += format_hotfolder_history_line(events[i]);
  }
  return text;
}

// Fields are written as given. save is what first passes the text through json_safe_text. Level
// and kind go out as the words load reads back.
json hotfolder_event_to_json(const HotFolderEvent &event) {
  json item = json::object();
  item["unix_seconds"] = event.unix_seconds;
  item["level"] = hotfolder_event_level_word(event.level);
  item["kind"] = hotfolder_event_kind_word(event.kind);
  item["source_path"] = event.source_path;
  item["archive_fingerprint"] = event.archive_fingerprint;
  item["file_id"] = event.file_id;
  item["nest_id"] = event.nest_id;
  item["message"] = event.message;
  return item;
}

} // namespace pelmo
