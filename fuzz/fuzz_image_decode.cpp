// Probe, full decode and row reads of one file image per input, as the system meets artwork.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "fuzz_input_file.h"
#include "image/image_loader.h"
#include "image/image_meta_probe.h"
#include "image/raster_source.h"

namespace {

#if defined(PELMO_FUZZ_TIFF)
constexpr const char *kExtension = ".tif";
#else
constexpr const char *kExtension = ".png";
#endif

// Keeps each run small; the loader itself has no cap for TIFF and holds the whole image.
constexpr std::uint64_t kMaxFuzzPixels = 4U << 20;

void exercise(const std::string &path) {
  const pelmo::ImageMeta meta = pelmo::ImageMetaProbe::probe_uncached(path);
  if (static_cast<std::uint64_t>(meta.width) * meta.height > kMaxFuzzPixels) {
    return;
  }
  try {
    const pelmo::LoadedImage image = pelmo::ImageLoader::load(path);
    (void)image;
  } catch (const std::exception &) {
  }
  const auto source = pelmo::RasterSource::open(path);
  const pelmo::ImageInfo &info = source->metadata();
  std::vector<std::uint8_t> rows;
  std::string error;
  for (std::uint32_t end = info.height; end > 0;) {
    const std::uint32_t first = end > 16 ? end - 16 : 0;
    // A pipeline gives up on a source at its first failed read.
    if (!source->read_rows(first, end - first, rows, &error)) {
      return;
    }
    end = first;
  }
  source->read_region({info.width / 2, info.height / 2, (info.width + 1) / 2, 1}, rows, &error);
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
    // Refusing bad input with an error is the expected outcome.
  }
  return 0;
}
