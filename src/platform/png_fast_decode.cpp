#include "platform/png_fast_decode.h"

#include "platform/cpu_count.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>
#endif

namespace pelmo::codec_detail {

namespace {

constexpr std::uint32_t kIdat = 0x49444154;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::size_t kInputBlock = 256 * 1024;
// Rows are inflated and unfiltered in blocks of about this size.
constexpr std::size_t kBlockBytes = 256 * 1024;
// A zlib header for deflate with the full 32 KiB window. Other windows are left to libpng:
// with a smaller one, whether a far match succeeds depends on how output is buffered.
constexpr std::uint8_t kZlibCmf = 0x78;

std::uint32_t be32(const std::uint8_t *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The IDAT length libpng refuses beyond ("chunk data is too large") is never below this.
std::uint64_t idat_length_limit(std::uint32_t width, std::uint32_t height, int channels) {
  const std::uint64_t row_factor = std::uint64_t{width} * static_cast<std::uint64_t>(channels) + 1;
  std::uint64_t limit = kMaxChunkLength;
  if (height <= std::numeric_limits<std::uint32_t>::max() / row_factor) {
    limit = height * row_factor;
  }
  const std::uint64_t factor = std::min<std::uint64_t>(row_factor, 32566);
  limit += 6 + 5 * (limit / factor + 1);
  return std::min<std::uint64_t>(limit, kMaxChunkLength);
}

// Unfiltering of bytes [begin, end) of one row in place; `prior` is the row above, already
// unfiltered (zeros for the first row). Bytes before `begin` are already unfiltered and give the
// left neighbours, so a row can be done in segments. Bpp is 3 or 4: one pixel per step, in
// 16-bit lanes where it needs them.
#if defined(__SSE2__)

// Pixels move through general registers: a three-byte copy through memory would stall on
// store forwarding.
template <int Bpp> __m128i load_px(const std::uint8_t *p) {
  if constexpr (Bpp == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  } else {
    std::uint16_t lo;
    std::memcpy(&lo, p, 2);
    const std::uint32_t v = std::uint32_t{lo} | (std::uint32_t{p[2]} << 16);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  }
}

template <int Bpp> void store_px(std::uint8_t *p, __m128i v) {
  const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  if constexpr (Bpp == 4) {
    std::memcpy(p, &bits, 4);
  } else {
    const auto lo = static_cast<std::uint16_t>(bits);
    std::memcpy(p, &lo, 2);
    p[2] = static_cast<std::uint8_t>(bits >> 16);
  }
}

template <int Bpp> __m128i left_px(const std::uint8_t *p, std::size_t begin) {
  return begin == 0 ? _mm_setzero_si128() : load_px<Bpp>(p + begin - Bpp);
}

template <int Bpp> void unfilter_sub(std::uint8_t *row, std::size_t begin, std::size_t end) {
  __m128i a = left_px<Bpp>(row, begin);
  for (std::size_t i = begin; i < end; i += Bpp) {
    a = _mm_add_epi8(load_px<Bpp>(row + i), a);
    store_px<Bpp>(row + i, a);
  }
}

template <int Bpp>
void unfilter_avg(std::uint8_t *__restrict row, const std::uint8_t *__restrict prior,
                  std::size_t begin, std::size_t end) {
  const __m128i ones = _mm_set1_epi8(1);
  __m128i a = left_px<Bpp>(row, begin);
  for (std::size_t i = begin; i < end; i += Bpp) {
    const __m128i b = load_px<Bpp>(prior + i);
    // Floor average from the rounding one.
    __m128i avg = _mm_avg_epu8(a, b);
    avg = _mm_sub_epi8(avg, _mm_and_si128(_mm_xor_si128(a, b), ones));
    a = _mm_add_epi8(load_px<Bpp>(row + i), avg);
    store_px<Bpp>(row + i, a);
  }
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

template <int Bpp>
void unfilter_paeth(std::uint8_t *__restrict row, const std::uint8_t *__restrict prior,
                    std::size_t begin, std::size_t end) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = _mm_unpacklo_epi8(left_px<Bpp>(row, begin), zero);   // left
  __m128i c = _mm_unpacklo_epi8(left_px<Bpp>(prior, begin), zero); // upper left
  for (std::size_t i = begin; i < end; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(load_px<Bpp>(prior + i), zero);
    __m128i d = _mm_unpacklo_epi8(load_px<Bpp>(row + i), zero);
    // p = a + b - c; distances to a, b and c.
    __m128i pa = _mm_sub_epi16(b, c);
    __m128i pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = abs16(pa);
    pb = abs16(pb);
    pc = abs16(pc);
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i nearest =
        select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
    // The high bytes stay zero: both addends have them zero.
    d = _mm_add_epi8(d, nearest);
    store_px<Bpp>(row + i, _mm_packus_epi16(d, d));
    c = b;
    a = d;
  }
}

// The same with SSE4.1's blend and SSSE3's abs: a shorter chain from one pixel to the next,
// which is what bounds Paeth rows.
template <int Bpp>
__attribute__((target("sse4.1"))) void unfilter_paeth_sse41(std::uint8_t *__restrict row,
                                                            const std::uint8_t *__restrict prior,
                                                            std::size_t begin, std::size_t end) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = _mm_unpacklo_epi8(left_px<Bpp>(row, begin), zero);
  __m128i c = _mm_unpacklo_epi8(left_px<Bpp>(prior, begin), zero);
  for (std::size_t i = begin; i < end; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(load_px<Bpp>(prior + i), zero);
    const __m128i d = _mm_unpacklo_epi8(load_px<Bpp>(row + i), zero);
    __m128i pa = _mm_sub_epi16(b, c);
    __m128i pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = _mm_abs_epi16(pa);
    pb = _mm_abs_epi16(pb);
    pc = _mm_abs_epi16(pc);
    // a when pa is the smallest; else b unless pc is below pb.
    const __m128i b_or_c = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
    const __m128i nearest = _mm_blendv_epi8(a, b_or_c, _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)));
    a = _mm_add_epi8(d, nearest);
    store_px<Bpp>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

bool has_sse41() {
  static const bool yes = __builtin_cpu_supports("sse4.1") != 0;
  return yes;
}

template <int Bpp>
void unfilter_paeth_best(std::uint8_t *__restrict row, const std::uint8_t *__restrict prior,
                         std::size_t begin, std::size_t end) {
  if (has_sse41()) {
    unfilter_paeth_sse41<Bpp>(row, prior, begin, end);
  } else {
    unfilter_paeth<Bpp>(row, prior, begin, end);
  }
}

#else

template <int Bpp> void unfilter_sub(std::uint8_t *row, std::size_t begin, std::size_t end) {
  for (std::size_t i = std::max<std::size_t>(begin, Bpp); i < end; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
  }
}

template <int Bpp>
void unfilter_avg(std::uint8_t *__restrict row, const std::uint8_t *__restrict prior,
                  std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned left = i >= Bpp ? row[i - Bpp] : 0U;
    row[i] = static_cast<std::uint8_t>(row[i] + ((left + prior[i]) >> 1));
  }
}

template <int Bpp>
void unfilter_paeth(std::uint8_t *__restrict row, const std::uint8_t *__restrict prior,
                    std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const int a = i >= Bpp ? row[i - Bpp] : 0;
    const int b = prior[i];
    const int c = i >= Bpp ? prior[i - Bpp] : 0;
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    row[i] = static_cast<std::uint8_t>(row[i] + pred);
  }
}

template <int Bpp>
void unfilter_paeth_best(std::uint8_t *__restrict row, const std::uint8_t *__restrict prior,
                         std::size_t begin, std::size_t end) {
  unfilter_paeth<Bpp>(row, prior, begin, end);
}

#endif

void unfilter_up(std::uint8_t *__restrict row, const std::uint8_t *__restrict prior,
                 std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
  }
}

template <int Bpp>
bool unfilter_part(std::uint8_t filter, std::uint8_t *__restrict row,
                   const std::uint8_t *__restrict prior, std::size_t begin, std::size_t end) {
  switch (filter) {
  case 0:
    return true;
  case 1:
    unfilter_sub<Bpp>(row, begin, end);
    return true;
  case 2:
    unfilter_up(row, prior, begin, end);
    return true;
  case 3:
    unfilter_avg<Bpp>(row, prior, begin, end);
    return true;
  case 4:
    unfilter_paeth_best<Bpp>(row, prior, begin, end);
    return true;
  default:
    return false;
  }
}

template <int Bpp>
bool unfilter_row(std::uint8_t filter, std::uint8_t *__restrict row,
                  const std::uint8_t *__restrict prior, std::size_t n) {
  return unfilter_part<Bpp>(filter, row, prior, 0, n);
}

void rgb_to_rgba_plain(const std::uint8_t *__restrict in, std::uint8_t *__restrict out,
                       std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    out[4 * i] = in[3 * i];
    out[4 * i + 1] = in[3 * i + 1];
    out[4 * i + 2] = in[3 * i + 2];
    out[4 * i + 3] = 0xFF;
  }
}

#if defined(__SSE2__)
// Four pixels per shuffle; each load takes 16 bytes for 12, so the last few pixels go the plain
// way and nothing is read past the row.
__attribute__((target("ssse3"))) void rgb_to_rgba_ssse3(const std::uint8_t *__restrict in,
                                                        std::uint8_t *__restrict out,
                                                        std::size_t pixels) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000U));
  std::size_t i = 0;
  for (; i + 16 + 2 <= pixels; i += 16) {
    const std::uint8_t *src = in + 3 * i;
    __m128i *dst = reinterpret_cast<__m128i *>(out + 4 * i);
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 12 * k));
      _mm_storeu_si128(dst + k, _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
    }
  }
  for (; i + 6 <= pixels; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i),
                     _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
  }
  rgb_to_rgba_plain(in + 3 * i, out + 4 * i, pixels - i);
}

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3") != 0;
  return yes;
}
#endif

void rgb_to_rgba(const std::uint8_t *__restrict in, std::uint8_t *__restrict out,
                 std::size_t pixels) {
#if defined(__SSE2__)
  if (has_ssse3()) {
    rgb_to_rgba_ssse3(in, out, pixels);
    return;
  }
#endif
  rgb_to_rgba_plain(in, out, pixels);
}

// Unfilters one whole row of 3- or 4-byte pixels in place; false for an unknown filter.
bool unfilter_pixels(int channels, std::uint8_t filter, std::uint8_t *__restrict row,
                     const std::uint8_t *__restrict prior, std::size_t n) {
  return channels == 3 ? unfilter_row<3>(filter, row, prior, n)
                       : unfilter_row<4>(filter, row, prior, n);
}

// One unfiltered row of 3- or 4-byte pixels as RGBA.
void row_to_rgba(int channels, const std::uint8_t *__restrict row, std::uint8_t *__restrict out,
                 std::uint32_t width) {
  if (channels == 3) {
    rgb_to_rgba(row, out, width);
  } else {
    std::memcpy(out, row, std::size_t{width} * 4);
  }
}

bool read_exact(std::FILE *file, std::uint8_t *out, std::size_t size) {
  return std::fread(out, 1, size, file) == size;
}

// The IDAT data as one zlib stream: reads chunks, checks their CRCs and inflates.
class IdatStream {
public:
  IdatStream(std::FILE *file, std::uint32_t first_idat_length, std::uint64_t idat_limit)
      : file_(file), chunk_left_(first_idat_length), idat_limit_(idat_limit), input_(kInputBlock) {
    static const std::uint8_t kIdatName[4] = {'I', 'D', 'A', 'T'};
    crc_ = crc32(crc32(0L, Z_NULL, 0), kIdatName, 4);
  }

  ~IdatStream() {
    if (z_ready_) {
      inflateEnd(&z_);
    }
  }

  IdatStream(const IdatStream &) = delete;
  IdatStream &operator=(const IdatStream &) = delete;

  bool init() {
    z_ = {};
    if (inflateInit2(&z_, 15) != Z_OK) {
      return false;
    }
    z_ready_ = true;
    return true;
  }

  // Exactly `size` bytes of the stream's output.
  bool inflate_to(std::uint8_t *out, std::size_t size) {
    if (stream_ended_) {
      return false;
    }
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0 && !fill_input()) {
        return false;
      }
      if (!header_checked_) {
        if (z_.next_in[0] != kZlibCmf) {
          return false;
        }
        header_checked_ = true;
      }
      const int ret = inflate(&z_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        stream_ended_ = true;
        return z_.avail_out == 0;
      }
      if (ret != Z_OK && !(ret == Z_BUF_ERROR && z_.avail_in == 0)) {
        return false;
      }
    }
    return true;
  }

  // The image is complete: the stream must end with no more data, at the end of its chunk,
  // whose CRC must hold (libpng reads that far after the last row).
  bool finish() {
    std::uint8_t extra[64];
    while (!stream_ended_) {
      if (z_.avail_in == 0 && !fill_input()) {
        return false;
      }
      z_.next_out = extra;
      z_.avail_out = sizeof extra;
      const int ret = inflate(&z_, Z_NO_FLUSH);
      if (z_.avail_out != sizeof extra) {
        return false;
      }
      if (ret == Z_STREAM_END) {
        stream_ended_ = true;
      } else if (ret != Z_OK && !(ret == Z_BUF_ERROR && z_.avail_in == 0)) {
        return false;
      }
    }
    return z_.avail_in == 0 && chunk_left_ == 0 && check_crc();
  }

private:
  bool check_crc() {
    std::uint8_t stored[4];
    return read_exact(file_, stored, 4) && be32(stored) == static_cast<std::uint32_t>(crc_);
  }

  // Next piece of IDAT data; crosses into the next chunk (zero-length ones too) only once the
  // current one's CRC holds.
  bool fill_input() {
    while (chunk_left_ == 0) {
      std::uint8_t head[8];
      if (!check_crc() || !read_exact(file_, head, 8)) {
        return false;
      }
      const std::uint32_t length = be32(head);
      if (be32(head + 4) != kIdat || length > idat_limit_) {
        return false;
      }
      chunk_left_ = length;
      crc_ = crc32(crc32(0L, Z_NULL, 0), head + 4, 4);
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, input_.size()));
    if (!read_exact(file_, input_.data(), n)) {
      return false;
    }
    crc_ = crc32(crc_, input_.data(), static_cast<uInt>(n));
    chunk_left_ -= n;
    z_.next_in = input_.data();
    z_.avail_in = static_cast<uInt>(n);
    return true;
  }

  std::FILE *file_;
  std::uint64_t chunk_left_;
  std::uint64_t idat_limit_;
  uLong crc_ = 0;
  z_stream z_{};
  bool z_ready_ = false;
  bool header_checked_ = false;
  bool stream_ended_ = false;
  std::vector<std::uint8_t> input_;
};

// Rows go in blocks through a small ring: inflated (on a second thread for large images, a
// block or two ahead), then unfiltered and handed out on the caller's thread. The last block
// is released only once the stream has been seen to end soundly.
class StreamDecoder final : public PngFastDecoder {
public:
  StreamDecoder(std::FILE *file, std::uint32_t width, std::uint32_t height, int channels,
                std::uint32_t first_idat_length, PngDecodeCounts *counts)
      : counts_(counts),
        stream_(file, first_idat_length, idat_length_limit(width, height, channels)), width_(width),
        height_(height), channels_(channels),
        row_bytes_(std::size_t{width} * static_cast<std::size_t>(channels)),
        stride_(row_bytes_ + 1) {
    block_rows_ = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(kBlockBytes / stride_, 1, std::max<std::uint32_t>(height, 1)));
    blocks_ = (height_ - 1) / block_rows_ + 1;
    prior_.assign(row_bytes_, 0);
  }

  ~StreamDecoder() override {
    if (worker_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      changed_.notify_all();
      worker_.join();
    }
  }

  StreamDecoder(const StreamDecoder &) = delete;
  StreamDecoder &operator=(const StreamDecoder &) = delete;

  bool init(bool threaded) {
    if (!stream_.init()) {
      return false;
    }
    const std::size_t slots = threaded && blocks_ >= kMinThreadedBlocks ? kRingSlots : 1;
    ring_.resize(slots);
    for (auto &slot : ring_) {
      slot.resize(std::size_t{block_rows_} * stride_);
    }
    if (slots > 1) {
      worker_ = std::thread([this] { inflate_ahead(); });
    }
    return true;
  }

  bool read_rows(std::uint32_t count, std::uint8_t *out) override {
    if (failed_) {
      return false;
    }
    while (count > 0) {
      if (held_next_ == held_count_ && !take_block()) {
        failed_ = true;
        return false;
      }
      const std::uint32_t n = std::min(count, held_count_ - held_next_);
      const std::uint8_t *block = ring_[held_block_ % ring_.size()].data();
      for (std::uint32_t r = 0; r < n; ++r) {
        const std::uint8_t *row = block + std::size_t{held_next_ + r} * stride_ + 1;
        row_to_rgba(channels_, row, out + std::size_t{r} * width_ * 4, width_);
      }
      out += std::size_t{n} * width_ * 4;
      held_next_ += n;
      count -= n;
    }
    return true;
  }

private:
  static constexpr std::size_t kRingSlots = 3;
  static constexpr std::uint32_t kMinThreadedBlocks = 4;

  std::uint32_t rows_in(std::uint32_t block) const {
    return std::min(block_rows_, height_ - block * block_rows_);
  }

  bool inflate_block(std::uint32_t block) {
    std::uint8_t *dst = ring_[block % ring_.size()].data();
    return stream_.inflate_to(dst, std::size_t{rows_in(block)} * stride_) &&
           (block + 1 < blocks_ || stream_.finish());
  }

  void inflate_ahead() {
    for (std::uint32_t block = 0; block < blocks_; ++block) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || block - released_ < ring_.size(); });
        if (stop_) {
          return;
        }
      }
      const bool ok = inflate_block(block);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
          inflated_ = block + 1;
        } else {
          inflate_failed_ = true;
        }
      }
      changed_.notify_all();
      if (!ok) {
        return;
      }
    }
  }

  // Releases the block handed out last and unfilters the next one.
  bool take_block() {
    const std::uint32_t block = held_count_ == 0 ? 0 : held_block_ + 1;
    if (block >= blocks_) {
      return false;
    }
    if (worker_.joinable()) {
      std::unique_lock<std::mutex> lock(mutex_);
      released_ = block;
      changed_.notify_all();
      changed_.wait(lock, [&] { return inflated_ > block || inflate_failed_; });
      if (inflated_ <= block) {
        return false;
      }
    } else if (!inflate_block(block)) {
      return false;
    }
    std::uint8_t *data = ring_[block % ring_.size()].data();
    const std::uint32_t rows = rows_in(block);
    const std::uint8_t *prior = prior_.data();
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint8_t *row = data + std::size_t{r} * stride_;
      if (!unfilter_pixels(channels_, row[0], row + 1, prior, row_bytes_)) {
        return false;
      }
      prior = row + 1;
    }
    std::memcpy(prior_.data(), prior, row_bytes_);
    held_block_ = block;
    held_count_ = rows;
    held_next_ = 0;
    if (block + 1 == blocks_) {
      if (counts_ != nullptr) {
        ++counts_->fast_decoded;
      }
    }
    return true;
  }

  PngDecodeCounts *counts_;
  IdatStream stream_;
  std::uint32_t width_;
  std::uint32_t height_;
  int channels_;
  std::size_t row_bytes_;
  std::size_t stride_; // filter byte and row
  std::uint32_t block_rows_ = 1;
  std::uint32_t blocks_ = 1;
  std::vector<std::vector<std::uint8_t>> ring_;
  std::vector<std::uint8_t> prior_;
  // The caller's side.
  std::uint32_t held_block_ = 0;
  std::uint32_t held_count_ = 0;
  std::uint32_t held_next_ = 0;
  bool failed_ = false;
  // Shared with the inflating thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t inflated_ = 0; // blocks ready
  std::uint32_t released_ = 0; // blocks before this one may be overwritten
  bool inflate_failed_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// Unfilters rows [0, rows) of a filtered image in place on several threads: row r by thread
// r % threads, in segments; a segment of a row whose filter looks up waits until the row above
// is done past the segment's end. Every filter byte below `rows` must be a valid one.
class Wavefront {
public:
  Wavefront(std::uint8_t *raw, std::size_t row_bytes, std::uint32_t rows, int channels,
            std::size_t segment, const std::uint8_t *zeros)
      : raw_(raw), row_bytes_(row_bytes), stride_(row_bytes + 1), rows_(rows), channels_(channels),
        segment_(segment), zeros_(zeros) {}

  // The caller's thread is one of the `threads`; with fewer to be had, fewer take part.
  void run(unsigned threads) {
    progress_ = std::vector<Progress>(threads);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    std::atomic<unsigned> taking_part{0}; // set once every helper has started
    try {
      for (unsigned id = 1; id < threads; ++id) {
        helpers.emplace_back([this, id, &taking_part] {
          unsigned n = 0;
          for (int spins = 0; (n = taking_part.load(std::memory_order_acquire)) == 0;) {
            pause(spins);
          }
          work(id, n);
        });
      }
    } catch (const std::system_error &) { // the helpers started so far do it
    } catch (const std::bad_alloc &) {
    }
    const auto n = static_cast<unsigned>(helpers.size() + 1);
    for (unsigned id = 0; id < n; ++id) {
      progress_[id].done.store(std::uint64_t{id} * row_bytes_, std::memory_order_relaxed);
    }
    taking_part.store(n, std::memory_order_release);
    work(0, n);
    for (auto &helper : helpers) {
      helper.join();
    }
  }

private:
  // Per thread: r x row_bytes + e once its row r is unfiltered up to byte e; its own rows are
  // done in order, so a larger value also means row r is complete.
  struct alignas(64) Progress {
    std::atomic<std::uint64_t> done{0};
  };

  // Spins a little, then gives the CPU away: the thread waited for may not be running.
  static void pause(int &spins) {
    if (spins < 100) {
      ++spins;
#if defined(__SSE2__)
      _mm_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }

  void work(unsigned id, unsigned threads) {
    if (channels_ == 3) {
      work<3>(id, threads);
    } else {
      work<4>(id, threads);
    }
  }

  template <int Bpp> void work(unsigned id, unsigned threads) {
    std::atomic<std::uint64_t> &mine = progress_[id].done;
    for (std::uint32_t r = id; r < rows_; r += threads) {
      std::uint8_t *row = raw_ + std::size_t{r} * stride_ + 1;
      const std::uint8_t filter = row[-1];
      const std::uint8_t *prior = r == 0 ? zeros_ : row - stride_;
      const std::uint64_t at = std::uint64_t{r} * row_bytes_;
      const bool looks_up = r > 0 && filter >= 2;
      const std::atomic<std::uint64_t> &above = progress_[(r + threads - 1) % threads].done;
      for (std::size_t begin = 0; begin < row_bytes_;) {
        const std::size_t end = std::min(begin + segment_, row_bytes_);
        if (looks_up) {
          const std::uint64_t need = at - row_bytes_ + end;
          for (int spins = 0; above.load(std::memory_order_acquire) < need;) {
            pause(spins);
          }
        }
        unfilter_part<Bpp>(filter, row, prior, begin, end);
        mine.store(at + end, std::memory_order_release);
        begin = end;
      }
    }
  }

  std::uint8_t *raw_;
  std::size_t row_bytes_;
  std::size_t stride_;
  std::uint32_t rows_;
  int channels_;
  std::size_t segment_;
  const std::uint8_t *zeros_;
  std::vector<Progress> progress_;
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// The IDAT data read and inflated in one piece on the first call, several times quicker than
// zlib's streaming inflate; a large image is then unfiltered at once on several threads (up to
// its first bad filter byte), other rows in place as they are asked for. Only a bad
// filter byte can stop it once rows have been handed out. libdeflate takes a few codes zlib
// refuses (more than 286 literal/length or 30 distance codes, code-length runs past the
// table); such a stream gets through only with a checksum made to match what libdeflate makes.
class WholeDecoder final : public PngFastDecoder {
public:
  WholeDecoder(std::FILE *file, std::uint32_t width, std::uint32_t height, int channels,
               std::uint32_t first_idat_length, const PngDecodeOptions &options)
      : options_(options), file_(file), first_idat_length_(first_idat_length),
        idat_limit_(idat_length_limit(width, height, channels)), width_(width), height_(height),
        channels_(channels), row_bytes_(std::size_t{width} * static_cast<std::size_t>(channels)),
        stride_(row_bytes_ + 1) {}

  bool read_rows(std::uint32_t count, std::uint8_t *out) override {
    if (failed_ || count > height_ - next_row_) {
      fail();
      return false;
    }
    if (count == 0) {
      return true;
    }
    if (raw_ == nullptr && !load()) {
      fail();
      return false;
    }
    for (std::uint32_t r = 0; r < count; ++r, ++next_row_) {
      std::uint8_t *row = raw_.get() + std::size_t{next_row_} * stride_;
      if (next_row_ >= unfiltered_) {
        const std::uint8_t *prior = next_row_ == 0 ? zeros_.data() : row - stride_ + 1;
        if (!unfilter_pixels(channels_, row[0], row + 1, prior, row_bytes_)) {
          fail();
          return false;
        }
      }
      row_to_rgba(channels_, row + 1, out + std::size_t{r} * width_ * 4, width_);
    }
    if (next_row_ == height_) {
      release();
      if (options_.counts != nullptr) {
        ++options_.counts->fast_decoded;
        ++options_.counts->whole_inflated;
      }
    }
    return true;
  }

private:
  // Pieces in which chunk data is read: a length in a cut file claims no more memory than this
  // before the read fails.
  static constexpr std::size_t kReadPiece = std::size_t{1} << 20;
  // Smaller images are unfiltered on the caller's thread: starting threads would not pay.
  static constexpr std::uint64_t kMinThreadedBytes = std::uint64_t{1} << 20;
  static constexpr unsigned kMaxThreads = 4;

  void fail() {
    failed_ = true;
    release();
  }

  void release() {
    raw_.reset();
    zeros_ = {};
  }

  bool load() {
    try {
      std::vector<std::uint8_t> stream;
      if (!read_idat(stream) || stream.empty() || stream[0] != kZlibCmf) {
        return false;
      }
      const std::size_t raw_size = std::size_t{height_} * stride_;
      raw_ = std::make_unique_for_overwrite<std::uint8_t[]>(raw_size);
      zeros_.assign(row_bytes_, 0);
      const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
          libdeflate_alloc_decompressor());
      std::size_t used = 0;
      std::size_t made = 0;
      if (inflater == nullptr ||
          libdeflate_zlib_decompress_ex(inflater.get(), stream.data(), stream.size(), raw_.get(),
                                        raw_size, &used, &made) != LIBDEFLATE_SUCCESS ||
          used != stream.size() || made != raw_size) {
        return false;
      }
      unfilter_ahead();
      return true;
    } catch (const std::bad_alloc &) {
      return false;
    }
  }

  // Rows before the first bad filter byte; that row fails when it is asked for, as it would
  // unfiltered on demand.
  void unfilter_ahead() {
    unsigned threads = options_.unfilter_threads;
    std::size_t segment = options_.unfilter_segment;
    if (threads == 0) {
      const unsigned cpus = platform::usable_cpu_count();
      if (cpus == 1 || std::uint64_t{height_} * stride_ < kMinThreadedBytes) {
        return;
      }
      threads = std::min(cpus, kMaxThreads);
      segment = kPngUnfilterSegment;
    }
    segment = std::max<std::size_t>(segment - segment % 12, 12); // whole pixels of 3 or 4 bytes
    std::uint32_t rows = 0;
    while (rows < height_ && raw_[std::size_t{rows} * stride_] <= 4) {
      ++rows;
    }
    Wavefront(raw_.get(), row_bytes_, rows, channels_, segment, zeros_.data()).run(threads);
    unfiltered_ = rows;
  }

  // The data of every IDAT chunk up to the first chunk of another kind or the end of the file,
  // each chunk's CRC checked; in all no longer than one chunk may be.
  bool read_idat(std::vector<std::uint8_t> &stream) {
    static const std::uint8_t kIdatName[4] = {'I', 'D', 'A', 'T'};
    std::uint64_t length = first_idat_length_;
    for (;;) {
      if (length > idat_limit_ - stream.size()) {
        return false;
      }
      const std::size_t start = stream.size();
      for (std::uint64_t left = length; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadPiece));
        const std::size_t at = stream.size();
        stream.resize(at + n);
        if (!read_exact(file_, stream.data() + at, n)) {
          return false;
        }
        left -= n;
      }
      std::uint32_t crc = libdeflate_crc32(0, kIdatName, 4);
      if (length > 0) { // a null buffer would restart the sum
        crc = libdeflate_crc32(crc, stream.data() + start, stream.size() - start);
      }
      std::uint8_t stored[4];
      std::uint8_t next[8];
      if (!read_exact(file_, stored, 4) || be32(stored) != crc) {
        return false;
      }
      if (!read_exact(file_, next, 8) || be32(next + 4) != kIdat) {
        return true;
      }
      length = be32(next);
    }
  }

  PngDecodeOptions options_;
  std::FILE *file_;
  std::uint32_t first_idat_length_;
  std::uint64_t idat_limit_;
  std::uint32_t width_;
  std::uint32_t height_;
  int channels_;
  std::size_t row_bytes_;
  std::size_t stride_; // filter byte and row
  // Filtered rows, unfiltered in place as they are handed out.
  std::unique_ptr<std::uint8_t[]> raw_;
  std::vector<std::uint8_t> zeros_; // the row above the first
  std::uint32_t unfiltered_ = 0;    // rows unfiltered before the first call returned
  std::uint32_t next_row_ = 0;
  bool failed_ = false;
};

} // namespace

std::unique_ptr<PngFastDecoder> start_png_fast_decoder(std::FILE *file, std::uint32_t width,
                                                       std::uint32_t height, int channels,
                                                       std::uint32_t first_idat_length,
                                                       const PngDecodeOptions &options) {
  // One block is at least one row; zlib counts its output in 32 bits.
  const std::uint64_t stride = std::uint64_t{width} * static_cast<std::uint64_t>(channels) + 1;
  if (file == nullptr || width == 0 || height == 0 || (channels != 3 && channels != 4) ||
      stride > (1U << 30) || first_idat_length > kMaxChunkLength ||
      first_idat_length > idat_length_limit(width, height, channels)) {
    return nullptr;
  }
  if (stride * height <= options.whole_inflate_cap) {
    try {
      return std::make_unique<WholeDecoder>(file, width, height, channels, first_idat_length,
                                            options);
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  try {
    auto decoder = std::make_unique<StreamDecoder>(file, width, height, channels, first_idat_length,
                                                   options.counts);
    const unsigned cpus = platform::usable_cpu_count();
    if (!decoder->init(cpus != 1)) {
      return nullptr;
    }
    return decoder;
  } catch (const std::bad_alloc &) {
    return nullptr;
  } catch (const std::system_error &) { // no thread to be had
    return nullptr;
  }
}

} // namespace pelmo::codec_detail
