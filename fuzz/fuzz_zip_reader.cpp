// libFuzzer target for the ZIP reader: the central directory, every local header and the
// decoding of each entry, all in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  pelmo::ZipArchive archive;
  archive.bytes.assign(data, data + size);
  std::string error;
  if (!pelmo::parse_zip_central_directory(archive, error)) {
    return 0;
  }
  for (const pelmo::ZipEntry &entry : archive.entries) {
    std::uint64_t offset = 0;
    std::uint64_t compressed = 0;
    if (!pelmo::resolve_zip_entry_data(archive, entry, offset, compressed, error)) {
      continue;
    }
    if (entry.method == 8) {
      std::vector<std::uint8_t> out;
      pelmo::inflate_zip_entry(archive.bytes.data() + offset, compressed, entry.uncompressed_size,
                               out, error);
    }
  }
  return 0;
}
