#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelmo::test {

// A fresh folder under $PELMO_TEST_TMP (else the system temporary folder), removed with
// everything in it when the object goes out of scope.
class TempFolder {
public:
  TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  ~TempFolder();

  const std::filesystem::path &path() const { return path_; }
  // Path of a name inside the folder, as text.
  std::string file(std::string_view name) const;
  // Writes `content` to a file inside the folder (folders on the way are created).
  std::string write_file(std::string_view name, std::string_view content) const;

private:
  std::filesystem::path path_;
};

// Whole content of a file; empty when it cannot be read.
std::string read_whole_file(const std::filesystem::path &path);

} // namespace pelmo::test
