#include "platform/private_temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pelmo::platform {

std::string make_private_temp_folder(const std::string &prefix, std::string *error) {
  // $TMPDIR as set, like mktemp: a TMPDIR that names no folder fails rather than falling back.
  const char *tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    if (error != nullptr) {
      *error = std::string("mkdtemp failed: ") + std::strerror(errno);
    }
    return {};
  }
  return std::string(buffer.data());
}

} // namespace pelmo::platform
