#pragma once

// A small, strict reader of ZIP archives: the whole file in memory, every field checked against
// the file size and fixed caps before use, stored and deflated entries only, CRC-32 checked.
// Stateless; failures are false plus one of the fixed texts that classify_zip_error knows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/durable_file.h"

namespace pelmo {

struct ZipEntry {
  std::string name;            // safe relative path, segments joined with '/'
  std::string stored_name;     // the name as the archive holds it, decoded
  std::uint32_t unix_mode = 0; // file type and permissions of an entry made on Unix, else 0
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_header_offset = 0;
};

struct ZipArchive {
  std::vector<std::uint8_t> bytes;
  std::vector<ZipEntry> entries;
  std::vector<std::string> unsafe_names; // entries passed over: no safe relative path
};

enum class ZipProbeOutcome : std::int32_t { ok = 0, incomplete = 1, invalid = 2 };

struct ZipProbeResult {
  ZipProbeOutcome status = ZipProbeOutcome::invalid;
  std::string message;
};

inline constexpr std::uint64_t kZipMaxArchiveBytes = 536870912;
inline constexpr std::uint32_t kZipMaxEntries = 10000;
inline constexpr std::uint64_t kZipMaxCompressedEntryBytes = 268435456;
inline constexpr std::uint64_t kZipMaxUncompressedEntryBytes = 536870912;
inline constexpr std::uint64_t kZipMaxTotalUncompressedBytes = 1073741824;

bool has_zip_extension(std::string_view path);

bool read_zip_file_bytes(const std::string &path, std::vector<std::uint8_t> &bytes,
                         std::string &error);
bool parse_zip_central_directory(ZipArchive &archive, std::string &error);
// Names with bit 11 are UTF-8; others are code page 437. Flagged names that are not valid
// UTF-8 come back unchanged and are refused by sanitize_zip_entry_path.
std::string decode_zip_entry_name(const std::uint8_t *bytes, std::size_t length, bool utf8_flag);
bool sanitize_zip_entry_path(const std::string &name, std::string &safe_relative_path);
bool resolve_zip_entry_data(const ZipArchive &archive, const ZipEntry &entry,
                            std::uint64_t &data_offset, std::uint64_t &compressed_size,
                            std::string &error);
bool inflate_zip_entry(const std::uint8_t *compressed, std::uint64_t compressed_size,
                       std::uint64_t expected_size, std::vector<std::uint8_t> &output,
                       std::string &error);

bool read_zip_archive(const std::string &path, ZipArchive &archive, std::string &error);
ZipProbeResult probe_zip_archive(const std::string &path);
bool extract_zip_entry(const ZipArchive &archive, const ZipEntry &entry,
                       const std::string &destination_folder, std::string &written_path,
                       std::string &error, const AtomicWriteOptions &options = {});
// 1 (incomplete: the archive may still be being written) or 2 (invalid).
int classify_zip_error(std::string_view error);

} // namespace pelmo
