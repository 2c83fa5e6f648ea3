#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace pelmo {

// The identity key of a source path: absolute and lexically normalised, links not resolved.
// Returns the input unchanged when a step fails.
std::string normalize_source_path(std::string_view path);

// 16 lower-case hexadecimal digits, zero-padded.
std::string format_content_signature(std::uint64_t value);

// FNV-1a 64 over the size, the first min(size, 64 KiB) bytes and, for larger files, the last
// 64 KiB. `signature` is cleared first; `error` (optional) receives the failure text.
bool compute_content_signature(const std::string &path, std::uint64_t size, std::string &signature,
                               std::string *error = nullptr);

// Content signature of the file at a UTF-8 path.
bool probe_source_signature(const std::string &path, std::string &signature,
                            std::string *error = nullptr);

// The same probe under the name the image metadata probe uses.
bool probe_source_metadata(const std::string &path, std::string &signature,
                           std::string *error = nullptr);

// A folder as the system knows it: its device and inode, links followed, and when it was made
// where the file system tells it (a folder made after another was deleted may get its inode).
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birth_unix_ns = 0; // 0: not told
  // The same values, as kept: for round trips, not for telling folders apart.
  bool operator==(const FolderIdentity &) const = default;
};

// One folder: the same device and inode, made at the same time where both tell it. An identity
// kept by an earlier build, or on a file system that tells no birth time, is told by its device
// and inode alone.
bool is_same_folder(const FolderIdentity &a, const FolderIdentity &b);

// Asks the system about a folder; none where it cannot be looked at (gone, not a folder, or a
// path with a NUL that would cut it short). On a share that no longer answers the call waits.
using FolderLookup = std::function<std::optional<FolderIdentity>(const std::string &folder)>;

// The system's answer, by `platform::file_status`.
std::optional<FolderIdentity> look_up_folder(const std::string &folder);

// Tells folders apart by what they are, whatever name they are reached by (a link to it, its
// real path, a link higher up, a bind mount). Equal texts name the same folder without asking;
// otherwise each folder is asked about once per instance, so an instance answers for one pass
// over the folders as they stand. Callers ask only about folders they must: each may be a share
// that no longer answers.
class SourcePlaces {
public:
  // Empty: `look_up_folder`.
  explicit SourcePlaces(FolderLookup lookup = {});

  // Both name the same folder.
  bool same_folder(std::string_view a, std::string_view b);
  // The folder's identity, asked once.
  const std::optional<FolderIdentity> &identity(std::string_view folder);

private:
  FolderLookup lookup_;
  std::unordered_map<std::string, std::optional<FolderIdentity>> folders_;
};

// The folder and the name of a normalized source path; false for a path that names no file in a
// folder.
bool split_source_path(std::string_view path, std::string_view &folder, std::string_view &name);

} // namespace pelmo
