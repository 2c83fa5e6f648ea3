/*
 * Identifies source files and folders for the rest of the program: paths are made absolute and
 * lexically normal to serve as keys, and files get a signature that hashes their size plus their
 * first and last 64 KiB with FNV-1a. Folders are compared by device, inode and, where both know
 * it, birth time. probe_source_signature normalises the path, reads its status and size, then
 * hands off to compute_content_signature, which writes the hex signature. SourcePlaces keeps one
 * lookup result per folder text, so repeated comparisons in one pass ask the system once per
 * folder.
 */
#include "foundation/source_identity.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "foundation/checks.h"
#include "foundation/hex.h"
#include "platform/file_status.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
// Deliberately not the published offset basis: stored signatures depend on this value.
constexpr std::uint64_t kSignatureSeed = 0x14650FB0739D0383ULL;
// Files up to this size are hashed whole; larger ones only by head and tail, so a change confined
// to the middle of a large file leaves its signature unchanged.
constexpr std::uint64_t kBlock = 65536;

// One FNV-1a step per byte: xor the byte in, then multiply, wrapping modulo 2^64. The cast to
// unsigned char keeps bytes of 0x80 and above from sign-extending into the state. Feeding data
// over several calls, passing the state along, gives the same result as one call over the joined
// bytes.
std::uint64_t fnv1a(std::uint64_t state, std::span<const char> bytes) {
  for (const char b : bytes) {
    state = (state ^ static_cast<unsigned char>(b)) * kFnvPrime;
  }
  return state;
}

// Errors that mean the path names nothing reachable; probe_source_signature reports these as a
// plain "does not exist" instead of the system message.
bool is_not_found(const std::error_code &ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::filename_too_long;
}

} // namespace

bool split_source_path(std::string_view path, std::string_view &folder, std::string_view &name) {
  const std::size_t slash = path.rfind('/');
  // No slash, or a slash as the last character (e.g. "/a/b/"), leaves no file name, so the split
  // fails and both outputs stay untouched.
  if (slash == std::string_view::npos || slash + 1 == path.size()) {
    return false;
  }
  // A file directly under the root keeps "/" as its folder: "/x" gives folder "/" and name "x".
  // Both outputs are views into `path`, which must outlive them.
  folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  name = path.substr(slash + 1);
  return true;
}

std::optional<FolderIdentity> look_up_folder(const std::string &folder) {
  if (folder.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  int error = 0;
  const platform::FileStatus status = platform::file_status(folder, true, error);
  // Any error, or a path that is not a folder, gives none, so a file path never yields a folder
  // identity.
  if (error != 0 || !status.is_directory) {
    return std::nullopt;
  }
  return FolderIdentity{status.device, status.inode, status.birth_unix_ns};
}

bool is_same_folder(const FolderIdentity &a, const FolderIdentity &b) {
  // A zero birth time on either side is ignored, leaving device and inode to decide: {1, 42, 0}
  // and {1, 42, 500} match, while {1, 42, 400} and {1, 42, 500} do not.
  return a.device == b.device && a.inode == b.inode &&
         (a.birth_unix_ns == 0 || b.birth_unix_ns == 0 || a.birth_unix_ns == b.birth_unix_ns);
}

SourcePlaces::SourcePlaces(FolderLookup lookup)
    : lookup_(lookup ? std::move(lookup) : FolderLookup(look_up_folder)) {}

const std::optional<FolderIdentity> &SourcePlaces::identity(std::string_view folder) {
  // try_emplace inserts an empty optional only the first time this text is seen; later calls
  // return the cached answer, including a cached none.
  const auto [it, added] = folders_.try_emplace(std::string(folder));
  // A NUL would end the path early where the system is asked about it.
  if (added && folder.find('\0') == std::string_view::npos) {
    it->second = lookup_(it->first);
  }
  // The reference stays valid across later inserts, because unordered_map never relocates its
  // elements on rehash.
  return it->second;
}

bool SourcePlaces::same_folder(std::string_view a, std::string_view b) {
  // Identical texts count as the same folder without any lookup, even when that folder does not
  // exist.
  if (a == b) {
    return true;
  }
  const std::optional<FolderIdentity> &first = identity(a);
  const std::optional<FolderIdentity> &second = identity(b);
  // A folder that cannot be looked up matches nothing, not even another unreadable folder reached
  // under a different text.
  return first && second && is_same_folder(*first, *second);
}

std::string normalize_source_path(std::string_view path) {
  try {
    fs::path p{std::string(path)};
    std::error_code ec;
    // When the current folder cannot be read, fs::absolute fails and the relative path is
    // normalised as given; any exception returns the input unchanged.
    fs::path absolute = fs::absolute(p, ec);
    if (ec) {
      absolute = p;
    }
    // Purely lexical: "a/./b/../c" becomes "a/c" and links are not resolved, so two names for one
    // file can still differ.
    return absolute.lexically_normal().string();
  } catch (...) {
    return std::string(path);
  }
}

std::string format_content_signature(std::uint64_t value) { return hex_lower_fixed(value, 16); }

bool compute_content_signature(const std::string &path, std::uint64_t size, std::string &signature,
                               std::string *error) {
  signature.clear();
  std::error_code ec;
  // A directory opens as a stream here but can never be read; treat it as unopenable.
  if (fs::is_directory(fs::path(path), ec)) {
    set_error(error, "Cannot open file for content signature.");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    set_error(error, "Cannot open file for content signature.");
    return false;
  }
  std::uint64_t state = kSignatureSeed;
  char size_bytes[8];
  // The size is hashed first as 8 little-endian bytes, so files with matching head and tail but
  // different sizes still differ; size 0x0102 gives 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) {
    size_bytes[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  state = fnv1a(state, size_bytes);

  // The head is capped at one block; a 10-byte file reads and hashes just those 10 bytes and skips
  // the tail step.
  const std::uint64_t head_len = std::min(size, kBlock);
  std::vector<char> buffer(static_cast<std::size_t>(head_len));
  in.read(buffer.data(), static_cast<std::streamsize>(head_len));
  // A short read hashes fewer bytes; a read error is a failure, not an empty head.
  const std::streamsize head_read = in.gcount();
  if (in.bad() || head_read < 0) {
    set_error(error, "Content signature read failed.");
    return false;
  }
  state = fnv1a(state, std::span<const char>(buffer.data(), static_cast<std::size_t>(head_read)));

  if (size > kBlock) {
    // The tail starts one block before the end: for a 100000-byte file the offset is 34464, so
    // bytes 34464 to 99999 are hashed, and the stretch 34464 to 65535 that the head already
    // covered is hashed a second time.
    const std::uint64_t offset = size - kBlock;
    // clear() resets the eof or fail state a short head read leaves behind, so that the seek can
    // run.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in.good()) {
      set_error(error, "Content signature seek failed.");
      return false;
    }
    const std::uint64_t tail_len = std::min(size - offset, kBlock);
    buffer.resize(static_cast<std::size_t>(tail_len));
    in.read(buffer.data(), static_cast<std::streamsize>(tail_len));
    const std::streamsize tail_read = in.gcount();
    if (in.bad() || tail_read < 0) {
      set_error(error, "Content signature tail read failed.");
      return false;
    }
    state = fnv1a(state, std::span<const char>(buffer.data(), static_cast<std::size_t>(tail_read)));
  }
  signature = format_content_signature(state);
  return true;
}

bool probe_source_signature(const std::string &path, std::string &signature, std::string *error) {
  signature.clear();
  try {
    // Hashing uses the normalised path, so a relative path is resolved against the current folder
    // at the time of the call.
    const std::string normalized = normalize_source_path(path);
    if (normalized.empty()) {
      set_error(error, "Source path is empty.");
      return false;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(normalized), ec);
    // A missing path is not an error at this step: status reports not_found, and the exists check
    // below turns that into "does not exist". Other errors return their system message.
    if (ec && status.type() != fs::file_type::not_found) {
      set_error(error,
                is_not_found(ec) ? std::string("Source path does not exist.") : ec.message());
      return false;
    }
    if (!fs::exists(status)) {
      set_error(error, "Source path does not exist.");
      return false;
    }
    std::uint64_t size = 0;
    // A folder keeps size 0, and compute_content_signature then refuses it as unopenable.
    if (!fs::is_directory(status)) {
      size = fs::file_size(fs::path(normalized), ec);
      if (ec) {
        set_error(error, ec.message());
        return false;
      }
    }
    return compute_content_signature(normalized, size, signature, error);
  } catch (const std::exception &e) {
    const std::string text = e.what();
    // An exception with empty text still yields a non-empty failure message.
    set_error(error, text.empty() ? std::string("Unknown filesystem error.") : text);
  } catch (...) {
    set_error(error, "Unknown filesystem error.");
  }
  return false;
}

bool probe_source_metadata(const std::string &path, std::string &signature, std::string *error) {
  return probe_source_signature(path, signature, error);
}

} // namespace pelmo
