/*
 * Reports an artwork file's kind, pixel size and resolution without decoding pixels, and caches
 * each answer under the file's canonical path. probe canonicalises the path and reads a fresh
 * size, whole-second modification time and content signature. It returns the cached answer only
 * when all three match the stored state; otherwise it runs probe_uncached, which picks the TIFF
 * reader, the codec probe or the PDF renderer by extension. The cache is one mutex-guarded map
 * shared by the whole process, holds at most 64 entries and evicts the one with the oldest stamp.
 * A failed probe, or a file that cannot be identified, leaves no entry for its key.
 */
#include "image/image_meta_probe.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "foundation/logger.h"
#include "foundation/source_identity.h"
#include "image/codec_decode.h"
#include "image/pdf_renderer.h"
#include "image/tiff_reader.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// Above this count, probe evicts the entry with the smallest stamp, and each eviction is one
// linear scan of the map.
constexpr std::size_t kMaxCacheEntries = 64;

// stamp is the cache clock value at the last store or hit, so the smallest stamp marks the least
// recently used entry.
struct CacheEntry {
  ProbeSourceState signature;
  ImageMeta meta;
  std::uint64_t stamp = 0;
};

// Process-wide cache of probe answers, validated by the file's signature on every lookup.
struct ProbeCache {
  // Guards both entries and clock; probe takes it only around lookup and store, never while a
  // decoder reads the file.
  std::mutex mutex;
  std::map<std::string, CacheEntry> entries;
  // Counter handed out as stamps; every hit and every store increments it.
  std::uint64_t clock = 0;
};

// Function-local static, so it is built on first use with thread-safe initialisation and shared by
// every caller.
ProbeCache &probe_cache() {
  static ProbeCache cache;
  return cache;
}

// Both states must be ok, so an unidentified file never matches, not even an equal unidentified
// state, and is never answered from the cache.
bool same_state(const ProbeSourceState &a, const ProbeSourceState &b) {
  return a.ok && b.ok && a.size == b.size && a.mtime == b.mtime &&
         a.content_signature == b.content_signature;
}

// Takes the lock itself, so callers must not already hold cache.mutex.
void erase_entry(const std::string &key) {
  ProbeCache &cache = probe_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.erase(key);
}

} // namespace

// For an existing file, symlinks are resolved so two spellings of it give one key. A missing file
// falls back to weakly_canonical with lexical normalisation, then to the normalized path, and any
// exception returns the input unchanged, so this never throws.
std::string canonical_path_key(std::string_view path) {
  try {
    const fs::path p{normalize_source_path(path)};
    std::error_code ec;
    if (fs::exists(p, ec)) {
      fs::path canonical = fs::canonical(p, ec);
      if (!ec) {
        return canonical.string();
      }
    }
    // weakly_canonical resolves the part of the path that exists and keeps the rest as written;
    // lexically_normal then removes leftover "." and ".." parts.
    fs::path weak = fs::weakly_canonical(p, ec);
    if (!ec) {
      return weak.lexically_normal().string();
    }
    return p.string();
  } catch (...) {
    return std::string(path);
  }
}

namespace {

// A file that cannot be identified is probed without the cache; the reason is logged, as the
// probe's own error may not mention it.
ProbeSourceState unidentified(const std::string &key, const std::string &reason) {
  Logger::instance().log(LogLevel::Warn, "ImageMetaProbe: cannot identify '", key, "': ", reason,
                         "; the answer is not cached");
  return {};
}

} // namespace

// Each failure path returns a default state with ok false after a warning, and same_state never
// matches such a state.
ProbeSourceState probe_source_state(const std::string &key) {
  try {
    const fs::path p{key};
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (ec || !fs::exists(status)) {
      return unidentified(key, ec ? ec.message() : "no such file");
    }
    const std::uint64_t size = fs::file_size(p, ec);
    if (ec) {
      return unidentified(key, "size: " + ec.message());
    }
    const fs::file_time_type written = fs::last_write_time(p, ec);
    if (ec) {
      return unidentified(key, "modification time: " + ec.message());
    }
    // file_clock time is converted to the system clock and truncated to whole seconds, so two
    // writes within one second at equal size are told apart only by the content signature.
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const std::int64_t mtime =
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    ProbeSourceState signature;
    std::string error;
    if (!probe_source_metadata(key, signature.content_signature, &error)) {
      return unidentified(key, error);
    }
    signature.size = size;
    signature.mtime = mtime;
    signature.ok = true;
    return signature;
  } catch (const std::exception &e) {
    return unidentified(key, e.what());
  } catch (...) {
    return unidentified(key, "unknown error");
  }
}

// Prefers the larger positive axis, then whichever axis is positive, then a positive fallback,
// then 300. Example: 300 by 600 gives 600; 0 by 72 gives 72; both 0 with fallback 0 gives 300.
float effective_dpi(float dpi_x, float dpi_y, float fallback) {
  if (dpi_x > 0.0F && dpi_y > 0.0F) {
    return dpi_x > dpi_y ? dpi_x : dpi_y;
  }
  if (dpi_x > 0.0F) {
    return dpi_x;
  }
  if (dpi_y > 0.0F) {
    return dpi_y;
  }
  return fallback > 0.0F ? fallback : 300.0F;
}

int default_source_dpi() { return 300; }

// Returns 600 as soon as any source is above 350 dpi, otherwise 300, including for an empty span.
// Example: {300, 360} gives 600; {350} gives 300.
int choose_layout_dpi(std::span<const float> source_dpis) {
  for (const float dpi : source_dpis) {
    if (dpi > 350.0F) {
      return 600;
    }
  }
  return 300;
}

// Extensions are tried in the order TIFF, codec, PDF. A missing resolution becomes 300 for TIFF
// and PDF and 96 for codec images; a missing y copies x, except for PDF, where each axis falls
// back to 300 on its own.
ImageMeta ImageMetaProbe::probe_uncached(const std::string &path) {
  // A FIFO or device would block the reader or never end.
  std::error_code ec;
  const fs::file_status status = fs::status(fs::path(path), ec);
  // A status error or a missing file is not rejected here; the path goes on to the extension
  // checks.
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    throw std::runtime_error("ImageMetaProbe: not a regular file: " + path);
  }
  ImageMeta meta;
  fill_image_paths(meta, path);
  // Replaces the absolute_path set by fill_image_paths with the canonical key, so the record names
  // the same path as the cache key.
  meta.absolute_path = canonical_path_key(path);
  if (is_tiff_path(path)) {
    TiffReader reader;
    reader.open(path);
    const TiffMeta tiff = reader.read_meta();
    reader.close();
    meta.kind = ImageKind::Tiff;
    meta.width = tiff.width;
    meta.height = tiff.height;
    meta.dpi_x = tiff.dpi_x > 0.0F ? tiff.dpi_x : 300.0F;
    meta.dpi_y = tiff.dpi_y > 0.0F ? tiff.dpi_y : meta.dpi_x;
  } else if (is_codec_path(path)) {
    const CodecFrameInfo frame = codec_probe_frame(path);
    meta.kind = ImageKind::Codec;
    meta.width = frame.width;
    meta.height = frame.height;
    meta.dpi_x = frame.dpi_x > 0.0F ? frame.dpi_x : 96.0F;
    meta.dpi_y = frame.dpi_y > 0.0F ? frame.dpi_y : meta.dpi_x;
  } else if (has_pdf_extension(path)) {
    // Only page 0 is probed, at 300 dpi.
    const PdfPageInfo page = PdfRenderer::probe(path, 0, 300.0F);
    meta.kind = ImageKind::Pdf;
    meta.width = page.width_px;
    meta.height = page.height_px;
    meta.dpi_x = page.dpi_x > 0.0F ? page.dpi_x : 300.0F;
    meta.dpi_y = page.dpi_y > 0.0F ? page.dpi_y : 300.0F;
  } else {
    throw std::runtime_error("ImageMetaProbe: unsupported image extension: " + path);
  }
  meta.dpi = effective_dpi(meta.dpi_x, meta.dpi_y, 300.0F);
  return meta;
}

ImageMeta ImageMetaProbe::probe(const std::string &path) {
  // The key and signature are computed before locking, so no file system call and no signature
  // read runs under the mutex.
  const std::string key = canonical_path_key(path);
  const ProbeSourceState signature = probe_source_state(key);
  ProbeCache &cache = probe_cache();
  {
    std::lock_guard lock(cache.mutex);
    const auto it = cache.entries.find(key);
    if (it != cache.entries.end() && same_state(it->second.signature, signature)) {
      // A hit refreshes the stamp, so the entry counts as recently used at eviction time.
      it->second.stamp = ++cache.clock;
      return it->second.meta;
    }
  }

  ImageMeta meta;
  try {
    meta = probe_uncached(path);
  } catch (...) {
    // Any entry left under this key is dropped before the exception is passed on.
    erase_entry(key);
    throw;
  }
  // A zero width or height counts as a failure and is never cached.
  if (meta.width == 0 || meta.height == 0) {
    erase_entry(key);
    throw std::runtime_error("ImageMetaProbe: empty image metadata for " + path);
  }
  // Written as !(x > 0) so that NaN also gets the default, which x <= 0 would let through.
  if (!(meta.dpi_x > 0.0F)) {
    meta.dpi_x = 300.0F;
  }
  if (!(meta.dpi_y > 0.0F)) {
    meta.dpi_y = meta.dpi_x;
  }
  if (!(meta.dpi > 0.0F)) {
    meta.dpi = effective_dpi(meta.dpi_x, meta.dpi_y, 300.0F);
  }

  // Held to the end of the function, so the store and any eviction happen as one step for
  // concurrent probes.
  std::lock_guard lock(cache.mutex);
  // A file that could not be identified is answered but not stored, and any earlier entry for it
  // is removed.
  if (!signature.ok) {
    cache.entries.erase(key);
    return meta;
  }
  // Two threads that miss on one key both probe, and the later store replaces the earlier one.
  cache.entries[key] = CacheEntry{signature, meta, ++cache.clock};
  // Each store adds at most one entry, so with the map capped at 64 this loop runs at most once
  // per call.
  while (cache.entries.size() > kMaxCacheEntries) {
    auto oldest = cache.entries.begin();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) {
        oldest = it;
      }
    }
    cache.entries.erase(oldest);
  }
  return meta;
}

} // namespace pelmo
