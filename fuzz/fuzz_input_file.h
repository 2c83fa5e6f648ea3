/*
 * Gives each harness process one input file, which is rewritten for every input. The first
 * input_path call names a folder after the process id and a steady-clock count, creates it,
 * registers its removal with atexit and fixes the path; every later call returns that same path.
 * write_input truncates and rewrites the file each time, and remove_input_folder does nothing
 * while no folder has been named.
 */
#pragma once

// The one file a harness writes each input to, in a folder of its own that is removed when
// the harness exits.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace pelmo::fuzz {

inline std::filesystem::path &input_folder() {
  static std::filesystem::path folder;
  return folder;
}

inline void remove_input_folder() {
  std::error_code ec;
  if (!input_folder().empty()) {
    std::filesystem::remove_all(input_folder(), ec);
  }
}

// The extension passed on the first call is the only one ever used, because the path is built
// once.
inline std::string input_path(const char *extension) {
  static const std::string path = [extension] {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    input_folder() = std::filesystem::temp_directory_path() /
                     ("pelmo_fuzz_" + std::to_string(::getpid()) + "_" + std::to_string(stamp));
    std::filesystem::create_directories(input_folder());
    std::atexit(remove_input_folder);
    return (input_folder() / (std::string("input") + extension)).string();
  }();
  return path;
}

inline std::string write_input(const char *extension, const std::uint8_t *data, std::size_t size) {
  const std::string path = input_path(extension);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  return path;
}

} // namespace pelmo::fuzz
