/*
 * Reads a ZIP archive fully into memory, finds the end-of-central-directory record by scanning
 * back from the end of the file, and walks the central directory into ZipEntry records whose names
 * are decoded and reduced to relative paths. Each entry's local header is then checked against its
 * central record before its data is located, inflated and CRC-checked on extraction.
 * read_zip_archive runs the read, the parse and the resolve in that order. extract_zip_entry
 * expects a parsed archive and resolves the entry again itself. Errors are fixed texts that
 * classify_zip_error sorts by exact match, so rewording a message changes how it is classified.
 */
#include "archive/zip_reader.h"

#include <array>
#include <filesystem>
#include <fstream>

#include "foundation/durable_file.h"
#include "foundation/text.h"
#include "platform/zlib_codec.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEocdSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
// Fixed byte sizes of the EOCD record, the central header and the local header; the field offsets
// used below are relative to the start of each.
constexpr std::uint64_t kEocdSize = 22;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
// A comment of up to 65535 bytes may follow the EOCD record, so the record starts at most 65535 +
// 22 = 65557 bytes before the end.
constexpr std::uint64_t kMaxCommentSearch = 65535 + kEocdSize;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;

// Unicode code points of code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Little-endian read with no bounds check. Every caller in this file first makes sure at + 1 (for
// u32, at + 3) lies inside b.
std::uint16_t u16(const std::vector<std::uint8_t> &b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(const std::vector<std::uint8_t> &b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Encodes one UTF-16 code unit as UTF-8. Example: 0xE9 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29
// = 0xA9. Values from 0x800 upward take three bytes, which covers the whole char16_t range.
void append_utf8(std::string &out, char16_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns false so that callers can write return fail(...) in one step.
bool fail(std::string &error, const char *text) {
  error = text;
  return false;
}

// The name of an entry as the reader keeps it: decoded and made safe, or empty when unsafe.
bool decoded_safe_name(const std::vector<std::uint8_t> &bytes, std::uint64_t at,
                       std::uint16_t length, std::uint16_t flags, std::string &out) {
  // Passing nullptr for a zero length avoids forming a pointer past the data. The decoder then
  // returns empty, which sanitize_zip_entry_path refuses, so an empty local name never matches.
  const std::string name = decode_zip_entry_name(length > 0 ? bytes.data() + at : nullptr, length,
                                                 (flags & kUtf8Flag) != 0);
  return sanitize_zip_entry_path(name, out);
}

} // namespace

// Only the text after the last dot counts, compared case-insensitively: "a.ZIP" passes, "a." and
// "dir.zip/file" do not.
bool has_zip_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= path.size()) {
    return false;
  }
  return ascii_lower(std::string(path.substr(dot + 1))) == "zip";
}

bool read_zip_file_bytes(const std::string &path, std::vector<std::uint8_t> &bytes,
                         std::string &error) {
  bytes.clear();
  std::error_code ec;
  // A directory gets the same text as an unopenable file, so classify_zip_error reports both as
  // incomplete.
  if (fs::is_directory(fs::path(path), ec)) {
    return fail(error, "cannot open ZIP");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return fail(error, "cannot open ZIP");
  }
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) {
    return fail(error, "cannot determine ZIP size");
  }
  const auto size = static_cast<std::uint64_t>(end);
  // The cap is checked before the buffer is allocated, so an oversized file never costs memory.
  if (size > kZipMaxArchiveBytes) {
    return fail(error, "ZIP exceeds size cap");
  }
  bytes.assign(static_cast<std::size_t>(size), 0);
  in.seekg(0, std::ios::beg);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that shrank while being read leaves zeros behind; later checks see them.
  if (!in && !in.eof()) {
    return fail(error, "cannot read ZIP bytes");
  }
  return true;
}

// With the UTF-8 flag the bytes are copied unchecked. Otherwise ASCII bytes are kept and each high
// byte becomes two or three UTF-8 bytes through the table, so reserving length gives the minimum
// size.
std::string decode_zip_entry_name(const std::uint8_t *bytes, std::size_t length, bool utf8_flag) {
  if (length == 0 || bytes == nullptr) {
    return {};
  }
  if (utf8_flag) {
    return std::string(reinterpret_cast<const char *>(bytes), length);
  }
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = bytes[i];
    append_utf8(out, b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80]);
  }
  return out;
}

// Example: "\\a\\./b//c" becomes "/a/./b//c", loses its leading '/', and yields the segments a, .,
// b, "", c, joined as "a/b/c". "C:x", "../x" and even "a/.." are refused outright rather than
// resolved.
bool sanitize_zip_entry_path(const std::string &name, std::string &safe_relative_path) {
  safe_relative_path.clear();
  // A flagged name that is not UTF-8 cannot become a path; NUL would cut one short.
  if (name.empty() || !is_valid_utf8(name) || name.find('\0') != std::string::npos) {
    return false;
  }
  std::string s = name;
  for (char &c : s) {
    if (c == '\\') {
      c = '/';
    }
  }
  const std::size_t first = s.find_first_not_of('/');
  if (first == std::string::npos) {
    return false;
  }
  s.erase(0, first);
  // s is not empty here, because first pointed at a character other than '/'.
  const auto letter = static_cast<unsigned char>(s[0]);
  if (s.size() >= 2 && s[1] == ':' &&
      ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) {
    return false;
  }
  std::string result;
  std::size_t pos = 0;
  // Using <= lets the loop handle the last segment; after it pos becomes size + 1 and the loop
  // ends. A trailing '/' yields an empty segment, which is skipped.
  while (pos <= s.size()) {
    std::size_t next = s.find('/', pos);
    if (next == std::string::npos) {
      next = s.size();
    }
    const std::string segment = s.substr(pos, next - pos);
    pos = next + 1;
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      return false;
    }
    if (!result.empty()) {
      result.push_back('/');
    }
    result += segment;
  }
  // Names made only of "." segments, such as "./.", end up empty and are refused.
  if (result.empty()) {
    return false;
  }
  safe_relative_path = std::move(result);
  return true;
}

bool parse_zip_central_directory(ZipArchive &archive, std::string &error) {
  archive.entries.clear();
  archive.unsafe_names.clear();
  const std::vector<std::uint8_t> &b = archive.bytes;
  const std::uint64_t n = b.size();
  if (n < kEocdSize) {
    return fail(error, "ZIP too small");
  }
  // Lower end of the backward scan. With n = 100 it is 0, so p runs from 78 down to 0.
  const std::uint64_t lowest = n > kMaxCommentSearch ? n - kMaxCommentSearch : 0;
  std::uint64_t eocd = 0;
  bool found = false;
  // Breaking at lowest, rather than testing p >= lowest, keeps the unsigned counter from wrapping
  // below 0.
  for (std::uint64_t p = n - kEocdSize;; --p) {
    // The comment length must reach exactly to the end of the file, so signature bytes inside a
    // comment or inside trailing data are rejected. The highest matching position wins.
    if (u32(b, p) == kEocdSignature && p + kEocdSize + u16(b, p + 20) == n) {
      eocd = p;
      found = true;
      break;
    }
    if (p == lowest) {
      break;
    }
  }
  if (!found) {
    return fail(error, "EOCD not found");
  }
  if (u16(b, eocd + 4) != 0 || u16(b, eocd + 6) != 0) {
    return fail(error, "multi-disk ZIP is not supported");
  }
  const std::uint16_t disk_entries = u16(b, eocd + 8);
  const std::uint16_t total_entries = u16(b, eocd + 10);
  const std::uint32_t cd_size = u32(b, eocd + 12);
  const std::uint32_t cd_offset = u32(b, eocd + 16);
  // All-ones values in any of these four fields are refused as ZIP64.
  if (disk_entries == 0xFFFF || total_entries == 0xFFFF || cd_size == 0xFFFFFFFFU ||
      cd_offset == 0xFFFFFFFFU) {
    return fail(error, "ZIP64 is not supported");
  }
  if (total_entries > kZipMaxEntries) {
    return fail(error, "ZIP has too many entries");
  }
  // The 64-bit cast keeps the sum from wrapping past 32 bits.
  if (static_cast<std::uint64_t>(cd_offset) + cd_size > n) {
    return fail(error, "central directory range is out of file bounds");
  }
  std::uint64_t at = cd_offset;
  std::uint64_t total_uncompressed = 0;
  // The walk runs for total_entries records and is bounded by the file size n, not by cd_size.
  for (std::uint32_t i = 0; i < total_entries; ++i) {
    // at never exceeds n (cd_offset was range-checked, and next is checked below), so this
    // subtraction cannot wrap.
    if (n - at < kCentralSize) {
      return fail(error, "central directory entry truncated");
    }
    if (u32(b, at) != kCentralSignature) {
      return fail(error, "invalid central directory signature");
    }
    const std::uint16_t name_len = u16(b, at + 28);
    // The next record starts after the 46 fixed bytes plus the name, extra and comment lengths.
    // Three u16 values summed in 64 bits cannot overflow.
    const std::uint64_t next = at + kCentralSize + name_len + u16(b, at + 30) +
                               static_cast<std::uint64_t>(u16(b, at + 32));
    if (next > n) {
      return fail(error, "central directory variable fields truncated");
    }
    ZipEntry entry;
    entry.flags = u16(b, at + 8);
    entry.method = u16(b, at + 10);
    entry.crc32 = u32(b, at + 16);
    entry.compressed_size = u32(b, at + 20);
    entry.uncompressed_size = u32(b, at + 24);
    entry.local_header_offset = u32(b, at + 42);
    const std::uint64_t name_at = at + kCentralSize;
    // at is advanced before the skips below, so continue moves on to the next record.
    at = next;
    const std::string raw = decode_zip_entry_name(name_len > 0 ? b.data() + name_at : nullptr,
                                                  name_len, (entry.flags & kUtf8Flag) != 0);
    // Directory entries are dropped without being listed anywhere, and their method and sizes are
    // never checked.
    if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) {
      continue;
    }
    // An unsafe name does not fail the archive; its decoded text is recorded in unsafe_names
    // instead.
    if (!sanitize_zip_entry_path(raw, entry.name)) {
      archive.unsafe_names.push_back(raw);
      continue;
    }
    entry.stored_name = raw;
    // Made on Unix (3) or macOS (19): the high half of the attributes is the st_mode.
    const unsigned made_on = u16(b, name_at - kCentralSize + 4) >> 8;
    if (made_on == 3 || made_on == 19) {
      entry.unix_mode = u32(b, name_at - kCentralSize + 38) >> 16;
    }
    // Masking with 0xFFF7 clears only the 8 bit, so methods 0 and 8 pass and every other method
    // fails.
    if ((entry.method & 0xFFF7) != 0) {
      return fail(error, "unsupported ZIP compression method");
    }
    if (entry.compressed_size > kZipMaxCompressedEntryBytes) {
      return fail(error, "ZIP entry compressed size exceeds cap");
    }
    if (entry.uncompressed_size > kZipMaxUncompressedEntryBytes) {
      return fail(error, "ZIP entry uncompressed size exceeds cap");
    }
    // Summed in 64 bits. Two entries at the 536870912 entry cap reach the 1073741824 total exactly
    // and still pass; one more byte fails.
    total_uncompressed += entry.uncompressed_size;
    if (total_uncompressed > kZipMaxTotalUncompressedBytes) {
      return fail(error, "ZIP total uncompressed size exceeds cap");
    }
    archive.entries.push_back(std::move(entry));
  }
  return true;
}

bool resolve_zip_entry_data(const ZipArchive &archive, const ZipEntry &entry,
                            std::uint64_t &data_offset, std::uint64_t &compressed_size,
                            std::string &error) {
  const std::vector<std::uint8_t> &b = archive.bytes;
  const std::uint64_t n = b.size();
  const std::uint64_t h = entry.local_header_offset;
  // h fits in 32 bits, so the 64-bit sum cannot wrap.
  if (h + kLocalSize > n) {
    return fail(error, "local header truncated");
  }
  if (u32(b, h) != kLocalSignature) {
    return fail(error, "invalid local header signature");
  }
  const std::uint16_t flags = u16(b, h + 6);
  const std::uint16_t method = u16(b, h + 8);
  const std::uint32_t crc = u32(b, h + 14);
  const std::uint32_t csize = u32(b, h + 18);
  const std::uint32_t usize = u32(b, h + 22);
  const std::uint16_t name_len = u16(b, h + 26);
  // The local extra field may differ in length from the central one, so the data offset is
  // computed from the local lengths.
  const std::uint64_t d = h + kLocalSize + name_len + u16(b, h + 28);
  if (d > n) {
    return fail(error, "local file data offset is out of bounds");
  }
  if (method != entry.method) {
    return fail(error, "local header compression method does not match central directory");
  }
  if (flags != entry.flags) {
    return fail(error, "local header flags do not match central directory");
  }
  std::string local_name;
  // Comparison is on the sanitized forms, so a local "a\\b" matches a central "a/b".
  if (!decoded_safe_name(b, h + kLocalSize, name_len, flags, local_name) ||
      local_name != entry.name) {
    return fail(error, "local header filename does not match central directory");
  }
  // With the data-descriptor bit set, an all-zero CRC and sizes in the local header let the
  // central values stand. Any nonzero field must then match all three.
  const bool deferred =
      (entry.flags & kDataDescriptorFlag) != 0 && crc == 0 && csize == 0 && usize == 0;
  if (!deferred &&
      (crc != entry.crc32 || csize != entry.compressed_size || usize != entry.uncompressed_size)) {
    return fail(error, "local header sizes or CRC do not match central directory");
  }
  // Sizes come from the central record. d is below 2^33, so the sum cannot wrap.
  if (d + entry.compressed_size > n) {
    return fail(error, "compressed data range is out of bounds");
  }
  data_offset = d;
  compressed_size = entry.compressed_size;
  return true;
}

bool inflate_zip_entry(const std::uint8_t *compressed, std::uint64_t compressed_size,
                       std::uint64_t expected_size, std::vector<std::uint8_t> &output,
                       std::string &error) {
  output.clear();
  // Only an empty stream for an empty entry skips zlib. A declared size of 0 with compressed bytes
  // present still goes through the inflate call and must produce no output.
  if (expected_size == 0 && compressed_size == 0) {
    return true;
  }
  // Never inflate past the declared size: a header that says 0 (or any small size) must not
  // let a crafted stream fill memory before the size check.
  const platform::RawInflateResult r =
      platform::raw_inflate(compressed, compressed_size, expected_size, output);
  switch (r.status) {
  case platform::RawInflateStatus::init_failed:
    return fail(error, "inflateInit2 failed");
  case platform::RawInflateStatus::output_too_big:
    // Output is cleared on these failures, so the caller never receives partial data.
    output.clear();
    return fail(error, "inflate output size mismatch");
  case platform::RawInflateStatus::stream_error:
    output.clear();
    return fail(error, "inflate failed");
  case platform::RawInflateStatus::ok:
    break;
  }
  // A stream that ends early produces fewer bytes than declared and is refused here.
  if (output.size() != expected_size) {
    return fail(error, "inflate output size mismatch");
  }
  // Bytes left after the deflate stream ends count as a failure; the stream must use exactly the
  // compressed range.
  if (r.consumed != compressed_size) {
    return fail(error, "inflate input was not fully consumed");
  }
  return true;
}

// unsafe_names is cleared by the parse step. Every entry's local header is resolved here, so a
// truncated or inconsistent archive fails when probed rather than later during extraction. The
// first failing entry stops the check.
bool read_zip_archive(const std::string &path, ZipArchive &archive, std::string &error) {
  archive.bytes.clear();
  archive.entries.clear();
  if (!read_zip_file_bytes(path, archive.bytes, error)) {
    return false;
  }
  if (!parse_zip_central_directory(archive, error)) {
    return false;
  }
  for (const ZipEntry &entry : archive.entries) {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    if (!resolve_zip_entry_data(archive, entry, offset, size, error)) {
      return false;
    }
  }
  return true;
}

ZipProbeResult probe_zip_archive(const std::string &path) {
  ZipProbeResult result;
  // A name without a .zip extension is reported as invalid without the file being read.
  if (!has_zip_extension(path)) {
    result.status = ZipProbeOutcome::invalid;
    result.message = "not a ZIP archive";
    return result;
  }
  ZipArchive archive;
  std::string error;
  if (read_zip_archive(path, archive, error)) {
    result.status = ZipProbeOutcome::ok;
    result.message = "ok";
    return result;
  }
  // classify_zip_error returns 1 or 2, which match ZipProbeOutcome::incomplete and
  // ZipProbeOutcome::invalid.
  result.status = static_cast<ZipProbeOutcome>(classify_zip_error(error));
  result.message = error.empty() ? std::string("ZIP parse failed") : error;
  return result;
}

bool extract_zip_entry(const ZipArchive &archive, const ZipEntry &entry,
                       const std::string &destination_folder, std::string &written_path,
                       std::string &error, const AtomicWriteOptions &options) {
  written_path.clear();
  std::uint64_t offset = 0;
  std::uint64_t csize = 0;
  if (!resolve_zip_entry_data(archive, entry, offset, csize, error)) {
    return false;
  }
  const std::uint8_t *data = archive.bytes.data() + offset;
  std::vector<std::uint8_t> inflated;
  const std::uint8_t *out = nullptr;
  std::uint64_t out_size = 0;
  if (entry.method == 0) {
    // Stored data is used in place, pointing into archive.bytes; nothing is copied.
    out = data;
    out_size = csize;
  } else if (entry.method == 8) {
    if (!inflate_zip_entry(data, csize, entry.uncompressed_size, inflated, error)) {
      return false;
    }
    out = inflated.data();
    out_size = inflated.size();
  } else {
    return fail(error, "unsupported ZIP compression method");
  }
  // For stored entries this is where the compressed size must equal the declared uncompressed
  // size.
  if (out_size != entry.uncompressed_size) {
    return fail(error, "ZIP entry output size mismatch");
  }
  if (platform::crc32_of(out, out_size) != entry.crc32) {
    return fail(error, "ZIP entry CRC mismatch");
  }
  try {
    // entry.name has no "..", drive-letter or leading-slash segments, so it is joined under
    // destination_folder as a relative path.
    const fs::path target = fs::path(destination_folder) / fs::path(entry.name);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // If a file stands where the parent folder should be, create_directories may fail and
    // is_directory is false; either way the entry is refused.
    if (ec || !fs::is_directory(target.parent_path(), ec)) {
      return fail(error, "cannot create extraction directories");
    }
    const std::string_view bytes(reinterpret_cast<const char *>(out),
                                 static_cast<std::size_t>(out_size));
    std::string reason;
    if (!write_file_atomic(target.string(), bytes, &reason, options)) {
      error = "cannot write extracted file: " + reason;
      return false;
    }
    written_path = target.string();
  } catch (const std::exception &) {
    return fail(error, "cannot create extracted file");
  }
  return true;
}

// Matching is exact. Texts about opening, sizing, reading or running past the end of the file give
// 1, which suits a file that may still be growing. Everything else gives 2, including unknown and
// empty texts.
int classify_zip_error(std::string_view error) {
  static constexpr std::string_view kIncomplete[] = {
      "cannot open ZIP",
      "cannot determine ZIP size",
      "cannot read ZIP bytes",
      "ZIP too small",
      "EOCD not found",
      "EOCD truncated",
      "central directory range is out of file bounds",
      "central directory entry truncated",
      "central directory variable fields truncated",
      "local header truncated",
      "local file data offset is out of bounds",
      "compressed data range is out of bounds",
  };
  for (const std::string_view text : kIncomplete) {
    if (error == text) {
      return 1;
    }
  }
  return 2;
}

} // namespace pelmo
