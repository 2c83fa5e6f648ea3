/*
 * Implements the real file operations over std::filesystem and the platform layer, turning each
 * outcome into an errno-style code with 0 for success; real_file_ops hands out the single shared
 * instance.
 */
#include "update/file_ops.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace pelmo {

int FileOps::query(const std::string &path, PathKind &kind) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A not-found error is not a failure here: the path is reported as missing and 0 is returned.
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
  return platform::copy_file_durably(source, target, overwrite, mode, write_fault);
}

int FileOps::rename(const std::string &source, const std::string &target) {
  return platform::rename_file(source, target);
}

int FileOps::remove(const std::string &path) {
  std::error_code ec;
  // Removing a path that does not exist sets no error, so it returns 0.
  fs::remove(path, ec);
  return ec ? ec.value() : 0;
}

int FileOps::remove_tree(const std::string &path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec ? ec.value() : 0;
}

int FileOps::write_new(const std::string &path, std::string_view content) {
  int error = 0;
  platform::FileHandle file = platform::create_new_file(path, error);
  if (!file.valid()) {
    return error;
  }
  std::size_t done = 0;
  // write_some may write less than asked, so the loop resumes from done until all of content is
  // written.
  while (done < content.size()) {
    const long long wrote =
        platform::write_some(file.get(), content.data() + done, content.size() - done, error);
    if (wrote < 0) {
      return error;
    }
    if (wrote == 0) {
      return EIO; // not seen on a regular file, but it must not loop for ever
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The data is synced before closing so it is on disk when 0 comes back; the close result is
  // returned last.
  if (const int code = platform::sync_file(file.get()); code != 0) {
    return code;
  }
  return file.close();
}

int FileOps::sync_folder(const std::string &path) { return platform::sync_directory(path); }

FileOps &real_file_ops() {
  static FileOps ops;
  return ops;
}

} // namespace pelmo
