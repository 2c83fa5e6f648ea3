#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/mapped_file.h"

namespace pelmo {

// Rows of one image kept after a single forward-only decode: in memory up to a byte limit,
// above it in a memory-mapped temporary file. Space is taken as rows arrive, so a file that
// declares a huge size but holds little data costs little.
class RowStore {
public:
  // One RGBA8 buffer at the pixel cap of the full decode.
  static constexpr std::uint64_t kDefaultMemoryLimitBytes = 268435456ULL * 4;

  // Throws std::runtime_error when the bytes cannot be held or the spill file not made.
  RowStore(std::uint64_t row_bytes, std::uint32_t rows,
           std::uint64_t memory_limit_bytes = kDefaultMemoryLimitBytes,
           const std::string &spill_directory = {});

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
