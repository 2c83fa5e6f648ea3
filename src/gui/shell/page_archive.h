#pragma once

// The resource archive that holds the dialog pages: magic "SAr\0", a ternary search tree over
// the member names, a member table and the member bytes (LZF or stored). All integers are
// little-endian. The packer runs at build time; the reader checks every offset and link, since
// the block is treated as untrusted input like any other file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

struct PageArchiveInput {
  std::string name; // plain file name, no folders
  std::string bytes;
  bool compress = true;
};

// Members are numbered in ascending name order. False with an error for empty, duplicate or
// unsafe names and for archives beyond the format's limits.
bool pack_page_archive(std::vector<PageArchiveInput> members, std::string &out,
                       std::string *error = nullptr);

class PageArchive {
public:
  // Validates the block (kept by reference: it must outlive the reader).
  bool open(std::string_view block, std::string *error = nullptr);
  bool is_open() const { return open_; }

  // The member's bytes, decompressed; false when it is missing, empty or corrupt.
  bool read_member(std::string_view name, std::string &out, std::string *error = nullptr) const;
  std::size_t member_count() const { return members_.size(); }

private:
  struct Node {
    std::uint16_t ch;
    std::int16_t low, equal, high;
  };
  struct Member {
    std::uint32_t offset, stored_size, unpacked_size;
  };
  int find_member(std::u16string_view name) const; // 1-based, 0 = none

  std::string_view block_;
  std::vector<Node> nodes_;
  std::vector<Member> members_;
  bool open_ = false;
};

} // namespace pelmo
