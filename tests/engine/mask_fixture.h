/*
 * Builds bnmask cache files from chosen mask bytes so tests can load a MaskCache without
 * generating masks. cache_file_bytes lays out a 56-byte little-endian header followed by the
 * masks, and write_bytes stores it under the name mask_cache_file_name gives for the params.
 * cache_with_masks then constructs the cache from that folder.
 */
#pragma once

#include "engine/mask_cache.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace pelmo::test {

// Writes v lowest byte first into four chars that must already exist, since operator[] never grows
// the string; v = 5 at 4 gives bytes 05 00 00 00.
inline void put_u32(std::string &s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFFu);
  }
}

// A bnmask file around arbitrary mask bytes, valid for `p`.
inline std::string cache_file_bytes(const MaskParams &p, const std::vector<std::uint8_t> &masks) {
  // All header bytes start at zero, so bytes 28 to 47 stay zero.
  std::string s(56, '\0');
  std::memcpy(s.data(), "BMSK", 4);
  put_u32(s, 4, 5);
  put_u32(s, 8, p.tile_w);
  put_u32(s, 12, p.tile_h);
  put_u32(s, 16, p.n_masks);
  // Sigma goes in as its raw float bytes, not through put_u32.
  std::memcpy(s.data() + 20, &p.sigma, 4);
  put_u32(s, 24, p.version);
  // The hash covers only the mask bytes and fills bytes 48 to 55, lowest byte first.
  const std::uint64_t hash = fnv1a64(masks);
  for (int i = 0; i < 8; ++i) {
    s[48 + static_cast<std::size_t>(i)] = static_cast<char>((hash >> (8 * i)) & 0xFFu);
  }
  s.append(masks.begin(), masks.end());
  return s;
}

inline void write_bytes(const std::string &path, const std::string &bytes) {
  // Parent directories are created first so the stream can open a path in a new folder; trunc
  // replaces any earlier file.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A cache holding exactly `masks`, loaded from a file written into `folder`.
inline std::unique_ptr<MaskCache> cache_with_masks(const MaskParams &p,
                                                   const std::vector<std::uint8_t> &masks,
                                                   const std::string &folder) {
  write_bytes((std::filesystem::path(folder) / mask_cache_file_name(p)).string(),
              cache_file_bytes(p, masks));
  return std::make_unique<MaskCache>(p, folder);
}

} // namespace pelmo::test
