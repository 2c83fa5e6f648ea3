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
  unsigned owner = 0; // user id
  // When it was made, in nanoseconds since 1970; 0 where the file system tells none.
  std::int64_t birth_unix_ns = 0;
};

// statx of a path, following links or not; stat or lstat, telling no birth time, where statx is
// missing or a sandbox refuses it. `error` holds the errno, 0 on success.
FileStatus file_status(const std::string &path, bool follow_links, int &error);

// ENOENT and ENOTDIR: the path does not name anything.
bool is_not_found_error(int error);

// What the "still being written" probe can tell about a file.
enum class FileHold {
  held,   // another descriptor has it open for writing (a read lease is refused with EAGAIN)
  free,   // a read lease was granted: nobody writes it now
  unknown // the lease cannot be asked: a file of another user (EACCES), a file system without
          // leases (EINVAL), or any other refusal
};
// Probes a file with a read lease. `error` receives the errno of a failed open (the file then
// counts as held, it cannot be read) or of a refused lease.
FileHold probe_file_hold(const std::string &path, int &error);

} // namespace pelmo::platform
