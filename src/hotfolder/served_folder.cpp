/*
 * Decides, for journal entries, whether they belong to the folder this object serves, and under
 * which path. An entry belongs when its recorded folder is this folder by text or as a path, when
 * it carries a printed folder on this host with this folder's identity, or, lacking that, when a
 * file of the same name listed here has the recorded size, time and content signature. The
 * listing, each file's status and each signature are looked up at most once and cached in names_
 * and found_, so one object serves one pass; add_found lets a scan pass seed them instead of
 * listing the directory.
 */
#include "hotfolder/served_folder.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_status.h"
#include "platform/host_name.h"

namespace pelmo {

// Normalizes a path to a file inside the folder and keeps its parent, so the text takes the form
// that normalize_source_path gives the folders of journal paths and can be compared with them.
std::string hotfolder_sources_folder_text(const std::string &folder) {
  return std::filesystem::path(
             normalize_source_path((std::filesystem::path(folder) / "x").string()))
      .parent_path()
      .string();
}

ServedFolder::ServedFolder(const std::string &folder, FolderLookup lookup)
    : folder_(folder), here_(hotfolder_sources_folder_text(folder)),
      lookup_(lookup ? std::move(lookup) : FolderLookup(look_up_folder)) {}

const std::optional<PrintedFolder> &ServedFolder::printed_folder() {
  if (!printed_folder_) {
    // The outer optional is set before the lookup, so an empty host name or a failed lookup is
    // cached as no printed folder and not retried.
    printed_folder_.emplace();
    // Without a name for this machine, an identity could not be told from another machine's.
    std::string host = platform::host_name();
    if (!host.empty()) {
      if (const std::optional<FolderIdentity> identity = lookup_(here_)) {
        printed_folder_->emplace(PrintedFolder{std::move(host), *identity});
      }
    }
  }
  return *printed_folder_;
}

void ServedFolder::add_found(const std::string &name, std::uint64_t size, std::int64_t last_write,
                             const std::string &signature) {
  // Marks the folder as listed: after any add_found call, found() knows only the names added, not
  // the directory's other entries.
  listed_ = true;
  names_.insert(name);
  found_[name] = Found{true, size, last_write, signature};
}

bool ServedFolder::named_here(std::string_view folder) const {
  // Falls back to comparing as filesystem paths when the text differs.
  return folder == here_ || std::filesystem::path(folder) == std::filesystem::path(here_);
}

bool ServedFolder::named_here(const ProcessedSource &entry) const {
  std::string_view folder;
  std::string_view name;
  return split_source_path(entry.source_path_norm, folder, name) && named_here(folder);
}

bool ServedFolder::written_here(const ProcessedSource &entry, std::string_view folder,
                                std::string_view name) {
  if (named_here(folder)) {
    return true;
  }
  // When both carry an identity on the same host, the identity decides and no file is compared.
  if (entry.folder && printed_folder() && entry.folder->host == printed_folder()->host) {
    // Only this folder is asked about: a copy of it, a folder made where a deleted one was, or
    // any other folder, is another identity.
    return entry.folder->is_folder_of(*printed_folder());
  }
  // A folder below this one is another folder, whatever the files in it.
  const std::string below = here_ == "/" ? here_ : here_ + "/";
  // Example: with here_ "/hot", the folder "/hot/sub" starts with "/hot/" and is refused, while
  // "/old/hot" may still match by its file.
  return !folder.starts_with(below) && matches_found(entry, name);
}

ServedFolder::Found *ServedFolder::found(std::string_view name) {
  if (!listed_) {
    listed_ = true;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
         it.increment(ec)) {
      names_.insert(it->path().filename().string());
    }
  }
  const std::string key(name);
  if (!names_.contains(key)) {
    return nullptr;
  }
  // A name whose status cannot be read keeps an empty Found, so it is reported missing and not
  // looked up again.
  const auto [it, added] = found_.try_emplace(key);
  if (added) {
    // As a scan pass takes it: the size of what a link names, the time of the entry itself.
    const std::string path = here_ + "/" + it->first;
    int error = 0;
    const platform::FileStatus followed = platform::file_status(path, true, error);
    if (error == 0) {
      const platform::FileStatus own = platform::file_status(path, false, error);
      if (error == 0) {
        // The signature is left unread; matches_found computes it only once size and time already
        // agree.
        it->second = Found{followed.is_regular, followed.size, own.last_write_unix_seconds, {}};
      }
    }
  }
  return it->second ? &*it->second : nullptr;
}

bool ServedFolder::matches_found(const ProcessedSource &entry, std::string_view name) {
  // A source whose signature was not read, or cannot be, is told by nothing but its path.
  if (entry.content_signature.empty()) {
    return false;
  }
  Found *file = found(name);
  if (file == nullptr || !file->regular || file->size != entry.size_bytes ||
      file->last_write != entry.last_write_unix_seconds) {
    return false;
  }
  // A failed read stores an empty signature, which never equals the non-empty one checked above,
  // and is not retried.
  if (!file->signature) {
    std::string signature;
    if (!compute_content_signature(path_of(name), file->size, signature)) {
      signature.clear();
    }
    file->signature = std::move(signature);
  }
  return *file->signature == entry.content_signature;
}

bool ServedFolder::holds(const ProcessedSource &entry) {
  std::string_view folder;
  std::string_view name;
  return split_source_path(entry.source_path_norm, folder, name) &&
         written_here(entry, folder, name);
}

bool ServedFolder::holds_now(const ProcessedSource &entry) {
  std::string_view folder;
  std::string_view name;
  if (!split_source_path(entry.source_path_norm, folder, name) ||
      !written_here(entry, folder, name)) {
    return false;
  }
  const Found *file = found(name);
  // Unlike holds, the file must be here now with the recorded size and last write time; the
  // signature is not read.
  return file != nullptr && file->regular && file->size == entry.size_bytes &&
         file->last_write == entry.last_write_unix_seconds;
}

bool ServedFolder::still_there(const ProcessedSource &entry) {
  std::string_view folder;
  std::string_view name;
  if (!split_source_path(entry.source_path_norm, folder, name)) {
    return false;
  }
  if (!named_here(folder)) {
    // Held by another name only while it matches a file found here.
    return found(name) != nullptr;
  }
  // Any status error other than not found counts as still there.
  int error = 0;
  platform::file_status(entry.source_path_norm, true, error);
  return !platform::is_not_found_error(error);
}

std::optional<ProcessedSource> ServedFolder::recorded_here(const ProcessedSource &entry) {
  std::string_view folder;
  std::string_view name;
  if (!split_source_path(entry.source_path_norm, folder, name) ||
      !written_here(entry, folder, name)) {
    return std::nullopt;
  }
  // An entry named here is returned unchanged; one found by identity or content gets this folder's
  // path for its name.
  if (named_here(folder)) {
    return entry;
  }
  ProcessedSource source = entry;
  source.source_path_norm = path_of(name);
  return source;
}

std::string ServedFolder::path_of(std::string_view name) const {
  // For the root folder this gives "/name", not "//name".
  std::string path = here_ == "/" ? std::string() : here_;
  path += '/';
  path += name;
  return path;
}

std::string ServedFolder::key(const ProcessedSource &entry) {
  std::string_view folder;
  std::string_view name;
  // Entries held here are keyed by their path in this folder, so the same source recorded under
  // another name of the folder gets the same key; others keep the key of their recorded path.
  if (!holds(entry) || !split_source_path(entry.source_path_norm, folder, name)) {
    return processed_source_key(entry.source_path_norm, entry.size_bytes,
                                entry.last_write_unix_seconds, entry.content_signature);
  }
  return processed_source_key(path_of(name), entry.size_bytes, entry.last_write_unix_seconds,
                              entry.content_signature);
}

} // namespace pelmo
