#pragma once

// Hot folder events, the bounded history of the desktop program and hotfolder_history.json.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

enum class HotFolderEventLevel : std::int32_t { info = 0, warning = 1, error = 2 };

enum class HotFolderEventKind : std::int32_t {
  detected = 0,
  settling = 1,
  locked_not_ready = 2,
  imported = 3,
  queued = 4,
  dropped_invalid = 5,
  dropped_duplicate = 6,
  source_removed_externally = 7,
  finalized_by_manual_remove = 8,
  archive_pending_remain = 9,
  deleted_source = 10,
  marked_processed = 11,
  path_unavailable = 12,
  path_recovered = 13,
  other = 14,
};

struct HotFolderEvent {
  std::int64_t unix_seconds = 0;
  HotFolderEventLevel level = HotFolderEventLevel::info;
  HotFolderEventKind kind = HotFolderEventKind::other;
  std::string source_path;
  std::string archive_fingerprint;
  std::string file_id;
  std::string nest_id;
  std::string message;
};

inline constexpr std::uint64_t kHotFolderHistoryMaxBytes = 4194304;

struct HotFolderHistory {
  std::size_t capacity = 300;
  std::vector<HotFolderEvent> events;

  void push(const HotFolderEvent &event);
  void clear() { events.clear(); }

  // An empty path means hotfolder_history_path(). False only when the file exists but cannot
  // be read or parsed.
  static bool load(std::vector<HotFolderEvent> &out, std::size_t max_events,
                   const std::string &path);
  static bool save(const std::vector<HotFolderEvent> &events, std::size_t max_events,
                   const std::string &path);
  static bool clear_file(const std::string &path);
};

std::string hotfolder_history_path();

const char *hotfolder_event_level_word(HotFolderEventLevel level);
const char *hotfolder_event_level_tag(HotFolderEventLevel level);
const char *hotfolder_event_kind_word(HotFolderEventKind kind);
const char *hotfolder_event_kind_history_word(HotFolderEventKind kind);
// The kind of a stored word: its JSON word or the variant without underscores, any case.
HotFolderEventKind hotfolder_event_kind_from_word(const std::string &word);

std::string format_hotfolder_event_line(const HotFolderEvent &event);
std::string format_hotfolder_history_line(const HotFolderEvent &event);
std::string format_hotfolder_history_text(const std::vector<HotFolderEvent> &events,
                                          std::size_t max_lines);
nlohmann::json hotfolder_event_to_json(const HotFolderEvent &event);

// Local time "%Y-%m-%d %H:%M:%S" of a positive Unix time; empty when it cannot be formatted.
std::string format_local_time(std::int64_t unix_seconds);

} // namespace pelmo
