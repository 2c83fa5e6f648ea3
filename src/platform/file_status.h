#pragma once

// File status and the "still being written" probe. Failures are errno values; nothing throws.

#include <cstdint>
#include <string>

namespace pelmo::platform {

struct FileStatus {
  bool exists = false;
  bool is_regular = false;
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t last_write_unix_seconds = 0; // whole seconds; 0 before 1970
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// stat (follow_links) or lstat of a path; `error` holds the errno, 0 on success.
FileStatus file_status(const std::string &path, bool follow_links, int &error);

// ENOENT and ENOTDIR: the path does not name anything.
bool is_not_found_error(int error);

// True when another open descriptor may be writing the file: a read lease cannot be taken
// (EAGAIN). `error` receives the errno of a failed open (the file then counts as held); a file
// system without leases counts as free once it opens.
bool writer_holds_file(const std::string &path, int &error);

} // namespace pelmo::platform
