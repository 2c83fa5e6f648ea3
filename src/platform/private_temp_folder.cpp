#include "platform/private_temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pelmo::platform {

std::string make_private_temp_folder(const std::string &prefix, std::string *error) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    base = "/tmp";
  }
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
