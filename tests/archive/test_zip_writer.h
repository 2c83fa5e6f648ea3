#pragma once

// Test-only ZIP writer (zlib deflate + crc32), able to write malformed archives on purpose.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::test {

struct TestZipEntry {
  TestZipEntry(std::string entry_name, std::string entry_data, std::uint16_t entry_method = 8,
               std::uint16_t entry_flags = 0)
      : name(std::move(entry_name)), data(std::move(entry_data)), method(entry_method),
        flags(entry_flags) {}

  std::string name;
  std::string data;
  std::uint16_t method = 8; // 0 stored, 8 deflate; anything else is written as stored bytes
  std::uint16_t flags = 0;
  std::uint32_t unix_mode = 0; // when set, the entry is written as made on Unix with this st_mode
  // Deliberate faults: values written in place of the true ones.
  std::optional<std::uint32_t> central_crc;
  std::optional<std::uint32_t> central_compressed_size;
  std::optional<std::uint32_t> central_uncompressed_size;
  std::optional<std::string> local_name;
  std::optional<std::uint16_t> local_method;
  std::optional<std::uint32_t> local_crc;
  bool local_sizes_zero = false;                  // CRC and sizes left to a data descriptor
  std::optional<std::string> compressed_override; // the data bytes as stored in the archive
};

struct TestZipLayout {
  std::optional<std::uint16_t> disk_number;
  std::optional<std::uint16_t> central_disk;
  std::optional<std::uint16_t> disk_entries;
  std::optional<std::uint16_t> total_entries;
  std::optional<std::uint32_t> central_size;
  std::optional<std::uint32_t> central_offset;
  std::string comment;
  std::string trailing; // bytes after the end record that its comment length does not cover
};

// A copy of `value` changed by `change`, for one-line fault cases.
template <typename T, typename F> T with(T value, F change) {
  change(value);
  return value;
}

std::string build_test_zip(const std::vector<TestZipEntry> &entries,
                           const TestZipLayout &layout = {});
std::string raw_deflate(const std::string &data);

} // namespace pelmo::test
