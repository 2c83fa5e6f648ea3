#pragma once

#include <cstdint>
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

// Tells sources apart by where they lie, whatever name their folder is reached by (a link to it,
// its real path, a link higher up, a bind mount): a source is its folder's device and inode,
// links followed, and its name there. Each folder is looked at once per instance, so an instance
// answers for one pass over the folders as they stand.
class SourcePlaces {
public:
  // "<device>:<inode>/<name>" of a normalized source path; the path itself where its folder
  // cannot be looked at (then only the same text names the same source).
  std::string place_of(std::string_view normalized_path);
  // Both paths name the same source.
  bool same_source(std::string_view a, std::string_view b);
  // `normalized_path` names a file directly inside `folder`, by whatever name.
  bool lies_in(std::string_view normalized_path, std::string_view folder);
  // Both name the same folder.
  bool same_folder(std::string_view a, std::string_view b);

private:
  using FolderIdentity = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  const FolderIdentity &folder_identity(std::string_view folder);

  std::unordered_map<std::string, FolderIdentity> folders_;
};

} // namespace pelmo
