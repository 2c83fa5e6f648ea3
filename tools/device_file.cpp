/*
 * Parses device files as a 48-byte header of twelve little-endian 32-bit words, followed by height
 * row cycles that each hold one stride of packed 2-bit drop levels for every slot in turn.
 * read_header does all the checks and leaves the stream just past the header. read_device_file
 * then streams the cycles and tallies levels per slot into DeviceSlotStats, while
 * device_row_levels seeks straight to one slot's row. Each inconsistency is reported as a
 * std::runtime_error that carries the path.
 */
#include "tools/device_file.h"

#include <fstream>
#include <stdexcept>

namespace pelmo::tools {

namespace {

constexpr std::uint32_t kMagic = 0x5555;
constexpr std::size_t kHeaderBytes = 48;

// Little-endian: the bytes 01 02 00 00 give 513.
std::uint32_t get_u32(const unsigned char *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Measures the file by seeking to its end, then rewinds and reads the header; on success the
// stream sits at byte 48, where the first row cycle begins.
DeviceFileInfo read_header(std::ifstream &in, const std::string &path) {
  if (!in) {
    throw std::runtime_error("device file: cannot open " + path);
  }
  in.seekg(0, std::ios::end);
  DeviceFileInfo info;
  info.file_size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  unsigned char bytes[kHeaderBytes];
  if (info.file_size < kHeaderBytes || !in.read(reinterpret_cast<char *>(bytes), kHeaderBytes)) {
    throw std::runtime_error("device file: shorter than its header: " + path);
  }
  // Header words 6 and 9 to 11 are kept only in the header array.
  for (std::size_t i = 0; i < info.header.size(); ++i) {
    info.header[i] = get_u32(bytes + 4 * i);
  }
  if (info.header[0] != kMagic) {
    throw std::runtime_error("device file: bad magic in " + path);
  }
  info.x_dpi = info.header[1];
  info.y_dpi = info.header[2];
  info.stride = info.header[3];
  info.height = info.header[4];
  info.width = info.header[5];
  info.slots = info.header[7];
  info.bits_per_dot = info.header[8];
  if (info.bits_per_dot != 2) {
    throw std::runtime_error("device file: not 2 bits per dot: " + path);
  }
  // At 2 bits a dot, a byte holds four dots, so a stride shorter than width/4 bytes could not hold
  // a row; a longer stride leaves padding that is never read.
  if (info.width == 0 || info.height == 0 || info.slots == 0 ||
      std::uint64_t{info.stride} * 4 < info.width) {
    throw std::runtime_error("device file: inconsistent header in " + path);
  }
  // Example: 10 rows, 6 slots and stride 25 give 48 + 1500 = 1548 bytes; any other file size is
  // rejected.
  const std::uint64_t expected =
      kHeaderBytes + std::uint64_t{info.height} * info.slots * info.stride;
  if (info.file_size != expected) {
    throw std::runtime_error("device file: " + std::to_string(info.file_size) +
                             " bytes where the header needs " + std::to_string(expected) + ": " +
                             path);
  }
  return info;
}

// Dots are packed from the high bits down: for the byte 0xE4, dots 0..3 read 3, 2, 1, 0.
std::uint8_t level_at(const unsigned char *row, std::uint32_t x) {
  return static_cast<std::uint8_t>((row[x / 4] >> (6 - 2 * (x % 4))) & 3u);
}

} // namespace

double DeviceSlotStats::dot_share() const {
  const std::uint64_t total = level_counts[0] + level_counts[1] + level_counts[2] + level_counts[3];
  return total == 0 ? 0.0
                    : static_cast<double>(total - level_counts[0]) / static_cast<double>(total);
}

// Weights each level by its drop size over the full size 3: counts {2,1,1,0} give (1 + 2) / 12 =
// 0.25, while dot_share gives 2/4 = 0.5.
double DeviceSlotStats::ink_coverage() const {
  const std::uint64_t total = level_counts[0] + level_counts[1] + level_counts[2] + level_counts[3];
  if (total == 0) {
    return 0.0;
  }
  const double ink = static_cast<double>(level_counts[1]) +
                     2.0 * static_cast<double>(level_counts[2]) +
                     3.0 * static_cast<double>(level_counts[3]);
  return ink / (3.0 * static_cast<double>(total));
}

DeviceFileInfo read_device_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  DeviceFileInfo info = read_header(in, path);
  info.slot_stats.assign(info.slots, DeviceSlotStats{});
  // One buffer holds a whole row cycle, every slot's stride for the same y, because the file
  // stores them one after another.
  std::vector<unsigned char> cycle(std::uint64_t{info.slots} * info.stride);
  for (std::uint32_t y = 0; y < info.height; ++y) {
    if (!in.read(reinterpret_cast<char *>(cycle.data()),
                 static_cast<std::streamsize>(cycle.size()))) {
      throw std::runtime_error("device file: cannot read row " + std::to_string(y) + " of " + path);
    }
    for (std::uint32_t s = 0; s < info.slots; ++s) {
      const unsigned char *row = cycle.data() + std::uint64_t{s} * info.stride;
      auto &counts = info.slot_stats[s].level_counts;
      // Only the first width dots are counted; stride padding is ignored.
      for (std::uint32_t x = 0; x < info.width; ++x) {
        ++counts[level_at(row, x)];
      }
    }
  }
  return info;
}

std::vector<std::uint8_t> device_row_levels(const std::string &path, std::uint32_t row,
                                            std::uint32_t slot) {
  std::ifstream in(path, std::ios::binary);
  const DeviceFileInfo info = read_header(in, path);
  if (row >= info.height || slot >= info.slots) {
    throw std::runtime_error("device file: row or slot out of range");
  }
  std::vector<unsigned char> bytes(info.stride);
  // Row cycles follow one another, so slot s of row r starts (r * slots + s) strides past the
  // header.
  in.seekg(static_cast<std::streamoff>(kHeaderBytes +
                                       (std::uint64_t{row} * info.slots + slot) * info.stride));
  if (!in.read(reinterpret_cast<char *>(bytes.data()), info.stride)) {
    throw std::runtime_error("device file: cannot read row of " + path);
  }
  std::vector<std::uint8_t> levels(info.width);
  for (std::uint32_t x = 0; x < info.width; ++x) {
    levels[x] = level_at(bytes.data(), x);
  }
  return levels;
}

} // namespace pelmo::tools
