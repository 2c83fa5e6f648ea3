#pragma once

// The file operations an update makes on the installation folder, behind one seam so a test can
// make a single copy, rename, write or status query fail, or end the process at any step (tests
// run as root, so permissions cannot). Every call returns an errno value, 0 on success.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pelmo {

enum class PathKind { missing, file, directory, other };

class FileOps {
public:
  virtual ~FileOps() = default;
  // What is at `path` (without following a last symbolic link).
  virtual int query(const std::string &path, PathKind &kind);
  // Copies a regular file to `target`, which must not exist unless `overwrite`; gives it `mode`
  // and makes its bytes durable. The system's error comes back unchanged (a full disk is ENOSPC).
  virtual int copy(const std::string &source, const std::string &target, bool overwrite,
                   unsigned mode);
  // rename(2), replacing `target` atomically.
  virtual int rename(const std::string &source, const std::string &target);
  virtual int remove(const std::string &path);
  // Removes a folder with everything in it, or a file; nothing there counts as success.
  virtual int remove_tree(const std::string &path);
  // Creates `path`, which must not exist, with `content`, and makes it durable.
  virtual int write_new(const std::string &path, std::string_view content);
  // Makes the names in a folder durable (after a rename, a create or a remove).
  virtual int sync_folder(const std::string &path);

  // Test seam of the real copy: asked before every write with the offset; an errno fails it.
  std::function<int(std::uint64_t offset)> write_fault;
};

// The real operations.
FileOps &real_file_ops();

} // namespace pelmo
