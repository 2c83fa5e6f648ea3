/*
 * Creates and removes uniquely named scratch folders, and writes or reads whole files in them.
 */
#include "support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/file_system.h"

namespace pelmo::test {
namespace fs = std::filesystem;

namespace {
std::atomic<unsigned> g_counter{0};

// An unset or empty PELMO_TEST_TMP falls back to the system temporary folder, and the root is
// created if missing.
fs::path temp_root() {
  const auto configured = platform::environment_value("PELMO_TEST_TMP");
  fs::path root =
      configured && !configured->empty() ? fs::path(*configured) : fs::temp_directory_path();
  fs::create_directories(root);
  return root;
}
} // namespace

// Names join the process id, a steady-clock stamp and a process-wide counter. create_directory
// returns false when the name already exists, so each retry draws the next counter value; after
// 100 failures the constructor throws.
TempFolder::TempFolder() {
  const fs::path root = temp_root();
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        root / ("t" + std::to_string(platform::current_process_id()) + "_" + std::to_string(stamp) +
                "_" + std::to_string(g_counter.fetch_add(1)));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("TempFolder: cannot create a temporary folder in " + root.string());
}

// The error_code overload keeps removal failures from throwing out of the destructor.
TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempFolder::file(std::string_view name) const { return (path_ / name).string(); }

std::string TempFolder::write_file(std::string_view name, std::string_view content) const {
  const fs::path target = path_ / name;
  // Creates any subfolders named in `name`; for example, "a/b.txt" makes "a" first.
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error("TempFolder: cannot write " + target.string());
  }
  return target.string();
}

std::string read_whole_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

} // namespace pelmo::test
