#include "engine/bit_plane.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/row_parallel.h"

namespace pelmo {
namespace {

// Eight bits to eight bytes of 0 or 255.
constexpr std::array<std::uint64_t, 256> make_byte_table() {
  std::array<std::uint64_t, 256> t{};
  for (std::size_t v = 0; v < 256; ++v) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      if ((v >> b) & 1u) {
        word |= std::uint64_t{0xFF} << (8 * b);
      }
    }
    t[v] = word;
  }
  return t;
}
constexpr std::array<std::uint64_t, 256> kByteTable = make_byte_table();

std::uint64_t tail_mask(std::uint32_t width) {
  const std::uint32_t r = width % 64;
  return r == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << r) - 1;
}

// out[x] = in[x + k]; bits from outside the row are clear.
void shift_row(const std::uint64_t *__restrict in, std::size_t words, std::int64_t k,
               std::uint64_t *__restrict out) {
  const std::uint64_t m = k >= 0 ? static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(-k);
  const std::size_t wq = m / 64;
  const unsigned b = static_cast<unsigned>(m % 64);
  if (wq >= words) {
    std::fill_n(out, words, std::uint64_t{0});
    return;
  }
  const std::size_t kept = words - wq;
  if (k >= 0) {
    // Words [0, kept) read in[i + wq] and in[i + wq + 1].
    if (b == 0) {
      std::copy_n(in + wq, kept, out);
    } else {
      for (std::size_t i = 0; i + 1 < kept; ++i) {
        out[i] = (in[i + wq] >> b) | (in[i + wq + 1] << (64 - b));
      }
      out[kept - 1] = in[words - 1] >> b;
    }
    std::fill_n(out + kept, wq, std::uint64_t{0});
  } else {
    std::fill_n(out, wq, std::uint64_t{0});
    if (b == 0) {
      std::copy_n(in, kept, out + wq);
    } else {
      out[wq] = in[0] << b;
      for (std::size_t i = wq + 1; i < words; ++i) {
        out[i] = (in[i - wq] << b) | (in[i - wq - 1] >> (64 - b));
      }
    }
  }
}

void combine(std::uint64_t *__restrict acc, const std::uint64_t *__restrict v, std::size_t n,
             bool erode) {
  if (erode) {
    for (std::size_t i = 0; i < n; ++i) {
      acc[i] &= v[i];
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      acc[i] |= v[i];
    }
  }
}

// Widths up to this grow one column at a time; wider steps use the doubling windows.
constexpr std::int64_t kStepWiden = 16;

// out[x] = AND (erode) or OR of in[x - 1 .. x + 1]; dots outside the row count as clear, and
// bits past the width may be set when dilating.
void widen_by_one(const std::uint64_t *__restrict in, std::size_t words, bool erode,
                  std::uint64_t *__restrict out) {
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint64_t v = in[i];
    const std::uint64_t after = i + 1 < words ? in[i + 1] : 0;
    const std::uint64_t left = (v << 1) | (before >> 63);
    const std::uint64_t right = (v >> 1) | (after << 63);
    out[i] = erode ? v & left & right : v | left | right;
    before = v;
  }
}

// out + l * words = the row under the run [-levels[l], levels[l]], levels ascending. Each level
// widens the one before it a column each side per step (the run [-k, k] is k steps of [-1, 1],
// clear outside the row alike); a level far past the one before it takes doubling windows.
void horizontal_levels(const std::uint64_t *in, std::size_t words, std::uint32_t width,
                       const std::vector<std::int32_t> &levels, bool erode, std::uint64_t *out,
                       std::vector<std::uint64_t> &scratch, std::vector<std::uint64_t> &shifted) {
  shifted.resize(2 * words);
  std::int64_t done = 0; // `from` holds the row under [-done, done]
  const std::uint64_t *from = in;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    std::uint64_t *o = out + l * words;
    const std::int64_t half = levels[l];
    if (half - done > kStepWiden) {
      window_row(in, words, width, -half, 2 * half + 1, erode, o, scratch);
    } else if (half == done) {
      std::copy_n(from, words, o);
    } else {
      for (std::int64_t k = done + 1; k <= half; ++k) {
        std::uint64_t *to = k == half ? o : shifted.data() + (k % 2) * words;
        widen_by_one(from, words, erode, to);
        from = to;
      }
      o[words - 1] &= tail_mask(width);
    }
    done = half;
    from = o;
  }
}

void morph_bits(const BitPlane &in, BitPlane &out, const RowRuns &shape, std::size_t threads,
                bool erode) {
  if (in.width != out.width || in.height != out.height || in.words != out.words ||
      !out.row_map.empty() || out.bits.size() != out.words * out.height ||
      (in.row_map.empty() ? in.bits.size() != in.words * in.height
                          : in.row_map.size() != in.height)) {
    throw std::invalid_argument("erode_bits/dilate_bits: planes differ in size");
  }
  if (shape.reach < 0 || shape.half.size() != static_cast<std::size_t>(2 * shape.reach + 1) ||
      std::any_of(shape.half.begin(), shape.half.end(), [](std::int32_t h) { return h < 0; })) {
    throw std::invalid_argument("erode_bits/dilate_bits: malformed structuring element");
  }
  const std::size_t h = in.height;
  const std::size_t words = in.words;
  if (h == 0 || words == 0) {
    return;
  }
  // Rows equal to the row above share its horizontal passes.
  std::vector<std::uint32_t> id(h);
  std::vector<std::uint32_t> first_row;
  for (std::size_t y = 0; y < h; ++y) {
    if (in.same_as_above(y)) {
      id[y] = id[y - 1];
    } else {
      id[y] = static_cast<std::uint32_t>(first_row.size());
      first_row.push_back(static_cast<std::uint32_t>(y));
    }
  }
  std::vector<std::int32_t> levels(shape.half);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  std::vector<std::uint32_t> level_of(shape.half.size());
  for (std::size_t r = 0; r < shape.half.size(); ++r) {
    level_of[r] = static_cast<std::uint32_t>(
        std::lower_bound(levels.begin(), levels.end(), shape.half[r]) - levels.begin());
  }
  // The widest level over any span of the element's rows: level_most[j][i] = the widest of rows
  // i .. i + 2^j - 1, so each run of equal rows under an output row takes its level in one step.
  std::vector<std::vector<std::uint32_t>> level_most{level_of};
  for (std::size_t span = 2; span <= level_of.size(); span *= 2) {
    const std::vector<std::uint32_t> &half_span = level_most.back();
    std::vector<std::uint32_t> next(level_of.size() - span + 1);
    for (std::size_t i = 0; i < next.size(); ++i) {
      next[i] = std::max(half_span[i], half_span[i + span / 2]);
    }
    level_most.push_back(std::move(next));
  }
  const auto widest = [&](std::size_t from, std::size_t to) { // rows [from, to] of the element
    const auto j = static_cast<std::size_t>(std::bit_width(to - from + 1) - 1);
    return std::max(level_most[j][from], level_most[j][to + 1 - (std::size_t{1} << j)]);
  };
  const std::size_t ids = first_row.size();
  first_row.push_back(static_cast<std::uint32_t>(h)); // the end of the last id's rows
  const std::size_t nl = levels.size();
  const std::int64_t reach = shape.reach;
  const auto hh = static_cast<std::int64_t>(h);
  // The rows under one output row have at most 2 * reach + 1 consecutive ids, so a ring of that
  // many slots holds all their horizontal passes at once.
  const std::size_t slots = std::min<std::size_t>(ids, 2 * static_cast<std::size_t>(reach) + 1);
  parallel_for_rows(h, threads, [&](std::size_t first, std::size_t end) {
    std::vector<std::uint64_t> ring(slots * nl * words);
    std::vector<std::int64_t> slot_id(slots, -1);
    std::vector<std::uint64_t> scratch;
    std::vector<std::uint64_t> shifted;
    const auto pass = [&](std::uint32_t row_id, std::uint32_t level) {
      const std::size_t slot = row_id % slots;
      std::uint64_t *base = ring.data() + slot * nl * words;
      if (slot_id[slot] != row_id) {
        horizontal_levels(in.row(first_row[row_id]), words, in.width, levels, erode, base, scratch,
                          shifted);
        slot_id[slot] = row_id;
      }
      return base + std::size_t{level} * words;
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> terms;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> previous;
    for (std::size_t yu = first; yu < end; ++yu) {
      std::uint64_t *o = out.row(yu);
      const auto y = static_cast<std::int64_t>(yu);
      if (erode && (y - reach < 0 || y + reach >= hh)) {
        std::fill_n(o, words, std::uint64_t{0});
        previous.clear();
        continue;
      }
      const std::int64_t lo = std::max<std::int64_t>(-reach, -y);
      const std::int64_t hi = std::min<std::int64_t>(reach, hh - 1 - y);
      // Equal rows under the element merge into one term of the widest of their runs.
      terms.clear();
      const std::uint32_t last = id[static_cast<std::size_t>(y + hi)];
      for (std::uint32_t r = id[static_cast<std::size_t>(y + lo)]; r <= last; ++r) {
        const std::int64_t from = std::max<std::int64_t>(first_row[r], y + lo);
        const std::int64_t to = std::min<std::int64_t>(first_row[r + 1] - 1, y + hi);
        terms.emplace_back(r, widest(static_cast<std::size_t>(from - y + reach),
                                     static_cast<std::size_t>(to - y + reach)));
      }
      if (terms == previous) {
        std::copy_n(o - words, words, o);
        continue;
      }
      std::copy_n(pass(terms.front().first, terms.front().second), words, o);
      for (std::size_t t = 1; t < terms.size(); ++t) {
        combine(o, pass(terms[t].first, terms[t].second), words, erode);
      }
      std::swap(terms, previous);
    }
  });
}

} // namespace

bool BitPlane::any() const {
  return std::any_of(bits.begin(), bits.end(), [](std::uint64_t w) { return w != 0; });
}

bool BitPlane::same_as_above(std::size_t y) const {
  if (y == 0) {
    return false;
  }
  const std::uint64_t *r = row(y);
  const std::uint64_t *above = row(y - 1);
  return r == above || std::equal(r, r + words, above);
}

void pack_bits(const std::uint8_t *bytes, std::uint32_t width, std::uint64_t *out,
               std::uint8_t mask) {
  const std::size_t w = width;
  std::size_t x = 0;
  std::size_t word = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i m = _mm_set1_epi8(static_cast<char>(mask));
  for (; x + 64 <= w; x += 64, ++word) {
    std::uint64_t v = 0;
    for (std::size_t q = 0; q < 4; ++q) {
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + x + 16 * q)); // NOLINT
      const auto clear = static_cast<std::uint64_t>(
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, m), zero))));
      v |= (~clear & 0xFFFFu) << (16 * q);
    }
    out[word] = v;
  }
#endif
  for (; x < w; x += 64, ++word) {
    std::uint64_t v = 0;
    const std::size_t n = std::min<std::size_t>(64, w - x);
    for (std::size_t j = 0; j < n; ++j) {
      v |= static_cast<std::uint64_t>((bytes[x + j] & mask) != 0) << j;
    }
    out[word] = v;
  }
}

namespace {

void unpack_bits_portable(const std::uint64_t *bits, std::size_t from, std::size_t w,
                          std::uint8_t *out) {
  std::size_t x = from;
  for (; x + 8 <= w; x += 8) {
    const std::uint64_t v = kByteTable[(bits[x / 64] >> (x % 64)) & 0xFFu];
    std::memcpy(out + x, &v, 8);
  }
  for (; x < w; ++x) {
    out[x] = ((bits[x / 64] >> (x % 64)) & 1u) != 0 ? 0xFF : 0x00;
  }
}

#if defined(__x86_64__)
// 32 dots per step: each byte takes the byte of the word holding its bit, keeps that bit, and
// becomes 255 when it is set.
__attribute__((target("avx2"))) void unpack_bits_avx2(const std::uint64_t *bits, std::size_t w,
                                                      std::uint8_t *out) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  std::size_t x = 0;
  for (; x + 32 <= w; x += 32) {
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t *>(bits) + x / 8, 4);
    const __m256i b = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(v)), spread);
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(b, bit), bit);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), set); // NOLINT
  }
  unpack_bits_portable(bits, x, w, out);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}
#endif

#if defined(__x86_64__)
// 32 columns per step, two blocks of 16: each 128-bit lane loads its block's bytes and shuffles
// them into column order; a byte's bit b shifted to bit 7 is picked out by the byte sign mask.
__attribute__((target("avx2"))) void
pack_sampled_avx2(const std::uint8_t *src, const std::uint32_t *base, const std::uint8_t *shuffle,
                  std::size_t words, std::uint64_t *const *outs, const unsigned *bits,
                  std::size_t n) {
  __m128i count[8] = {}; // NOLINT
  for (std::size_t k = 0; k < n; ++k) {
    count[k] = _mm_cvtsi32_si128(static_cast<int>(7 - bits[k]));
  }
  for (std::size_t i = 0; i < words; ++i) {
    std::array<std::uint64_t, 8> acc{};
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t b = 4 * i + 2 * half;
      const __m256i bytes = _mm256_set_m128i(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + base[b + 1])), // NOLINT
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + base[b])));    // NOLINT
      const __m256i v = _mm256_shuffle_epi8(
          bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(shuffle + 16 * b))); // NOLINT
      for (std::size_t k = 0; k < n; ++k) {
        const auto m =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_sll_epi16(v, count[k])));
        acc[k] |= std::uint64_t{m} << (32 * half);
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      outs[k][i] = acc[k];
    }
  }
}
#endif

} // namespace

ColumnSampler::ColumnSampler(std::vector<std::uint32_t> col) : col_(std::move(col)) {
  const std::size_t words = (col_.size() + 63) / 64;
  std::uint32_t most = 0;
  for (const std::uint32_t c : col_) {
    most = std::max(most, c);
  }
  source_bytes_ = col_.empty() ? 0 : std::size_t{most} + 1;
  base_.assign(4 * words, 0);
  shuffle_.assign(64 * words, 0x80);
  for (std::size_t b = 0; b < base_.size(); ++b) {
    const std::size_t from = 16 * b;
    const std::size_t to = std::min(col_.size(), from + 16);
    if (from >= to) {
      continue;
    }
    const auto [lo, hi] = std::minmax_element(col_.begin() + static_cast<std::ptrdiff_t>(from),
                                              col_.begin() + static_cast<std::ptrdiff_t>(to));
    if (*hi - *lo >= 16) {
      // A block reading farther apart than a shuffle reaches: column by column instead.
      base_.clear();
      shuffle_.clear();
      return;
    }
    base_[b] = *lo;
    for (std::size_t x = from; x < to; ++x) {
      shuffle_[x] = static_cast<std::uint8_t>(col_[x] - *lo);
    }
  }
  if (!base_.empty()) {
    source_bytes_ =
        std::max<std::size_t>(source_bytes_, *std::max_element(base_.begin(), base_.end()) + 16);
  }
}

void ColumnSampler::pack(const std::uint8_t *src, std::uint64_t *const *outs, const unsigned *bits,
                         std::size_t n) const {
  if (n > 8) {
    throw std::invalid_argument("ColumnSampler::pack: at most 8 bits");
  }
  const std::size_t words = (col_.size() + 63) / 64;
#if defined(__x86_64__)
  if (!base_.empty() && has_avx2()) {
    pack_sampled_avx2(src, base_.data(), shuffle_.data(), words, outs, bits, n);
    return;
  }
#endif
  for (std::size_t i = 0; i < words; ++i) {
    std::array<std::uint64_t, 8> acc{};
    const std::size_t end = std::min(col_.size(), 64 * i + 64);
    for (std::size_t x = 64 * i; x < end; ++x) {
      const unsigned v = src[col_[x]];
      for (std::size_t k = 0; k < n; ++k) {
        acc[k] |= std::uint64_t{(v >> bits[k]) & 1u} << (x % 64);
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      outs[k][i] = acc[k];
    }
  }
}

void unpack_bits(const std::uint64_t *bits, std::uint32_t width, std::uint8_t *out) {
#if defined(__x86_64__)
  if (has_avx2()) {
    unpack_bits_avx2(bits, width, out);
    return;
  }
#endif
  unpack_bits_portable(bits, 0, width, out);
}

void window_row(const std::uint64_t *in, std::size_t words, std::uint32_t width, std::int64_t start,
                std::int64_t len, bool erode, std::uint64_t *out,
                std::vector<std::uint64_t> &scratch) {
  if (words == 0) {
    return;
  }
  if (len <= 1) {
    shift_row(in, words, start, out);
  } else {
    // r[x] = op of in[x .. x + m - 1], m doubling up to the largest power of two within len. The
    // row sits between clear margins wide enough that windows reaching past its ends are whole.
    const std::int64_t far = std::max<std::int64_t>(std::abs(start), std::abs(start + len)) + len;
    const auto margin = static_cast<std::size_t>(far / 64 + 1);
    const std::size_t total = words + 2 * margin;
    scratch.assign(3 * total, 0);
    std::uint64_t *r = scratch.data();
    std::uint64_t *tmp = r + total;
    std::uint64_t *acc = tmp + total;
    std::copy_n(in, words, r + margin);
    std::int64_t m = 1;
    while (2 * m <= len) {
      shift_row(r, total, m, tmp);
      combine(r, tmp, total, erode);
      m *= 2;
    }
    shift_row(r, total, start, acc);
    if (m < len) {
      shift_row(r, total, start + len - m, tmp);
      combine(acc, tmp, total, erode);
    }
    std::copy_n(acc + margin, words, out);
  }
  out[words - 1] &= tail_mask(width);
}

void erode_bits(const BitPlane &in, BitPlane &out, const RowRuns &shape, std::size_t threads) {
  morph_bits(in, out, shape, threads, true);
}

void dilate_bits(const BitPlane &in, BitPlane &out, const RowRuns &shape, std::size_t threads) {
  morph_bits(in, out, shape, threads, false);
}

} // namespace pelmo
