// Header, row bands, scaled and whole decodes of one BMP, JPEG or WebP file per input through
// the codec layer, and the row source over it. Declared sizes far above the 4 Mpx of the other
// targets are taken on: a file that declares a huge image must fail on its missing data, not
// on its buffers. Above 16 Mpx a valid image alone (a short run-length stream that ends early
// is one) would cost each run seconds and a gigabyte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "fuzz_input_file.h"
#include "image/codec_decode.h"
#include "image/image_loader.h"
#include "image/raster_source.h"
#include "platform/codec_reader.h"

namespace {

#if defined(PELMO_FUZZ_BMP)
constexpr const char *kExtension = ".bmp";
#elif defined(PELMO_FUZZ_JPEG)
constexpr const char *kExtension = ".jpg";
#else
constexpr const char *kExtension = ".webp";
#endif

constexpr std::uint32_t kBandRows = 16;
constexpr std::uint64_t kMaxFuzzPixels = 16U << 20;

void read_in_bands(const std::string &path) {
  const auto reader = pelmo::open_codec_reader(path);
  const std::uint32_t width = reader->output_width();
  const std::uint32_t height = reader->output_height();
  if (std::uint64_t{width} * height > kMaxFuzzPixels) {
    return;
  }
  std::vector<std::uint8_t> band(std::size_t{width} * 4 * kBandRows);
  for (std::uint32_t y = 0; y < height; y += kBandRows) {
    reader->read_rows(y, std::min(kBandRows, height - y), band);
  }
}

template <typename Fn> void refused_or_done(Fn &&fn) {
  try {
    fn();
  } catch (const std::exception &) {
    // Refusing bad input with an error is the expected outcome.
  }
}

void exercise(const std::string &path) {
  const pelmo::CodecFrameInfo frame = pelmo::codec_probe_frame(path);
  if (std::uint64_t{frame.width} * frame.height > kMaxFuzzPixels) {
    return;
  }
  refused_or_done([&] { read_in_bands(path); });
  refused_or_done([&] { pelmo::codec_decode_scaled(path, 64); });
  refused_or_done([&] { pelmo::ImageLoader::load(path); });
  refused_or_done([&] {
    const auto source = pelmo::RasterSource::open(path);
    std::vector<std::uint8_t> rows;
    std::string error;
    const std::uint32_t height = source->metadata().height;
    const std::uint32_t first = height > kBandRows ? height - kBandRows : 0;
    source->read_rows(first, height - first, rows, &error);
    source->read_region({0, 0, 1, 1}, rows, &error);
  });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  pelmo::Logger::instance().set_sink([](pelmo::LogLevel, const std::string &) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string path = pelmo::fuzz::write_input(kExtension, data, size);
  try {
    exercise(path);
  } catch (const std::exception &) {
  }
  return 0;
}
