#pragma once

// The processed-source journal (hotfolder_state.json): sources kept in the watched folder after
// a successful RIP, remembered by path, size, last write time and content signature.

#include <cstdint>
#include <string>
#include <vector>

namespace pelmo {

struct ProcessedSource {
  std::string source_path_norm;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string content_signature;
};

using ProcessedSourceList = std::vector<ProcessedSource>;

// Largest journal file the reader accepts, and the most entries a saved journal keeps; with
// paths of ordinary length the cap stays far below the size limit.
inline constexpr std::uint64_t kHotFolderStateMaxBytes = 4194304;
inline constexpr std::size_t kHotFolderStateMaxEntries = 10000;

struct HotFolderState {
  static ProcessedSourceList load_from(const std::string &path);
  static ProcessedSourceList load_default();
  // Writes a bounded copy (see bound_for_save); true when the file was written.
  static bool save_to(const std::string &path, const ProcessedSourceList &journal);
  static bool save_default(const ProcessedSourceList &journal);

  static bool contains(const ProcessedSourceList &journal, const std::string &normalized_path,
                       std::uint64_t size, std::int64_t last_write_seconds,
                       const std::string &content_signature);
  static void upsert(ProcessedSourceList &journal, const std::string &normalized_path,
                     std::uint64_t size, std::int64_t last_write_seconds,
                     const std::string &content_signature);

  // What a save keeps: entries whose path is gone are dropped, then the oldest beyond the
  // entry cap, then more of the oldest until the file fits the reader's size limit. Dropped
  // entries are announced with one WARN line.
  static ProcessedSourceList bound_for_save(const ProcessedSourceList &journal);
};

std::string hotfolder_state_path();

std::string processed_source_key(const std::string &normalized_path, std::uint64_t size,
                                 std::int64_t last_write_seconds,
                                 const std::string &content_signature);

} // namespace pelmo
