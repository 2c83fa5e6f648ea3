#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/mapped_file.h"

namespace pelmo {

// Free and total bytes of the file system holding a folder.
struct FolderSpace {
  std::uint64_t available = 0;
  std::uint64_t total = 0;
};
// The space of the file system holding a folder (the system's temporary folder when empty);
// the largest values when they cannot be told.
using FreeSpaceQuery = std::function<FolderSpace(const std::string &folder)>;
FolderSpace folder_free_space(const std::string &folder);

// Bytes a large file leaves free on its disk for everything else: 1 GiB, or 5 % of a file
// system smaller than 20 GiB, so that a small disk still takes a job that fits.
inline constexpr std::uint64_t kFreeSpaceReserveCapBytes = 1ULL << 30;
std::uint64_t free_space_reserve(std::uint64_t total_bytes);
// Whether `bytes` fit in the folder's free space and leave the reserve free.
bool fits_with_reserve(std::uint64_t bytes, const FolderSpace &space);

// The rows cannot be held: the spill file would not leave the margin free on its disk.
class RowStoreSpaceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Rows of one image kept after a single forward-only decode: in memory up to a byte limit,
// above it in a memory-mapped temporary file. Space is taken as rows arrive, so a file that
// declares a huge size but holds little data costs little.
class RowStore {
public:
  // One RGBA8 buffer at the pixel cap of the full decode.
  static constexpr std::uint64_t kDefaultMemoryLimitBytes = 268435456ULL * 4;
  // Throws RowStoreSpaceError when a spill file would fill its disk, std::runtime_error when
  // the bytes cannot be held or the spill file not made.
  RowStore(std::uint64_t row_bytes, std::uint32_t rows,
           std::uint64_t memory_limit_bytes = kDefaultMemoryLimitBytes,
           const std::string &spill_directory = {},
           const FreeSpaceQuery &free_space = folder_free_space);

  bool spilled() const noexcept { return mapped_ != nullptr; }
  std::uint64_t row_bytes() const noexcept { return row_bytes_; }
  std::uint32_t rows() const noexcept { return rows_; }
  // Makes rows 0 .. first+count-1 writable. Throws std::runtime_error or std::bad_alloc.
  void prepare(std::uint32_t first, std::uint32_t count);
  // Rows first .. first+count-1 as one contiguous block; the rows must have been prepared.
  std::span<std::uint8_t> block(std::uint32_t first, std::uint32_t count) noexcept;

private:
  std::uint64_t row_bytes_;
  std::uint32_t rows_;
  std::vector<std::uint8_t> memory_;
  std::unique_ptr<MappedTempFile> mapped_;
  std::uint64_t reserved_bytes_ = 0;
};

} // namespace pelmo
