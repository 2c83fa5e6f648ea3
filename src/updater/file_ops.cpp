/*
 * Implements the FileOps seam with the error_code overloads of std::filesystem, turning each
 * failure into its errno value, and hands rename to the platform layer. real_file_ops hands out
 * one function-local static instance, so every caller of the real operations shares it.
 */
#include "updater/file_ops.h"

#include <filesystem>
#include <system_error>

#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace pelmo {

int FileOps::query(const std::string &path, PathKind &kind) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A path that does not exist is not an error here: it falls through as not_found and reports
  // missing with 0. Any other failure reports missing together with its code.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    kind = PathKind::missing;
    return ec.value();
  }
  switch (status.type()) {
  case fs::file_type::not_found:
    kind = PathKind::missing;
    break;
  case fs::file_type::regular:
    kind = PathKind::file;
    break;
  case fs::file_type::directory:
    kind = PathKind::directory;
    break;
  default:
    kind = PathKind::other;
    break;
  }
  return 0;
}

int FileOps::copy(const std::string &source, const std::string &target, bool overwrite,
                  unsigned mode) {
  std::error_code ec;
  fs::copy_file(source, target,
                overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
  if (ec) {
    // A failure carrying value 0 is still reported as nonzero, as EIO.
    return ec.value() != 0 ? ec.value() : EIO;
  }
  fs::permissions(target, static_cast<fs::perms>(mode), ec);
  return ec ? ec.value() : 0;
}

int FileOps::rename(const std::string &source, const std::string &target) {
  return platform::rename_file(source, target);
}

int FileOps::remove(const std::string &path) {
  std::error_code ec;
  // Removing a path that is already gone sets no error, so it returns 0.
  fs::remove(path, ec);
  return ec ? ec.value() : 0;
}

FileOps &real_file_ops() {
  static FileOps ops;
  return ops;
}

} // namespace pelmo
