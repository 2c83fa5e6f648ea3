#pragma once

// Masks of the choke as bits, 64 dots to a word, and their erosion and dilation. A word-wide AND or
// OR tests 64 dots at once, and identical rows (device rows repeat the source rows they sample)
// are worked on once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/chamfer_disc.h"

namespace pelmo {

// Leaves new elements uninitialised, so planes whose every row gets written skip a zero fill.
template <typename T> struct UnfilledAllocator : std::allocator<T> {
  template <typename U> struct rebind { using other = UnfilledAllocator<U>; };
  UnfilledAllocator() = default;
  template <typename U> UnfilledAllocator(const UnfilledAllocator<U> &) noexcept {}
  template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
  template <typename U, typename... Args> void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

// Bit x of row y is bit x % 64 of word y * words + x / 64; the bits past the width stay clear.
// A plane may instead share stored rows between its rows: row y is then stored row
// row_map[y], so rows that repeat a source row take its memory once.
struct BitPlane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t words = 0;
  std::vector<std::uint64_t, UnfilledAllocator<std::uint64_t>> bits;
  std::vector<std::uint32_t> row_map; // empty: row y is stored row y

  BitPlane() = default;
  // All clear.
  BitPlane(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), words((std::size_t{w} + 63) / 64), bits(words * h, 0) {}
  // Contents undefined: for a plane whose every row is written before it is read.
  static BitPlane unfilled(std::uint32_t w, std::uint32_t h) {
    BitPlane p;
    p.width = w;
    p.height = h;
    p.words = (std::size_t{w} + 63) / 64;
    p.bits.resize(p.words * h);
    return p;
  }
  // Row y stored at row_map[y] of `stored` rows, contents undefined.
  static BitPlane shared_rows(std::uint32_t w, std::vector<std::uint32_t> map, std::size_t stored) {
    BitPlane p;
    p.width = w;
    p.height = static_cast<std::uint32_t>(map.size());
    p.words = (std::size_t{w} + 63) / 64;
    p.bits.resize(p.words * stored);
    p.row_map = std::move(map);
    return p;
  }

  std::size_t stored(std::size_t y) const { return row_map.empty() ? y : row_map[y]; }
  std::uint64_t *row(std::size_t y) { return bits.data() + stored(y) * words; }
  const std::uint64_t *row(std::size_t y) const { return bits.data() + stored(y) * words; }
  bool test(std::size_t x, std::size_t y) const { return (row(y)[x >> 6] >> (x & 63)) & 1u; }
  bool empty() const { return bits.empty(); }
  // Whether this is a width x height plane with its bits.
  bool covers(std::uint32_t w, std::uint32_t h) const {
    return width == w && height == h && !bits.empty();
  }
  bool any() const;
  // Whether row y equals row y - 1 (false for row 0).
  bool same_as_above(std::size_t y) const;
};

// Bits of a byte row: set where the byte has a bit of `mask`.
void pack_bits(const std::uint8_t *bytes, std::uint32_t width, std::uint64_t *out,
               std::uint8_t mask = 0xFF);
// Device columns that sample source bytes: column x reads byte col[x] of a source row. Columns
// that read nearby bytes are gathered 16 at a time by byte shuffles.
class ColumnSampler {
public:
  explicit ColumnSampler(std::vector<std::uint32_t> col);
  // Bytes a source row passed to pack() must hold: the bytes read and some readable slack.
  std::size_t source_bytes() const { return source_bytes_; }
  // Bit x of outs[k] = bit bits[k] of src[col[x]], for k < n <= 8, each out a row of the
  // columns' words; the bits past the columns are clear.
  void pack(const std::uint8_t *src, std::uint64_t *const *outs, const unsigned *bits,
            std::size_t n) const;

private:
  std::vector<std::uint32_t> col_;
  std::vector<std::uint32_t> base_;   // per block of 16 columns: the least byte it reads
  std::vector<std::uint8_t> shuffle_; // per block: each column's byte past base_, 0x80 for none
  std::size_t source_bytes_ = 0;
};

// Bytes of a bit row: 255 set, 0 clear.
void unpack_bits(const std::uint64_t *bits, std::uint32_t width, std::uint8_t *out);

// out[x] = AND (erode) or OR of in[x + start .. x + start + len - 1] over one row of `words`
// words; dots outside the row count as clear. len >= 1; `scratch` is reused between calls.
void window_row(const std::uint64_t *in, std::size_t words, std::uint32_t width, std::int64_t start,
                std::int64_t len, bool erode, std::uint64_t *out,
                std::vector<std::uint64_t> &scratch);

// out = erode(in, K): set where `in` is set under every offset of K, all inside the grid.
void erode_bits(const BitPlane &in, BitPlane &out, const RowRuns &shape, std::size_t threads);
// out = dilate(in, K): set where some offset of K lands inside the grid on a set dot of `in`.
void dilate_bits(const BitPlane &in, BitPlane &out, const RowRuns &shape, std::size_t threads);

} // namespace pelmo
