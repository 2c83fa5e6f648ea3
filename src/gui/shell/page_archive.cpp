/*
 * Packs named members into one little-endian block and reads them back. pack_page_archive checks
 * the names, sorts them by UTF-16 code unit and builds a ternary search tree over them, whose
 * terminal nodes carry 1-based member numbers. It can LZF-compress each member, then writes the
 * magic, node table, member table and data, in that order. PageArchive::open checks every count,
 * offset and link once and keeps a view of the block. find_member walks the tree from node 0, and
 * read_member slices out or decompresses the member it finds; open must succeed before read_member
 * returns data.
 */
#include "gui/shell/page_archive.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/text.h"
#include "platform/lzf_codec.h"

namespace pelmo {
namespace {

constexpr char kMagic[4] = {'S', 'A', 'r', '\0'};
// Links are written as signed 16-bit values with -1 for none, so 32767 is the largest node count
// whose indices all fit. Each distinct name ends at its own 0 node, so the member count, and with
// it every member number kept in a terminal node's equal field, stays within the same bound.
constexpr std::size_t kMaxNodes = 32767;

void set_text(std::string *out, std::string text) {
  if (out != nullptr) {
    *out = std::move(text);
  }
}

// Low byte first, the order get_u16 reads back.
void put_u16(std::string &out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string &out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

// Builds the little-endian value by shifting in the highest byte first; the caller must already
// have checked that at + 4 lies within the block.
std::uint32_t get_u32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

std::uint16_t get_u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                    (static_cast<std::uint8_t>(s[at + 1]) << 8));
}

// A tree node during packing: links are indexes into the node vector, with -1 for none, and on a
// node whose ch is 0, equal holds the 1-based member number instead of a link.
struct BuildNode {
  std::uint16_t ch;
  int low = -1, equal = -1, high = -1;
};

// Inserts one name (its characters and the terminating 0 holding the member number). Links are
// followed by index: the node vector may grow (and move) while a name is inserted.
bool insert_name(std::vector<BuildNode> &nodes, int &root, const std::u16string &name, int number) {
  enum class Field { Low, Equal, High };
  int parent = -1;
  Field field = Field::Equal;
  std::size_t i = 0;
  for (;;) {
    // Past the last character the walk looks for 0, so every name ends at a node whose ch is 0.
    const std::uint16_t ch = i < name.size() ? name[i] : 0;
    // The link to follow is the root when nothing has been visited yet; otherwise it is the
    // parent's field chosen at the last step.
    int &link = parent < 0 ? root
                : field == Field::Low
                    ? nodes[static_cast<std::size_t>(parent)].low
                    : (field == Field::High ? nodes[static_cast<std::size_t>(parent)].high
                                            : nodes[static_cast<std::size_t>(parent)].equal);
    int index = link;
    if (index < 0) {
      if (nodes.size() >= kMaxNodes) {
        return false;
      }
      // The new index is stored through `link` before push_back, because push_back may move the
      // vector and leave `link` referring to released storage.
      index = static_cast<int>(nodes.size());
      link = index;
      nodes.push_back({ch});
    }
    BuildNode &node = nodes[static_cast<std::size_t>(index)];
    parent = index;
    // A smaller or larger character branches sideways without using up a character; a match goes
    // down the equal link to the next character.
    if (ch < node.ch) {
      field = Field::Low;
    } else if (ch > node.ch) {
      field = Field::High;
    } else if (ch == 0) {
      // A 0 match ends the name, so equal stores the member number here, never a link.
      node.equal = number;
      return true;
    } else {
      field = Field::Equal;
      ++i;
    }
  }
}

// Inserts the sorted names middle first, so the tree stays shallow.
bool insert_balanced(std::vector<BuildNode> &nodes, int &root,
                     const std::vector<std::u16string> &names, std::size_t lo, std::size_t hi) {
  if (lo >= hi) {
    return true;
  }
  // Example with three sorted names: mid 1 goes in first as number 2, then names[0] as number 1
  // and names[2] as number 3, so the middle name's first node is node 0, the root.
  const std::size_t mid = lo + (hi - lo) / 2;
  return insert_name(nodes, root, names[mid], static_cast<int>(mid) + 1) &&
         insert_balanced(nodes, root, names, lo, mid) &&
         insert_balanced(nodes, root, names, mid + 1, hi);
}

} // namespace

bool pack_page_archive(std::vector<PageArchiveInput> members, std::string &out,
                       std::string *error) {
  out.clear();
  std::vector<std::u16string> names;
  for (const PageArchiveInput &m : members) {
    // Each name is checked before sorting; one that is empty, that converts to empty UTF-16, that
    // holds a slash, backslash or NUL, or that is . or .. fails the whole pack.
    const std::u16string wide = utf8_to_utf16_strict(m.name);
    if (m.name.empty() || wide.empty() || m.name.find_first_of("/\\") != std::string::npos ||
        m.name.find('\0') != std::string::npos || m.name == "." || m.name == "..") {
      set_text(error, "invalid member name: " + m.name);
      return false;
    }
  }
  // Sorting uses UTF-16 code units, the order the tree compares in, so the member at sorted
  // position i gets number i + 1 and the member table is written in this order.
  std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) {
    return utf8_to_utf16_strict(a.name) < utf8_to_utf16_strict(b.name);
  });
  for (std::size_t i = 0; i < members.size(); ++i) {
    names.push_back(utf8_to_utf16_strict(members[i].name));
    // After sorting, duplicates sit side by side, so comparing neighbours finds each one.
    if (i > 0 && names[i] == names[i - 1]) {
      set_text(error, "duplicate member name: " + members[i].name);
      return false;
    }
  }
  std::vector<BuildNode> nodes;
  int root = -1;
  if (!insert_balanced(nodes, root, names, 0, names.size())) {
    set_text(error, "too many name nodes");
    return false;
  }
  std::vector<std::string> stored(members.size());
  std::vector<std::uint32_t> unpacked(members.size(), 0);
  // Bytes before the data: magic 4, node count 4, 8 per node, member count 4 and 12 per member.
  // With 2 nodes and 1 member, the data starts at 40.
  std::uint64_t offset = 4 + 4 + nodes.size() * 8 + 4 + members.size() * 12;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string &bytes = members[i].bytes;
    // unpacked stays 0 for a stored member, and the reader takes 0 to mean no decompression; when
    // the compress call returns false, the raw bytes are kept.
    if (members[i].compress && platform::lzf_compress_block(bytes, stored[i])) {
      unpacked[i] = static_cast<std::uint32_t>(bytes.size());
    } else {
      stored[i] = bytes;
    }
    offset += stored[i].size();
  }
  // Offsets are written as 32-bit values, so the whole archive, summed in 64 bits, must fit that
  // range.
  if (offset > std::numeric_limits<std::uint32_t>::max()) {
    set_text(error, "archive larger than 4 GiB");
    return false;
  }
  out.append(kMagic, 4);
  put_u32(out, static_cast<std::uint32_t>(nodes.size()));
  for (const BuildNode &n : nodes) {
    put_u16(out, n.ch);
    // The int16 cast turns -1 into 0xFFFF, which open reads back as -1.
    put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(n.low)));
    put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(n.equal)));
    put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(n.high)));
  }
  put_u32(out, static_cast<std::uint32_t>(members.size()));
  // out now holds the magic, node count, nodes and member count, so adding the member table's size
  // gives the offset of the first member's data.
  std::uint32_t at = static_cast<std::uint32_t>(out.size() + members.size() * 12);
  for (std::size_t i = 0; i < members.size(); ++i) {
    put_u32(out, at);
    put_u32(out, static_cast<std::uint32_t>(stored[i].size()));
    put_u32(out, unpacked[i]);
    at += static_cast<std::uint32_t>(stored[i].size());
  }
  for (const std::string &bytes : stored) {
    out += bytes;
  }
  return true;
}

bool PageArchive::open(std::string_view block, std::string *error) {
  open_ = false;
  nodes_.clear();
  members_.clear();
  block_ = {};
  // 12 bytes is the smallest possible header: magic, node count and member count, with no nodes.
  if (block.size() < 12 || std::memcmp(block.data(), kMagic, 4) != 0) {
    set_text(error, "bad archive magic");
    return false;
  }
  if (block.size() > std::numeric_limits<std::uint32_t>::max()) {
    set_text(error, "archive larger than 4 GiB");
    return false;
  }
  const std::uint64_t node_count = get_u32(block, 4);
  // node_count is 64-bit, so the size sum cannot wrap; the kMaxNodes bound is the same one the
  // packer uses.
  if (node_count > kMaxNodes || 8 + node_count * 8 + 4 > block.size()) {
    set_text(error, "node table past the end of the archive");
    return false;
  }
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < node_count; ++i) {
    const std::size_t at = 8 + i * 8;
    Node n{get_u16(block, at), static_cast<std::int16_t>(get_u16(block, at + 2)),
           static_cast<std::int16_t>(get_u16(block, at + 4)),
           static_cast<std::int16_t>(get_u16(block, at + 6))};
    nodes.push_back(n);
  }
  const std::size_t table_at = 8 + node_count * 8;
  const std::uint64_t member_count = get_u32(block, table_at);
  // member_count can be as large as 2^32 - 1; checking the whole table first keeps every read in
  // the loop inside the block.
  if (table_at + 4 + member_count * 12 > block.size()) {
    set_text(error, "member table past the end of the archive");
    return false;
  }
  std::vector<Member> members;
  for (std::size_t i = 0; i < member_count; ++i) {
    const std::size_t at = table_at + 4 + i * 12;
    Member m{get_u32(block, at), get_u32(block, at + 4), get_u32(block, at + 8)};
    // Widened to 64 bits so that a large offset plus size cannot wrap round and pass the check.
    if (static_cast<std::uint64_t>(m.offset) + m.stored_size > block.size()) {
      set_text(error, "member " + std::to_string(i + 1) + " past the end of the archive");
      return false;
    }
    members.push_back(m);
  }
  // A valid link is -1 or the index of an existing node.
  auto link_ok = [&](std::int16_t link) {
    return link >= -1 && link < static_cast<std::int64_t>(node_count);
  };
  for (const Node &n : nodes) {
    // A node with ch 0 ends a name, so its equal must be a member number from 1 to member_count;
    // on every other node, equal is a link.
    const bool equal_ok =
        n.ch == 0 ? (n.equal >= 1 && n.equal <= static_cast<int>(member_count)) : link_ok(n.equal);
    if (!link_ok(n.low) || !link_ok(n.high) || !equal_ok) {
      set_text(error, "name tree link out of range");
      return false;
    }
  }
  // State is replaced only after every check has passed; a failed open leaves the reader closed
  // and empty because of the reset at the top.
  block_ = block;
  nodes_ = std::move(nodes);
  members_ = std::move(members);
  open_ = true;
  return true;
}

int PageArchive::find_member(std::u16string_view name) const {
  if (nodes_.empty()) {
    return 0;
  }
  // Node 0 is the root, because the packer creates it for the first name it inserts.
  int index = 0;
  std::size_t i = 0;
  // A well-formed walk visits each node at most once; more steps means looping links.
  for (std::size_t steps = 0; steps <= nodes_.size() && index >= 0; ++steps) {
    const Node &node = nodes_[static_cast<std::size_t>(index)];
    const std::uint16_t ch = i < name.size() ? name[i] : 0;
    if (ch < node.ch) {
      index = node.low;
    } else if (ch > node.ch) {
      index = node.high;
    } else if (ch == 0) {
      // Example: names a and b pack into node 0 'b', node 1 0 holding member 2, node 2 'a' and
      // node 3 0 holding member 1. Finding a goes low to node 2, matches, follows equal to node 3
      // and returns 1.
      return node.equal;
    } else {
      index = node.equal;
      ++i;
    }
  }
  return 0;
}

bool PageArchive::read_member(std::string_view name, std::string &out, std::string *error) const {
  out.clear();
  if (!open_) {
    set_text(error, "archive not open");
    return false;
  }
  const std::u16string wide = utf8_to_utf16_strict(std::string(name));
  // Empty names and names containing NUL are never packed, so they are reported missing without a
  // walk.
  if (wide.empty() || wide.find(u'\0') != std::u16string::npos) {
    set_text(error, "no such member");
    return false;
  }
  const int number = find_member(wide);
  if (number < 1) {
    set_text(error, "no such member");
    return false;
  }
  // open checked that number is at most member_count, so the index is in range.
  const Member &m = members_[static_cast<std::size_t>(number - 1)];
  if (m.stored_size == 0) {
    set_text(error, "member is empty");
    return false;
  }
  // In range, because open checked offset + stored_size against the block.
  const std::string_view stored = block_.substr(m.offset, m.stored_size);
  if (m.unpacked_size == 0) {
    out.assign(stored);
    return true;
  }
  // Fails with this message whenever the decompress call reports false.
  if (!platform::lzf_decompress_block(stored, m.unpacked_size, out)) {
    set_text(error, "member does not unpack to its recorded size");
    return false;
  }
  return true;
}

} // namespace pelmo
