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
};

// Reads the regular file at `path`, not following a link, if it holds at most `max_bytes`.
// Returns 0 or the errno: ELOOP for a link, EINVAL for something that is not a regular file,
// EFBIG for a larger file.
int read_owned_file(const std::string &path, std::uint64_t max_bytes, OwnedFileText &out);

// Whether this process, by its effective user, may create files in `folder`.
bool may_create_files_in(const std::string &folder);

} // namespace pelmo::platform
