// The RXF measurement reader with the derivation of correction tables, and the colour-config and
// linearization package importers, on one file image per input.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "color/color_config_package.h"
#include "color/rxf_linearization.h"
#include "foundation/logger.h"

namespace {

// Created on the first call under the system temp folder, with a steady-clock count in its name,
// and reused by every later input of the process.
const std::filesystem::path &work_folder() {
  static const std::filesystem::path folder = [] {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto dir =
        std::filesystem::temp_directory_path() / ("pelmo_fuzz_color_" + std::to_string(stamp));
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return folder;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  pelmo::Logger::instance().set_sink([](pelmo::LogLevel, const std::string &) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string path = (work_folder() / "input").string();
  {
    // The inner scope closes the stream, so the bytes are on disk before the readers below open
    // the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  pelmo::RipSettings rip;
  // Only channel 2 gets a 256-entry table, with every value 100, so the readers meet settings that
  // have one curve already set and three channels at their defaults.
  rip.channels[2].lut.assign(256, 100.0F);

  pelmo::RxfLinearizationResult tables;
  // Every result and error below is dropped: each reader only has to take the same bytes without a
  // crash.
  pelmo::derive_rxf_linearization(
      tables, path, {rip.channels[0], rip.channels[1], rip.channels[2], rip.channels[3]});

  const std::filesystem::path profiles = work_folder() / "imported";
  pelmo::RipSettings rip_out;
  pelmo::JobSettings job_out;
  pelmo::ColorConfigImportReport report;
  std::string error;
  pelmo::ColorConfigPackage::import_color_config(path, rip, pelmo::JobSettings{}, profiles.string(),
                                                 rip_out, job_out, &report, &error);
  pelmo::ColorConfigPackage::import_linearization(path, rip, rip_out, &error);
  // Every input with valid profiles would leave a folder of its own.
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the harness.
  std::filesystem::remove_all(profiles, ec);
  return 0;
}
