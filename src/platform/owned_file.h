#pragma once

// Reading a file together with who owns it and who may write it, both taken from the very file
// read: a name swapped between a look at the file and its reading cannot pass off one file's
// owner as another's.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace pelmo::platform {

struct OwnedFileText {
  std::string text;
  unsigned owner = 0; // user id
  unsigned mode = 0;  // permission bits, with the set-id and sticky bits
  unsigned long long links = 0;
  // What tells one version of the file from another without reading it.
  std::uint64_t size = 0;
  std::int64_t changed_ns = 0; // last write
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};

// Reads the regular file at `path`, not following a link, if it holds at most `max_bytes`.
// Returns 0 or the errno: ELOOP for a link, EINVAL for something that is not a regular file,
// EFBIG for a larger file.
int read_owned_file(const std::string &path, std::uint64_t max_bytes, OwnedFileText &out);
// The same without reading: everything but the text, of a regular file of any size.
int look_at_owned_file(const std::string &path, OwnedFileText &out);
// The same of an open file.
int look_at_open_file(int fd, OwnedFileText &out);

// A folder held open, and the files read through it: each comes from that one folder whatever
// becomes of the folder's name meanwhile, so a link on its path swapped while they are read
// cannot mix one folder's files with another's. Its files are opened without following a link.
class OpenFolder {
public:
  // Opens the folder at `path`, links on the way followed; 0 or the errno (ENOTDIR for
  // anything but a folder).
  int open(const std::string &path);
  // Opens the folder `name` in `parent`, not following a link: ELOOP for a link.
  int open_in(const OpenFolder &parent, const std::string &name);
  bool is_open() const { return folder_.valid(); }
  // Of the folder held open.
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }
  unsigned owner() const { return owner_; }

  // The regular file `name` in this folder, as read_owned_file reads one.
  int read_file(const std::string &name, std::uint64_t max_bytes, OwnedFileText &out) const;
  // The names in this folder, "." and ".." aside, in no order; 0 or the errno.
  int list(std::vector<std::string> &names) const;

private:
  int take(FileHandle folder);

  FileHandle folder_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  unsigned owner_ = 0;
};

// Removes the file or link at `path` only while it belongs to `owner` (looked at without
// following a link): a name someone else put there stays. Returns 0, ENOENT or the errno;
// EPERM for a file of another owner.
int remove_owned_file(const std::string &path, unsigned owner);
// Removes `path` only while it is still the file `inode` of `device` and belongs to `owner`.
int remove_owned_file(const std::string &path, unsigned owner, std::uint64_t inode,
                      std::uint64_t device);

// fchmod(2) of an open file; returns errno or 0.
int set_open_file_mode(int fd, unsigned mode);
// Whether a mode change failed because the file system keeps no modes or owners (FAT and the
// like), rather than for want of rights.
bool file_system_keeps_no_modes(int error);

// Whether this process, by its effective user, may create files in `folder`.
bool may_create_files_in(const std::string &folder);

} // namespace pelmo::platform
