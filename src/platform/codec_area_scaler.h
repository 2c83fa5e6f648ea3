#pragma once

#include "platform/codec_reader.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pelmo {

// Shrinks an RGBA8 image by exact area averaging while its rows stream in, top row first.
// Only two destination rows of sums are kept, so the source is never held whole. Colours are
// weighted by alpha so that transparent pixels do not darken the edges they border.
class AreaScaler {
public:
  // Destination sizes must be between 1 and the source size.
  AreaScaler(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width,
             std::uint32_t dst_height);

  // Feeds the next `count` source rows (count x src_width x 4 bytes).
  void push_rows(std::span<const std::uint8_t> rows, std::uint32_t count);

  bool done() const noexcept { return src_row_ == src_height_; }

  // The destination image (dst_width x dst_height x 4 bytes) once every row was pushed.
  std::vector<std::uint8_t> take();

private:
  void push_row(const std::uint8_t *row);
  void emit_row(std::vector<float> &sums);

  std::uint32_t src_width_;
  std::uint32_t src_height_;
  std::uint32_t dst_width_;
  std::uint32_t dst_height_;
  std::uint32_t src_row_ = 0;
  std::uint32_t dst_row_ = 0;
  // Horizontal weights: for destination column x, source columns first_[x] ..
  // first_[x] + count_[x] - 1 with weights from weights_ starting at offset_[x].
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> count_;
  std::vector<std::uint32_t> offset_;
  std::vector<float> weights_;
  std::vector<float> hrow_;
  std::vector<float> current_;
  std::vector<float> next_;
  std::vector<std::uint8_t> out_;
};

// Decodes `reader` scaled to exactly dst_width x dst_height (each between 1 and the full
// size), letting the codec reduce while decoding where it can and averaging the rest.
// Throws CodecError.
std::vector<std::uint8_t> codec_read_scaled(CodecReader &reader, std::uint32_t dst_width,
                                            std::uint32_t dst_height);

} // namespace pelmo
