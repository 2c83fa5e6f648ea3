#pragma once

// The folder a program serves and the sources found in it, against which the entries of
// journals and records are matched. An entry is of this folder when it names the folder by the
// text it is served under, or carries the folder's identity on this machine: entries written
// from the served folder keep the identity it told of itself then (PrintedFolder), so a folder
// reached by another name (a link, a bind mount) is known, and a copy of it told apart, without
// asking anything about the name the entry gives, which may be a share that no longer answers.
// Only the served folder itself is asked about. An entry written on another machine, whose
// identity means nothing here, or by an older build, which carries none, is of this folder under
// another name while it matches a source found here by name, size, last write time and
// signature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_state.h"

namespace pelmo {

// The folder as journals name the sources in it: "<folder>/<name>", absolute and lexically
// normalised.
std::string hotfolder_sources_folder_text(const std::string &folder);

class ServedFolder {
public:
  // `folder` as the settings name it; `lookup` is asked about that folder alone (empty:
  // `look_up_folder`).
  explicit ServedFolder(const std::string &folder, FolderLookup lookup = {});

  const std::string &here() const { return here_; }
  // The folder as entries printed in it now keep it, asked of the folder once; none where it
  // cannot be looked at.
  const std::optional<PrintedFolder> &printed_folder();

  // A source a scan pass found in the folder. Where none is given, the folder is listed when a
  // source is first needed.
  void add_found(const std::string &name, std::uint64_t size, std::int64_t last_write,
                 const std::string &signature);

  // `entry` names the folder by the text it is served under, whatever the file's state.
  bool named_here(const ProcessedSource &entry) const;
  // `entry` lies in the folder: named by the folder's text, or carrying its identity, or, with no
  // identity that tells here, matching a source found here.
  bool holds(const ProcessedSource &entry);
  // `holds`, and a file found here has the entry's size and last write time now.
  bool holds_now(const ProcessedSource &entry);
  // For an entry held: its file is still there.
  bool still_there(const ProcessedSource &entry);
  // The source an entry names, as `holds` tells, under the folder's text: an entry named by that
  // text as it stands, whatever the file's state; one under another name taken under the text.
  std::optional<ProcessedSource> recorded_here(const ProcessedSource &entry);
  // The path of the file `name` in the folder, by the folder's text.
  std::string path_of(std::string_view name) const;
  // What tells one source of the folder from another, whatever name it was recorded under: an
  // entry held takes the folder's text.
  std::string key(const ProcessedSource &entry);

private:
  struct Found {
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t last_write = 0;
    std::optional<std::string> signature; // read when first compared
  };
  // The file found here under `name`, if any.
  Found *found(std::string_view name);
  // By its text, whatever the file's state.
  bool named_here(std::string_view folder) const;
  // `entry`, naming `folder`, was written for this folder.
  bool written_here(const ProcessedSource &entry, std::string_view folder, std::string_view name);
  bool matches_found(const ProcessedSource &entry, std::string_view name);

  std::string folder_;
  std::string here_;
  FolderLookup lookup_;
  std::optional<std::optional<PrintedFolder>> printed_folder_;
  bool listed_ = false;
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, std::optional<Found>> found_;
};

} // namespace pelmo
