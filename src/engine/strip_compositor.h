#pragma once

// Composes the placed images of one sheet into horizontal strips of C, M, Y, K, W planes at the
// compose resolution, with caches of decoded images, row sources and scaled item rasters that
// live for the sheet.

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "color/icc_converter.h"
#include "engine/composed_strip.h"
#include "engine/source_signature.h"
#include "image/image_loader.h"
#include "image/image_records.h"
#include "image/raster_source.h"
#include "settings/icc_settings.h"

namespace pelmo {

struct ItemRect;

class StripCompositor {
public:
  struct Config {
    float sheet_width_in = 0.0F;
    float sheet_height_in = 0.0F;
    std::uint32_t dpi = 300;
    std::uint32_t default_rows = 1024;
    std::uint32_t channels = 5;
    std::uint32_t white_generation_mode = 0;
    bool white_choke_enabled = false;
    float white_choke_amount_px_at_300dpi = 0.0F;
    std::uint8_t white_choke_strategy = 2;
    std::uint32_t color_resampling_mode = 0; // 0 smooth, 1 hard
    bool color_resampling_linear_light = false;
    std::uint32_t white_resampling_mode = 0;
    bool white_ink_limit_enabled = false;
    float total_ink_budget_pct = 300.0F;
    float max_white_pct = 400.0F;
    float min_white_pct = 10.0F;
    // Rows of an unscaled, unturned item are copied and converted without blending (the same
    // bytes); false keeps every row on the blending path.
    bool direct_unscaled_rows = true;
    // Strips are composed top down: forward-only sources keep only the rows still to be read.
    bool forward_rows = false;
  };

  // One placed image of the sheet; the rectangle is in inches from the sheet's top-left corner,
  // already turned when `rotated` (the image is then drawn a quarter turn clockwise).
  struct Placement {
    std::string path;
    float x_in = 0.0F;
    float y_in = 0.0F;
    float width_in = 0.0F;
    float height_in = 0.0F;
    bool rotated = false;
  };

  struct RowSpan {
    std::uint64_t index = 0;
    float top_in = 0.0F;
    float bottom_in = 0.0F;
  };

  // A placement's pixel rectangle clipped to the strip (half-open, sheet coordinates).
  struct StripItem {
    const Placement *placement = nullptr;
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };

  enum Counter : std::size_t {
    compose_calls,
    items_seen,
    items_blitted,
    lowmem_items,
    full_load_items,
    pixels_written,
    blit_ns,
    source_open_ns,
    source_read_ns,
    image_load_ns,
    icc_init_ns,
    white_classify_ns,
    white_classify_hits,
    white_classify_misses,
    color_convert_ns,
    white_underbase_ns,
    parallel_strips, // strips composed by several tasks
    counter_count
  };
  struct Profile {
    std::array<std::uint64_t, counter_count> counters{};
    std::uint64_t operator[](Counter c) const { return counters[c]; }
  };

  // Scaled, converted raster of one placed size: what composing would write, ready to copy.
  struct PreparedItemRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_white = false;
    std::vector<std::uint8_t> mask;                  // 1 where the item writes
    std::array<std::vector<std::uint8_t>, 5> planes; // C, M, Y, K, W
  };

  // ICC converters of one parallel compose task; used by that task alone.
  struct WorkerIcc {
    std::unique_ptr<IccConverter> rgb;
    std::unique_ptr<IccConverter> cmyk;
    std::string rgb_error;
    std::string cmyk_error;
    bool rgb_tried = false;
    bool cmyk_tried = false;
  };

  explicit StripCompositor(const Config &config);
  ~StripCompositor();
  StripCompositor(const StripCompositor &) = delete;
  StripCompositor &operator=(const StripCompositor &) = delete;

  void set_items(std::vector<Placement> placements);
  void set_config(const IccSettings &icc);
  void set_profiling(bool on);
  void reset_profile();
  Profile profile_snapshot() const;

  // Rows first_row .. first_row + rows - 1 of the sheet (rows 0: the configured default).
  // Throws when a placed source cannot be read at all; the message names the file.
  ComposedStrip compose_strip(std::uint32_t first_row, std::uint32_t rows);

  // Placements whose pixel rows meet the strip, in placement order.
  std::vector<const Placement *> collect_strip_items(std::uint32_t first_row,
                                                     std::uint32_t rows) const;
  const std::vector<RowSpan> &row_spans() const { return spans_; }

  void clear_caches();

  // Cache sizes, for tests and diagnostics.
  struct CacheSizes {
    std::size_t images = 0, sources = 0, prepared = 0, white = 0;
  };
  CacheSizes cache_sizes() const;

  static constexpr std::size_t kImageCacheCapacity = 32;
  static constexpr std::size_t kSourceCacheCapacity = 16;
  static constexpr std::size_t kPreparedCacheCapacity = 64;
  static constexpr std::size_t kWhiteCacheCapacity = 64;
  static constexpr std::uint64_t kMaxPreparedPixels = 0x3000000;

  // A cached row source; reads of one source are serialised by its lock.
  struct SourceEntry {
    std::shared_ptr<RasterSource> source;
    std::mutex read_mutex;
  };

  // Parts of composing, also reached by the item code; not for callers.
  std::shared_ptr<const LoadedImage> load_image(const std::string &path,
                                                const SourceSignature &sig);
  std::shared_ptr<SourceEntry> open_raster_source(const std::string &path,
                                                  const SourceSignature &sig);
  std::shared_ptr<const PreparedItemRaster> prepare_item(const Placement &placement,
                                                         const SourceSignature &sig,
                                                         std::uint32_t dst_w, std::uint32_t dst_h,
                                                         WorkerIcc *worker);
  bool classify_white(const SourceSignature &sig, const LoadedImage *image, SourceEntry *source);

  bool ensure_rgb_icc(WorkerIcc *worker, std::string &error);
  bool ensure_cmyk_icc(WorkerIcc *worker, std::string &error);
  bool convert_rgb_row(WorkerIcc *worker, const std::uint8_t *in, std::uint8_t *out,
                       std::uint32_t n);
  void convert_cmyk_row(WorkerIcc *worker, const std::uint8_t *in, std::uint8_t *out,
                        std::uint32_t n);
  void warn_rgb_fallback(const std::string &text);
  bool icc_active();
  IccSettings icc_snapshot();
  const Config &config() const { return config_; }

  void add_profile(Counter counter, std::uint64_t value);
  // Item rows composed without blending, counted always (tests check that rows take that path).
  void add_direct_rows(std::uint64_t rows) { direct_rows_.fetch_add(rows); }
  std::uint64_t direct_rows() const { return direct_rows_.load(); }
  bool profiling() const { return profiling_.load(std::memory_order_relaxed); }

  std::shared_ptr<const PreparedItemRaster> find_prepared(const std::string &key);
  std::shared_ptr<const PreparedItemRaster>
  store_prepared(const std::string &key, std::shared_ptr<const PreparedItemRaster> raster);
  bool find_white(const std::string &key, bool &answer);
  void store_white(const std::string &key, bool answer);

private:
  template <typename V> struct Cache {
    std::list<std::string> order; // oldest first
    std::unordered_map<std::string, std::pair<V, std::list<std::string>::iterator>> map;
    std::size_t capacity = 0;
  };
  template <typename V> V cache_insert(Cache<V> &cache, const std::string &key, V value);
  template <typename V> bool cache_find(Cache<V> &cache, const std::string &key, V &out);
  // How many different sources of a strip's items are neither open nor loaded yet.
  std::size_t unopened_sources(const std::vector<StripItem> &items);

  void compose_item(const Placement &placement, ComposedStrip &strip, WorkerIcc *worker);
  bool compose_rows_lowmem(const Placement &placement, const ItemRect &rect,
                           const SourceSignature &sig, SourceEntry &entry, ComposedStrip &strip,
                           std::uint32_t r0, std::uint32_t r1, WorkerIcc *worker);
  void drop_source(const SourceSignature &sig, const std::shared_ptr<SourceEntry> &source);

  Config config_;
  std::vector<Placement> placements_;
  std::vector<RowSpan> spans_;

  mutable std::mutex cache_mutex_;
  Cache<std::shared_ptr<const LoadedImage>> images_;
  Cache<std::shared_ptr<SourceEntry>> sources_;
  Cache<std::shared_ptr<const PreparedItemRaster>> prepared_;
  Cache<bool> white_;

  std::mutex icc_mutex_;
  IccSettings icc_;
  std::unique_ptr<IccConverter> rgb_icc_;
  std::unique_ptr<IccConverter> cmyk_icc_;
  std::string rgb_icc_error_;
  std::string cmyk_icc_error_;
  bool rgb_icc_tried_ = false;
  bool cmyk_icc_tried_ = false;
  std::atomic_flag cmyk_passthrough_warned_;
  std::atomic_flag rgb_fallback_warned_;

  std::mutex compose_mutex_;
  std::vector<std::unique_ptr<WorkerIcc>> workers_;

  std::atomic<bool> profiling_{false};
  std::atomic<std::uint64_t> direct_rows_{0};
  mutable std::mutex profile_mutex_;
  Profile profile_;
};

// "auto", "off" or "force" from PELMO_RIP_PARALLEL_COMPOSE_ITEMS, read on every call.
enum class ParallelComposeMode { automatic, off, force };
ParallelComposeMode read_parallel_compose_mode();
// Compose task limit from PELMO_RIP_COMPOSE_THREADS (1..16), else the hardware threads in 2..12.
std::uint32_t compose_thread_limit();

const char *source_kind_name(ImageKind kind);

} // namespace pelmo
