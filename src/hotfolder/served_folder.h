#pragma once

// The folder a program serves and the sources found in it, against which the entries of
// journals and records are matched, by whatever name of the folder they were written under. The
// name the folder is served by is told by its text. The folder of a journal's entry under any
// other name is asked about only when the entry's name, size, last write time and content
// signature match a source found here: a folder elsewhere, maybe on a share that no longer
// answers, costs nothing. A record or job copy lying in the folder speaks of it, by whatever name
// its program reached it: its entries are matched with the sources found here alone.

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
  // `folder` as the settings name it; `lookup` as for SourcePlaces.
  explicit ServedFolder(const std::string &folder, FolderLookup lookup = {});

  const std::string &here() const { return here_; }

  // A source a scan pass found in the folder. Where none is given, the folder is listed when a
  // source is first needed.
  void add_found(const std::string &name, std::uint64_t size, std::int64_t last_write,
                 const std::string &signature);

  // `entry` names the folder by the text it is served under, whatever the file's state.
  bool named_here(const ProcessedSource &entry) const;
  // `folder` is this one: the same text, or else the same identity.
  bool is_here(std::string_view folder);
  // `entry` lies in the folder: named by the folder's text, or by another name of it while it
  // matches a source found here.
  bool holds(const ProcessedSource &entry);
  // `holds`, and a file found here has the entry's size and last write time now.
  bool holds_now(const ProcessedSource &entry);
  // For an entry held: its file is still there.
  bool still_there(const ProcessedSource &entry);
  // The source an entry of a record or job copy lying in the folder names, under the folder's
  // text: an entry named by that text as it stands, whatever the file's state; one under another
  // name only while it matches a source found here, and none otherwise. No folder is asked
  // about: the folder that entry names may be a share that no longer answers.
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
  bool matches_found(const ProcessedSource &entry, std::string_view name);

  std::string folder_;
  std::string here_;
  SourcePlaces places_;
  bool listed_ = false;
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, std::optional<Found>> found_;
};

// `source` lies directly in `folder`, by whatever name of it, as ServedFolder::holds tells.
bool hotfolder_source_lies_in(const ProcessedSource &source, const std::string &folder,
                              FolderLookup lookup = {});

} // namespace pelmo
