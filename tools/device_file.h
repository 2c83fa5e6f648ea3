#pragma once

// A reader of the device files the RIP writes, for the demo and the end-to-end tests: the
// header words, the size check and the drop levels of every channel slot.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmo::tools {

struct DeviceSlotStats {
  std::array<std::uint64_t, 4> level_counts{}; // dots per drop level 0..3
  // Share of dots with a drop, and the ink put down relative to every dot at the largest drop.
  double dot_share() const;
  double ink_coverage() const;
};

struct DeviceFileInfo {
  std::array<std::uint32_t, 12> header{};
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
  std::uint32_t stride = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t slots = 0;
  std::uint32_t bits_per_dot = 0;
  std::uint64_t file_size = 0;
  std::vector<DeviceSlotStats> slot_stats;
};

// Reads and checks a whole device file; throws std::runtime_error naming what is wrong (magic,
// size, bits per dot).
DeviceFileInfo read_device_file(const std::string &path);

// Drop levels of one slot's row (0 is the first row in the file, the bottom of the sheet).
std::vector<std::uint8_t> device_row_levels(const std::string &path, std::uint32_t row,
                                            std::uint32_t slot);

} // namespace pelmo::tools
