/*
 * Shrinks an RGBA8 image by exact area averaging as its rows stream in, and drives a codec reader
 * through it. The constructor works out, for each destination column, which source columns it
 * overlaps and by how much. push_rows sums each source row horizontally into hrow_, then splits it
 * between the one or two destination rows of sums it touches. A row is written into out_ once its
 * span is covered. codec_read_scaled lets the codec reduce first and averages the rest in blocks.
 */
#include "platform/codec_area_scaler.h"

#include <algorithm>
#include <cmath>

namespace pelmo {

namespace {

// Keeps products of a coordinate and a size inside 64 bits.
constexpr std::uint32_t kMaxSide = 1U << 31;

// Source rows are fed to the scaler in blocks of about this many bytes.
constexpr std::uint64_t kScaleBlockBytes = 4U << 20;

// Rounds to nearest and clamps, so float drift just past 255 or below 0 cannot wrap the byte.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5F, 0.0F, 255.0F));
}

} // namespace

AreaScaler::AreaScaler(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width,
                       std::uint32_t dst_height)
    : src_width_(src_width), src_height_(src_height), dst_width_(dst_width),
      dst_height_(dst_height) {
  // Only shrinking is accepted, so a destination column or row spans at least one source column or
  // row, and a source row touches at most two destination rows.
  if (dst_width == 0 || dst_height == 0 || dst_width > src_width || dst_height > src_height ||
      src_width > kMaxSide || src_height > kMaxSide) {
    throw CodecError(CodecErrorKind::Usage,
                     "AreaScaler: unsupported scale " + std::to_string(src_width) + "x" +
                         std::to_string(src_height) + " to " + std::to_string(dst_width) + "x" +
                         std::to_string(dst_height));
  }
  // Source column j spans [j*D, (j+1)*D), destination column x spans [x*S, (x+1)*S).
  const std::uint64_t s = src_width;
  const std::uint64_t d = dst_width;
  first_.resize(dst_width);
  count_.resize(dst_width);
  offset_.resize(dst_width);
  weights_.reserve(std::size_t{src_width} + dst_width);
  for (std::uint64_t x = 0; x < d; ++x) {
    // Example, 3 columns to 2: column 0 covers [0,3) and takes source 0 at 2/3 and source 1 at
    // 1/3; column 1 covers [3,6) and takes 1 at 1/3 and 2 at 2/3. Each column's weights sum to 1.
    const std::uint64_t lo = x * s;
    const std::uint64_t hi = (x + 1) * s;
    const std::uint64_t j0 = lo / d;
    const std::uint64_t j1 = (hi + d - 1) / d; // one past the last source column
    first_[x] = static_cast<std::uint32_t>(j0);
    count_[x] = static_cast<std::uint32_t>(j1 - j0);
    offset_[x] = static_cast<std::uint32_t>(weights_.size());
    for (std::uint64_t j = j0; j < j1; ++j) {
      const std::uint64_t overlap = std::min((j + 1) * d, hi) - std::max(j * d, lo);
      weights_.push_back(static_cast<float>(static_cast<double>(overlap) / static_cast<double>(s)));
    }
  }
  hrow_.assign(std::size_t{dst_width} * 4, 0.0F);
  current_.assign(hrow_.size(), 0.0F);
  next_.assign(hrow_.size(), 0.0F);
  out_.resize(std::size_t{dst_width} * dst_height * 4);
}

void AreaScaler::push_rows(std::span<const std::uint8_t> rows, std::uint32_t count) {
  const std::size_t stride = std::size_t{src_width_} * 4;
  // src_row_ never exceeds src_height_, so the subtraction cannot wrap. Pushing past the last row,
  // or passing a span that is too short, throws before any row is touched.
  if (count > src_height_ - src_row_ || rows.size() < stride * count) {
    throw CodecError(CodecErrorKind::Usage, "AreaScaler::push_rows: more rows than the source has");
  }
  for (std::uint32_t r = 0; r < count; ++r) {
    push_row(rows.data() + stride * r);
  }
}

void AreaScaler::push_row(const std::uint8_t *row) {
  float *h = hrow_.data();
  for (std::uint32_t x = 0; x < dst_width_; ++x) {
    const std::uint8_t *p = row + std::size_t{first_[x]} * 4;
    const float *w = weights_.data() + offset_[x];
    float r = 0.0F;
    float g = 0.0F;
    float b = 0.0F;
    float a = 0.0F;
    for (std::uint32_t k = 0; k < count_[x]; ++k, p += 4) {
      // Colours are summed premultiplied by alpha, and a keeps the alpha-weighted total, so
      // emit_row can divide the colour back out.
      const float wa = w[k] * static_cast<float>(p[3]);
      r += wa * static_cast<float>(p[0]);
      g += wa * static_cast<float>(p[1]);
      b += wa * static_cast<float>(p[2]);
      a += wa;
    }
    h[x * 4] = r;
    h[x * 4 + 1] = g;
    h[x * 4 + 2] = b;
    h[x * 4 + 3] = a;
  }
  // Source row j spans [j*D, (j+1)*D), destination row i spans [i*S, (i+1)*S).
  const std::uint64_t s = src_height_;
  const std::uint64_t d = dst_height_;
  const std::uint64_t lo = std::uint64_t{src_row_} * d;
  const std::uint64_t hi = lo + d;
  // Example, 3 rows to 2: source row 0 gives 2/3 to row 0. Row 1 gives 1/3 to row 0 and 1/3 to row
  // 1, which completes row 0. Row 2 gives 2/3 to row 1 and completes it.
  const std::uint64_t row_end = (std::uint64_t{dst_row_} + 1) * s;
  const float in_current =
      static_cast<float>(static_cast<double>(std::min(hi, row_end) - lo) / static_cast<double>(s));
  for (std::size_t i = 0; i < hrow_.size(); ++i) {
    current_[i] += in_current * h[i];
  }
  if (hi > row_end) {
    const float in_next =
        static_cast<float>(static_cast<double>(hi - row_end) / static_cast<double>(s));
    for (std::size_t i = 0; i < hrow_.size(); ++i) {
      next_[i] += in_next * h[i];
    }
  }
  ++src_row_;
  // The swap keeps the spill from this source row as the start of the next destination row; next_
  // is then cleared for the row after.
  if (hi >= row_end) {
    emit_row(current_);
    std::swap(current_, next_);
    std::fill(next_.begin(), next_.end(), 0.0F);
  }
}

void AreaScaler::emit_row(std::vector<float> &sums) {
  // Rows beyond the destination height are dropped.
  if (dst_row_ >= dst_height_) {
    return;
  }
  std::uint8_t *out = out_.data() + std::size_t{dst_row_} * dst_width_ * 4;
  for (std::uint32_t x = 0; x < dst_width_; ++x) {
    const float *p = sums.data() + std::size_t{x} * 4;
    const float a = p[3];
    std::uint8_t *q = out + std::size_t{x} * 4;
    // Dividing by the summed alpha undoes the premultiplication. a is a mean of 0..255 alphas with
    // weights summing to 1, so it is the output alpha. Fully transparent areas come out as all
    // zeros.
    if (a > 0.0F) {
      q[0] = to_byte(p[0] / a);
      q[1] = to_byte(p[1] / a);
      q[2] = to_byte(p[2] / a);
      q[3] = to_byte(a);
    } else {
      q[0] = q[1] = q[2] = q[3] = 0;
    }
  }
  ++dst_row_;
}

std::vector<std::uint8_t> AreaScaler::take() {
  if (!done()) {
    throw CodecError(CodecErrorKind::Usage, "AreaScaler::take: source rows are missing");
  }
  return std::move(out_);
}

std::vector<std::uint8_t> codec_read_scaled(CodecReader &reader, std::uint32_t dst_width,
                                            std::uint32_t dst_height) {
  reader.request_reduced_size(dst_width, dst_height);
  const std::uint32_t w = reader.output_width();
  const std::uint32_t h = reader.output_height();
  // The codec may already have reduced to the exact size, and then no averaging is needed.
  if (w == dst_width && h == dst_height) {
    return codec_read_all(reader);
  }
  // The scaler is built before the block is sized. A zero target, or a reader that came out
  // smaller than the target, throws here, so h is at least 1 for the clamp below.
  AreaScaler scaler(w, h, dst_width, dst_height);
  const std::uint64_t stride = std::uint64_t{w} * 4;
  // Example: width 1000 gives a 4000-byte stride, so 1048 rows fit a 4 MiB block. A row wider than
  // the block budget still gets one row per block.
  const auto block_rows =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kScaleBlockBytes / stride, 1, h));
  std::vector<std::uint8_t> block(static_cast<std::size_t>(stride * block_rows));
  for (std::uint32_t y = 0; y < h; y += block_rows) {
    const std::uint32_t n = std::min(block_rows, h - y);
    reader.read_rows(y, n, block);
    scaler.push_rows(block, n);
  }
  return scaler.take();
}

} // namespace pelmo
