#pragma once

// Reading a file together with who owns it and who may write it, both taken from the very file
// read: a name swapped between a look at the file and its reading cannot pass off one file's
// owner as another's.

#include <cstdint>
#include <string>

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
