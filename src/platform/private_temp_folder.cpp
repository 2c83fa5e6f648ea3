#include "platform/private_temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/file_system.h"

namespace pelmo::platform {

std::string make_private_temp_folder(const std::string &prefix, std::string *error) {
  // Like mktemp, a TMPDIR that names no folder fails rather than falling back.
  const std::filesystem::path base = temporary_folder();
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
