#pragma once

// The processed-source journal (hotfolder_state.json): sources kept in the watched folder after
// a successful RIP, remembered by path, size, last write time and content signature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/source_identity.h"

namespace pelmo {

// The folder a source was printed in, as that folder told of itself on the machine that served
// it: its device and inode mean something only there.
struct PrintedFolder {
  std::string host;
  FolderIdentity identity;
  bool operator==(const PrintedFolder &) const = default;
  // The same folder on the same machine (is_same_folder).
  bool is_folder_of(const PrintedFolder &other) const {
    return host == other.host && is_same_folder(identity, other.identity);
  }
};

// Both keep the same folder; none keeps none.
inline bool is_same_printed_folder(const std::optional<PrintedFolder> &a,
                                   const std::optional<PrintedFolder> &b) {
  return a && b ? a->is_folder_of(*b) : !a && !b;
}

struct ProcessedSource {
  std::string source_path_norm;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string content_signature;
  // The folder it was printed in; none in the entries of older builds.
  std::optional<PrintedFolder> folder;
};

using ProcessedSourceList = std::vector<ProcessedSource>;

// Largest journal file the reader accepts and the writer writes: about 300,000 entries of
// ordinary paths. Nothing is dropped to fit it; a journal without room takes no new sources.
inline constexpr std::uint64_t kHotFolderStateMaxBytes = std::uint64_t{64} << 20;
// Room kept free for the sources taken before they are marked: a pass and the waiting jobs.
inline constexpr std::uint64_t kHotFolderStateRoomBytes = std::uint64_t{1} << 20;

struct HotFolderState {
  static ProcessedSourceList load_from(const std::string &path);
  // The journal at `path`, saying why it cannot be read: false with the reason when the file
  // or its folder is there but cannot be read; a file that does not exist is an empty journal.
  static bool read_from(const std::string &path, ProcessedSourceList &journal, std::string *error);
  static ProcessedSourceList load_default();
  // Writes the journal less the vanished entries of `served_folder` (see prune_vanished); true
  // when the file was written. A journal over the reader's limit is not written and the file in
  // place stays.
  static bool save_to(const std::string &path, const ProcessedSourceList &journal,
                      std::uint64_t max_bytes = kHotFolderStateMaxBytes,
                      std::string_view served_folder = {});
  static bool save_default(const ProcessedSourceList &journal, std::string_view served_folder = {});

  static bool contains(const ProcessedSourceList &journal, const std::string &normalized_path,
                       std::uint64_t size, std::int64_t last_write_seconds,
                       const std::string &content_signature);
  static void upsert(ProcessedSourceList &journal, const std::string &normalized_path,
                     std::uint64_t size, std::int64_t last_write_seconds,
                     const std::string &content_signature,
                     std::optional<PrintedFolder> folder = std::nullopt);

  // What a save keeps: every entry but those named in `served_folder` (its sources' folder as
  // journals name it, hotfolder_sources_folder_text) whose folder can be reached and whose file is
  // gone from it. Entries of other folders are not looked at: no program serves them here, and
  // each may be on a share that no longer answers. A source that cannot be looked at stays
  // remembered. Dropped entries are announced with one INFO line.
  static ProcessedSourceList prune_vanished(const ProcessedSourceList &journal,
                                            std::string_view served_folder);
  // Bytes of the journal as saved.
  static std::uint64_t saved_bytes(const ProcessedSourceList &journal);
  // True while the journal leaves the room for newly taken sources within `max_bytes`.
  static bool has_room(const ProcessedSourceList &journal,
                       std::uint64_t max_bytes = kHotFolderStateMaxBytes);
};

std::string hotfolder_state_path();
// The journal's path in the settings folder `settings_folder`, another program's maybe.
std::string hotfolder_state_path_in(const std::string &settings_folder);

std::string processed_source_key(const std::string &normalized_path, std::uint64_t size,
                                 std::int64_t last_write_seconds,
                                 const std::string &content_signature);

} // namespace pelmo
