#pragma once

// The TIFF codec: one open file, its tags as plain values and its strips and tiles as bytes.
// What the tags mean for the system (channel roles, resolution rules) is decided above.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelmo {

// Tags of the first directory as stored; fields of absent tags keep their defaults, and the
// "defaulted" ones hold the codec's default when absent.
struct TiffTags {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 0; // defaulted
  std::uint16_t bits_per_sample = 0;   // defaulted
  std::uint16_t planar_config = 0;     // defaulted
  std::uint16_t sample_format = 0;     // defaulted
  std::optional<float> x_resolution;
  std::optional<float> y_resolution;
  std::optional<std::uint16_t> resolution_unit;
  std::optional<std::uint16_t> photometric;
  bool has_extra_samples = false;
  std::vector<std::uint16_t> extra_samples;
  std::uint16_t number_of_inks = 0;
  // The InkNames bytes: up to min(NumberOfInks, kMaxInkNames) NUL-terminated names, cut at
  // kInkNamesCopyLimit bytes. Absent when the tag is.
  std::optional<std::string> ink_names;
  bool is_bigtiff = false;
  bool tiled = false;
  std::uint32_t rows_per_strip = 0; // defaulted (the whole image when absent)
  std::uint32_t tile_width = 0;
  std::uint32_t tile_length = 0;
  std::int64_t strip_size = 0; // bytes of one decoded strip, as the codec computes it
  std::int64_t tile_size = 0;  // bytes of one decoded tile
  std::uint32_t strip_count = 0;

  static constexpr std::size_t kMaxInkNames = 64;
  static constexpr std::size_t kInkNamesCopyLimit = kMaxInkNames * 256;
};

// Receives the codec's warnings (is_error false) and errors, already formatted.
using TiffMessageSink = std::function<void(bool is_error, const std::string &text)>;

class TiffFile {
public:
  TiffFile() = default;
  ~TiffFile();
  TiffFile(const TiffFile &) = delete;
  TiffFile &operator=(const TiffFile &) = delete;

  // False when the file cannot be opened as TIFF; the codec's messages go to `sink`.
  bool open(const std::string &path, TiffMessageSink sink);
  void close() noexcept;
  bool is_open() const noexcept { return handle_ != nullptr; }

  TiffTags tags() const;

  // Decodes one strip or tile into `out`; the bytes written, or -1 on a decode error.
  std::int64_t read_strip(std::uint32_t strip, std::span<std::uint8_t> out);
  std::int64_t read_tile(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> out);

private:
  struct Handle;
  Handle *handle_ = nullptr;
};

} // namespace pelmo
