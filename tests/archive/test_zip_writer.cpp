/*
 * Builds ZIP archives in memory for tests. Each entry's local header and data are appended to one
 * buffer and its central-directory record to another. The two buffers are then joined and closed
 * with an end record. Every header field can be given a wrong value on purpose through the entry's
 * and layout's optional overrides. raw_deflate compresses method-8 data, and put16 and put32 write
 * every integer little-endian.
 */
#include "test_zip_writer.h"

#include <stdexcept>

#include <zlib.h>

namespace pelmo::test {

namespace {

// Writes the low 16 bits low byte first; any higher bits of v are dropped.
void put16(std::string &out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Little-endian: 0x04034B50 comes out as the bytes 50 4B 03 04.
void put32(std::string &out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::uint32_t crc_of(const std::string &data) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

} // namespace

std::string raw_deflate(const std::string &data) {
  z_stream zs{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, which is how ZIP method 8
  // stores data.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Sized to deflateBound plus slack so a single Z_FINISH call can finish the whole stream; if it
  // cannot, rc is not Z_STREAM_END and the function throws.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // total_out is read before deflateEnd releases the stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  return out;
}

std::string build_test_zip(const std::vector<TestZipEntry> &entries, const TestZipLayout &layout) {
  std::string body;
  std::string central;
  for (const TestZipEntry &e : entries) {
    const std::string stored = e.compressed_override
                                   ? *e.compressed_override
                                   : (e.method == 8 ? raw_deflate(e.data) : e.data);
    const std::uint32_t crc = crc_of(e.data);
    const auto csize = static_cast<std::uint32_t>(stored.size());
    const auto usize = static_cast<std::uint32_t>(e.data.size());
    // Taken before this entry's local header is appended, so it is that header's own offset.
    const auto offset = static_cast<std::uint32_t>(body.size());
    const std::string local_name = e.local_name.value_or(e.name);

    put32(body, 0x04034B50);
    put16(body, 20);
    put16(body, e.flags);
    put16(body, e.local_method.value_or(e.method));
    put16(body, 0);
    put16(body, 0);
    // The local fields take the central overrides unless local ones are set. A wrong central CRC
    // or size therefore still matches the local header, and only a later check, such as
    // extraction, sees it.
    put32(body, e.local_sizes_zero ? 0 : e.local_crc.value_or(e.central_crc.value_or(crc)));
    put32(body, e.local_sizes_zero ? 0 : e.central_compressed_size.value_or(csize));
    put32(body, e.local_sizes_zero ? 0 : e.central_uncompressed_size.value_or(usize));
    put16(body, static_cast<std::uint32_t>(local_name.size()));
    put16(body, 0);
    body += local_name;
    body += stored;

    put32(central, 0x02014B50);
    // 0x0314 marks the entry as made on Unix (high byte 3) with version 2.0, so readers take the
    // mode from the external attributes.
    put16(central, e.unix_mode != 0 ? 0x0314 : 20);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.central_crc.value_or(crc));
    put32(central, e.central_compressed_size.value_or(csize));
    put32(central, e.central_uncompressed_size.value_or(usize));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The Unix st_mode goes in the high 16 bits of the external attributes.
    put32(central, e.unix_mode << 16);
    put32(central, offset);
    central += e.name;
  }
  // The directory starts right after the last entry's data.
  const auto cd_offset = static_cast<std::uint32_t>(body.size());
  const auto cd_size = static_cast<std::uint32_t>(central.size());
  const auto count = static_cast<std::uint16_t>(entries.size());
  // With no entries and an empty comment, the result is only the 22-byte end record.
  std::string out = body + central;
  put32(out, 0x06054B50);
  put16(out, layout.disk_number.value_or(0));
  put16(out, layout.central_disk.value_or(0));
  put16(out, layout.disk_entries.value_or(count));
  put16(out, layout.total_entries.value_or(count));
  put32(out, layout.central_size.value_or(cd_size));
  put32(out, layout.central_offset.value_or(cd_offset));
  put16(out, static_cast<std::uint32_t>(layout.comment.size()));
  out += layout.comment;
  // Appended after the comment, so these bytes are not counted in the comment length.
  out += layout.trailing;
  return out;
}

} // namespace pelmo::test
