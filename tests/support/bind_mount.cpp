/*
 * Bind-mounts a folder at a path, made first, while the object lives. A failed mount keeps its
 * strerror text in error_, and the destructor unmounts only when that text is empty.
 */
#include "support/bind_mount.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/mount.h>

namespace pelmo::test {

BindMount::BindMount(const std::string &folder, const std::string &at) : at_(at) {
  std::error_code ec;
  std::filesystem::create_directories(at, ec);
  if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    error_ = std::strerror(errno);
  }
}

BindMount::~BindMount() {
  if (error_.empty()) {
    ::umount2(at_.c_str(), MNT_DETACH);
  }
}

} // namespace pelmo::test
