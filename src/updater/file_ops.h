#pragma once

// The file operations the install step makes on the installation folder, behind one seam so a
// test can make a single copy, rename or status query fail (tests run as root, so permissions
// cannot). Every call returns an errno value, 0 on success.

#include <string>

namespace pelmo {

enum class PathKind { missing, file, directory, other };

class FileOps {
public:
  virtual ~FileOps() = default;
  // What is at `path` (without following a last symbolic link).
  virtual int query(const std::string &path, PathKind &kind);
  // Copies a regular file to `target`, which must not exist unless `overwrite`; gives it `mode`.
  virtual int copy(const std::string &source, const std::string &target, bool overwrite,
                   unsigned mode);
  // rename(2), replacing `target` atomically.
  virtual int rename(const std::string &source, const std::string &target);
  virtual int remove(const std::string &path);
};

// The real operations.
FileOps &real_file_ops();

} // namespace pelmo
