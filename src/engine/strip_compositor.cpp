/*
 * Composes placed items into horizontal strips: one zero-filled byte plane per channel plus a
 * coverage plane, then white underbase scanning over the result. set_items sorts the items'
 * vertical spans; compose_strip uses them to find the items that meet a strip and composes them
 * either serially or in parallel tasks. In the parallel case each task owns a WorkerIcc, so tasks
 * never share ICC converters. Four bounded caches, keyed by signature text, share one mutex and
 * evict in insertion order. The shared and per-worker converters are built lazily and reset by
 * set_config.
 */
#include "engine/strip_compositor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <future>
#include <stdexcept>
#include <unordered_set>

#include "engine/strip_compositor_item.h"
#include "engine/strip_white.h"
#include "foundation/join_all.h"
#include "foundation/logger.h"
#include "image/raster_source_seams.h"
#include "settings/parallelism.h"

namespace pelmo {

namespace {

// An item whose full area is at least kSerialItemPixels makes the whole strip serial.
// kParallelMinPixels is the total clipped area below which automatic mode stays serial, unless two
// or more sources still have to be opened.
constexpr std::uint64_t kSerialItemPixels = 0x400000;
constexpr std::uint64_t kParallelMinPixels = 0x80000;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint32_t strip_width(const StripCompositor::Config &config) {
  // The small epsilon absorbs float error in the product: 12.1 in stored as a float times 300 dpi
  // may come out slightly above 3630, and without the epsilon it would round up to 3631.
  const double w = std::ceil(static_cast<double>(config.sheet_width_in) * config.dpi - 0.0001);
  // Written as !(w > 0.0) so that a NaN width also gives 0.
  if (!(w > 0.0)) {
    return 0;
  }
  if (w > 4294967295.0) {
    throw std::length_error("StripCompositor::compose_strip: strip width exceeds uint32 limit");
  }
  return static_cast<std::uint32_t>(w);
}

} // namespace

ItemRect item_rect(const StripCompositor::Placement &p, std::uint32_t dpi) {
  // Positions beyond ±2^40 pixels (or not finite) cannot meet a strip; clamp them so that the
  // conversions stay defined.
  static constexpr double kFar = 1099511627776.0;
  // A non-finite position maps to +kFar, which lies past any strip, so such an item is never
  // taken.
  auto pixel = [](double v) {
    return std::isfinite(v) ? static_cast<std::int64_t>(std::round(std::clamp(v, -kFar, kFar)))
                            : static_cast<std::int64_t>(kFar);
  };
  // A width or height that is zero, negative or NaN becomes 1 pixel, so every item covers at least
  // one row and column.
  auto extent = [](double v) {
    return !(v > 0.0) ? 1U : static_cast<std::uint32_t>(std::min(v, 4294967295.0));
  };
  const double d = dpi;
  ItemRect r;
  r.x0 = pixel(static_cast<double>(p.x_in) * d);
  r.y0 = pixel(static_cast<double>(p.y_in) * d);
  r.w = extent(std::ceil(static_cast<double>(p.width_in) * d - 0.0001));
  r.h = extent(std::ceil(static_cast<double>(p.height_in) * d - 0.0001));
  return r;
}

const char *source_kind_name(ImageKind kind) {
  switch (kind) {
  case ImageKind::Tiff:
    return "TIFF";
  case ImageKind::Codec:
    return "WIC";
  case ImageKind::Pdf:
    return "PDF";
  default:
    return "Unknown";
  }
}

ParallelComposeMode read_parallel_compose_mode() {
  const char *raw = std::getenv("PELMO_RIP_PARALLEL_COMPOSE_ITEMS");
  // Unset, or any unrecognised value, gives automatic mode; matching ignores case.
  std::string v = raw != nullptr ? raw : "";
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (v == "0" || v == "false" || v == "off" || v == "no" || v == "disable") {
    return ParallelComposeMode::off;
  }
  if (v == "1" || v == "true" || v == "on" || v == "yes" || v == "force") {
    return ParallelComposeMode::force;
  }
  return ParallelComposeMode::automatic;
}

std::uint32_t compose_thread_limit() {
  if (const char *raw = std::getenv("PELMO_RIP_COMPOSE_THREADS"); raw != nullptr) {
    std::uint64_t value = 0;
    bool digits = false;
    // Reads only the leading digits, saturating at 1000 while parsing and capping the result at
    // 16: "24x" gives 16, while "0" or "abc" falls through to the hardware default.
    for (const char *c = raw; *c >= '0' && *c <= '9'; ++c) {
      digits = true;
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(*c - '0'), 1000);
    }
    if (digits && value > 0) {
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 16));
    }
  }
  // The default is the hardware thread count clamped to 2..12.
  return std::clamp<std::uint32_t>(hardware_thread_count(), 2, 12);
}

StripCompositor::StripCompositor(const Config &config) : config_(config) {
  images_.capacity = kImageCacheCapacity;
  sources_.capacity = kSourceCacheCapacity;
  prepared_.capacity = kPreparedCacheCapacity;
  white_.capacity = kWhiteCacheCapacity;
}

StripCompositor::~StripCompositor() = default;

void StripCompositor::set_items(std::vector<Placement> placements) {
  // Spans keep the placement index, so collect_strip_items can map back to placements_ after
  // sorting. Pointers it returns stay valid only until the next set_items.
  placements_ = std::move(placements);
  spans_.clear();
  spans_.reserve(placements_.size());
  for (std::size_t i = 0; i < placements_.size(); ++i) {
    const Placement &p = placements_[i];
    spans_.push_back({i, p.y_in, p.y_in + p.height_in});
  }
  // Spans are ordered by top edge first; ties are broken by bottom edge and index so the order is
  // deterministic.
  std::sort(spans_.begin(), spans_.end(), [](const RowSpan &a, const RowSpan &b) {
    if (a.top_in != b.top_in) {
      return a.top_in < b.top_in;
    }
    if (a.bottom_in != b.bottom_in) {
      return a.bottom_in < b.bottom_in;
    }
    return a.index < b.index;
  });
  // Every cache is emptied when the item list is replaced.
  clear_caches();
}

void StripCompositor::set_config(const IccSettings &icc) {
  // scoped_lock takes both mutexes without deadlock. Holding compose_mutex_ keeps a parallel
  // compose from running while its workers' converters are cleared.
  std::scoped_lock lock(icc_mutex_, compose_mutex_);
  icc_ = icc;
  rgb_icc_.reset();
  cmyk_icc_.reset();
  rgb_icc_error_.clear();
  cmyk_icc_error_.clear();
  rgb_icc_tried_ = false;
  cmyk_icc_tried_ = false;
  // Resetting these flags lets each one-time warning appear once again under the new
  // configuration.
  cmyk_passthrough_warned_.clear();
  rgb_fallback_warned_.clear();
  // Workers are recreated lazily by the next parallel compose, and their converters are rebuilt
  // from the new settings on first use.
  workers_.clear();
}

void StripCompositor::set_profiling(bool on) { profiling_.store(on, std::memory_order_relaxed); }

void StripCompositor::reset_profile() {
  std::lock_guard lock(profile_mutex_);
  profile_ = Profile{};
}

StripCompositor::Profile StripCompositor::profile_snapshot() const {
  std::lock_guard lock(profile_mutex_);
  return profile_;
}

void StripCompositor::add_profile(Counter counter, std::uint64_t value) {
  // Zero values are skipped, so no lock is taken for them.
  if (!profiling() || value == 0) {
    return;
  }
  std::lock_guard lock(profile_mutex_);
  profile_.counters[counter] += value;
}

// An item's first compose opens its source (renders a PDF page, decodes a small image), which
// costs far more than copying its rows: a strip that opens two or more is composed side by side
// however few its pixels.
std::size_t StripCompositor::unopened_sources(const std::vector<StripItem> &items) {
  std::unordered_set<std::string> unopened;
  for (const StripItem &item : items) {
    // Distinct signatures are counted, so two items placed from one file count once. Invalid
    // signatures are never counted.
    SourceSignature sig = source_signature(item.placement->path);
    std::shared_ptr<SourceEntry> source;
    std::shared_ptr<const LoadedImage> image;
    if (sig.valid && !cache_find(sources_, sig.text, source) &&
        !cache_find(images_, sig.text, image)) {
      unopened.insert(std::move(sig.text));
    }
  }
  return unopened.size();
}

std::vector<const StripCompositor::Placement *>
StripCompositor::collect_strip_items(std::uint32_t first_row, std::uint32_t rows) const {
  // The same pixel rows that composing uses: an item is taken when one of its rounded rows lies
  // in the strip. Rounding keeps the top-edge order of the spans, so the walk may stop early.
  const std::int64_t strip_top = first_row;
  // Computed in 64 bits, so first_row + rows cannot wrap.
  const std::int64_t strip_end = static_cast<std::int64_t>(first_row) + rows;
  std::vector<std::size_t> taken;
  for (const RowSpan &span : spans_) {
    if (span.index >= placements_.size()) {
      continue;
    }
    const ItemRect r = item_rect(placements_[span.index], config_.dpi);
    // Spans are sorted by top edge, so once one starts at or below the strip end, every later one
    // does too.
    if (r.y0 >= strip_end) {
      break;
    }
    if (r.y0 + static_cast<std::int64_t>(r.h) > strip_top) {
      taken.push_back(span.index);
    }
  }
  // Sorting by index returns the items in placement order, not top-edge order.
  std::sort(taken.begin(), taken.end());
  std::vector<const Placement *> out;
  out.reserve(taken.size());
  for (std::size_t i : taken) {
    out.push_back(&placements_[i]);
  }
  return out;
}

ComposedStrip StripCompositor::compose_strip(std::uint32_t first_row, std::uint32_t rows) {
  if (rows == 0) {
    // A row count of 0 asks for the configured default height.
    rows = config_.default_rows;
  }
  add_profile(compose_calls, 1);
  ComposedStrip strip;
  strip.width = strip_width(config_);
  strip.rows = rows;
  strip.first_row = first_row;
  strip.channels = config_.channels;
  const std::uint64_t plane_size = static_cast<std::uint64_t>(strip.width) * rows;
  // Every plane starts zeroed, so a strip with no items returns blank planes and zero coverage.
  strip.planes.assign(config_.channels, std::vector<std::uint8_t>(plane_size, 0));
  strip.coverage.assign(plane_size, 0);

  const std::vector<const Placement *> items = collect_strip_items(first_row, rows);
  add_profile(items_seen, items.size());
  if (items.empty()) {
    return strip;
  }
  Logger::instance().log(LogLevel::Debug, "StripCompositor: strip y=", first_row, " h=", rows,
                         " items=", items.size());

  bool serial = false;
  std::vector<StripItem> parallel_items;
  std::uint64_t total_pixels = 0;
  const std::int64_t strip_end = static_cast<std::int64_t>(first_row) + rows;
  // Each item is clipped to the strip, for example an item spanning rows 90..130 in a strip of
  // rows 100..164 keeps rows 100..130. Any single item with a large enough area stops the scan and
  // makes the strip serial.
  for (const Placement *p : items) {
    const ItemRect r = item_rect(*p, config_.dpi);
    if (static_cast<std::uint64_t>(r.w) * r.h >= kSerialItemPixels) {
      serial = true;
      break;
    }
    StripItem item{p, std::max<std::int64_t>(r.x0, 0), std::max<std::int64_t>(r.y0, first_row),
                   std::min<std::int64_t>(r.x0 + r.w, strip.width),
                   std::min<std::int64_t>(r.y0 + r.h, strip_end)};
    // Items clipped to nothing, for example ones lying right of the strip width, are left out of
    // the parallel set and the pixel total.
    if (item.x0 >= item.x1 || item.y0 >= item.y1) {
      continue;
    }
    total_pixels += static_cast<std::uint64_t>(item.x1 - item.x0) *
                    static_cast<std::uint64_t>(item.y1 - item.y0);
    parallel_items.push_back(item);
  }
  // If any two clipped items overlap, the strip is serial, so no two tasks ever write the same
  // pixel.
  if (!serial) {
    for (std::size_t i = 0; i < parallel_items.size() && !serial; ++i) {
      for (std::size_t j = i + 1; j < parallel_items.size(); ++j) {
        const StripItem &a = parallel_items[i];
        const StripItem &b = parallel_items[j];
        if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) {
          serial = true;
          break;
        }
      }
    }
  }
  std::uint32_t tasks = 1;
  if (!serial && parallel_items.size() >= 2) {
    const ParallelComposeMode mode = read_parallel_compose_mode();
    if (mode != ParallelComposeMode::off) {
      const std::uint32_t limit = compose_thread_limit();
      // In automatic mode, a small strip whose sources are already open runs on one task, where
      // starting tasks would cost more than it saves.
      if (mode == ParallelComposeMode::automatic && total_pixels < kParallelMinPixels &&
          unopened_sources(parallel_items) < 2) {
        tasks = 1;
      } else {
        // One task per item up to the limit: with 20 items and a limit of 12, task t takes items
        // [t*20/12, (t+1)*20/12), so task 0 takes item 0 and task 1 takes items 1 and 2.
        tasks = static_cast<std::uint32_t>(
            std::max<std::size_t>(1, std::min<std::size_t>(parallel_items.size(), limit)));
      }
    }
  }

  if (!serial && tasks >= 2) {
    add_profile(parallel_strips, 1);
    // compose_mutex_ is held for the whole parallel compose, so workers_ is not cleared by
    // set_config and only one parallel compose uses these workers at a time.
    std::lock_guard lock(compose_mutex_);
    while (workers_.size() < tasks) {
      workers_.push_back(std::make_unique<WorkerIcc>());
    }
    const std::size_t n = parallel_items.size();
    std::vector<std::future<void>> futures;
    futures.reserve(tasks);
    std::exception_ptr failure;
    try {
      for (std::uint32_t t = 0; t < tasks; ++t) {
        const std::size_t begin = t * n / tasks;
        const std::size_t end = (t + 1) * n / tasks;
        WorkerIcc *worker = workers_[t].get();
        futures.push_back(
            std::async(std::launch::async, [this, &parallel_items, &strip, worker, begin, end] {
              for (std::size_t i = begin; i < end; ++i) {
                const std::uint64_t t0 = profiling() ? now_ns() : 0;
                compose_item(*parallel_items[i].placement, strip, worker);
                if (profiling()) {
                  add_profile(blit_ns, now_ns() - t0);
                }
              }
            }));
      }
    } catch (...) {
      // If launching a task throws, the tasks already started are still joined before the error
      // propagates.
      failure = std::current_exception();
    }
    // Every started task finishes before the strip is left; the first failure in task order wins.
    join_all(futures, failure);
  } else {
    // The serial path walks every collected item, clipped or not, and uses the shared converters
    // by passing a null worker.
    for (const Placement *p : items) {
      const std::uint64_t t0 = profiling() ? now_ns() : 0;
      compose_item(*p, strip, nullptr);
      if (profiling()) {
        add_profile(blit_ns, now_ns() - t0);
      }
    }
  }

  StripWhiteOptions options;
  // The config stores these settings as plain values, which are cast to the enums that
  // scan_white_coverage reads.
  options.white_generation_mode = static_cast<WhiteGenerationMode>(config_.white_generation_mode);
  options.white_choke_enabled = config_.white_choke_enabled;
  options.white_choke_amount_px_at_300dpi = config_.white_choke_amount_px_at_300dpi;
  options.white_choke_strategy = static_cast<WhiteChokeStrategy>(config_.white_choke_strategy);
  options.white_ink_limit_enabled = config_.white_ink_limit_enabled;
  options.total_ink_budget_pct = config_.total_ink_budget_pct;
  options.max_white_pct = config_.max_white_pct;
  options.min_white_pct = config_.min_white_pct;
  const std::uint64_t t0 = profiling() ? now_ns() : 0;
  scan_white_coverage(strip, config_.dpi, options);
  if (profiling()) {
    add_profile(white_underbase_ns, now_ns() - t0);
  }
  return strip;
}

// Caches: insertion order is the eviction order; a hit does not refresh an entry.

template <typename V>
bool StripCompositor::cache_find(Cache<V> &cache, const std::string &key, V &out) {
  std::lock_guard lock(cache_mutex_);
  const auto it = cache.map.find(key);
  if (it == cache.map.end()) {
    return false;
  }
  // The value is copied out under the lock; with shared_ptr values the entry stays alive even if
  // it is evicted afterwards.
  out = it->second.first;
  return true;
}

template <typename V>
V StripCompositor::cache_insert(Cache<V> &cache, const std::string &key, V value) {
  std::lock_guard lock(cache_mutex_);
  const auto it = cache.map.find(key);
  if (it != cache.map.end()) {
    // If concurrent loaders race, they all end up with the first stored object.
    return it->second.first; // another task stored it first
  }
  cache.order.push_back(key);
  cache.map.emplace(key, std::make_pair(value, std::prev(cache.order.end())));
  // Evicts from the oldest end but always keeps the newest entry, so even a capacity of 0 leaves
  // one entry in place.
  while (cache.map.size() > cache.capacity && cache.order.size() > 1) {
    cache.map.erase(cache.order.front());
    cache.order.pop_front();
  }
  return value;
}

void StripCompositor::clear_caches() {
  std::lock_guard lock(cache_mutex_);
  images_.map.clear();
  images_.order.clear();
  sources_.map.clear();
  sources_.order.clear();
  prepared_.map.clear();
  prepared_.order.clear();
  white_.map.clear();
  white_.order.clear();
}

StripCompositor::CacheSizes StripCompositor::cache_sizes() const {
  std::lock_guard lock(cache_mutex_);
  return {images_.map.size(), sources_.map.size(), prepared_.map.size(), white_.map.size()};
}

std::shared_ptr<const LoadedImage> StripCompositor::load_image(const std::string &path,
                                                               const SourceSignature &sig) {
  std::shared_ptr<const LoadedImage> image;
  // An invalid signature is never cached, so such a file is loaded again on every call.
  if (sig.valid && cache_find(images_, sig.text, image)) {
    return image;
  }
  const std::uint64_t t0 = profiling() ? now_ns() : 0;
  image = std::make_shared<const LoadedImage>(ImageLoader::load(path));
  if (profiling()) {
    add_profile(image_load_ns, now_ns() - t0);
  }
  return sig.valid ? cache_insert(images_, sig.text, image) : image;
}

std::shared_ptr<StripCompositor::SourceEntry>
StripCompositor::open_raster_source(const std::string &path, const SourceSignature &sig) {
  std::shared_ptr<SourceEntry> entry;
  if (sig.valid && cache_find(sources_, sig.text, entry)) {
    return entry;
  }
  RasterSourceSeams seams;
  seams.forward_window = config_.forward_rows;
  // A null source is returned without caching, so the next call tries to open it again.
  std::shared_ptr<RasterSource> source = pelmo::open_raster_source(path, seams);
  if (!source) {
    return nullptr;
  }
  entry = std::make_shared<SourceEntry>();
  entry->source = std::move(source);
  return sig.valid ? cache_insert(sources_, sig.text, entry) : entry;
}

void StripCompositor::drop_source(const SourceSignature &sig,
                                  const std::shared_ptr<SourceEntry> &source) {
  if (!sig.valid || !source) {
    return;
  }
  std::lock_guard lock(cache_mutex_);
  const auto it = sources_.map.find(sig.text);
  // The entry is removed only if it is still this exact object, so a newer entry stored for the
  // same key by another task survives.
  if (it != sources_.map.end() && it->second.first == source) {
    sources_.order.erase(it->second.second);
    sources_.map.erase(it);
  }
}

std::shared_ptr<const StripCompositor::PreparedItemRaster>
StripCompositor::find_prepared(const std::string &key) {
  std::shared_ptr<const PreparedItemRaster> raster;
  cache_find(prepared_, key, raster);
  return raster;
}

std::shared_ptr<const StripCompositor::PreparedItemRaster>
StripCompositor::store_prepared(const std::string &key,
                                std::shared_ptr<const PreparedItemRaster> raster) {
  return cache_insert(prepared_, key, std::move(raster));
}

bool StripCompositor::find_white(const std::string &key, bool &answer) {
  return cache_find(white_, key, answer);
}

void StripCompositor::store_white(const std::string &key, bool answer) {
  std::lock_guard lock(cache_mutex_);
  // Unlike cache_insert, storing overwrites an existing answer and moves its key to the newest
  // end.
  const auto it = white_.map.find(key);
  if (it != white_.map.end()) {
    white_.order.erase(it->second.second);
    white_.map.erase(it);
  }
  white_.order.push_back(key);
  white_.map.emplace(key, std::make_pair(answer, std::prev(white_.order.end())));
  while (white_.map.size() > white_.capacity && white_.order.size() > 1) {
    white_.map.erase(white_.order.front());
    white_.order.pop_front();
  }
}

// ICC state.

bool StripCompositor::icc_active() {
  std::lock_guard lock(icc_mutex_);
  // ICC counts as active only when it is enabled and an output profile is named.
  return icc_.enabled && !icc_.output_profile.empty();
}

IccSettings StripCompositor::icc_snapshot() {
  std::lock_guard lock(icc_mutex_);
  return icc_;
}

namespace {

// One lazy converter: built once per configuration, a failure is remembered.
bool ensure_converter(const IccSettings &icc, bool cmyk, std::unique_ptr<IccConverter> &conv,
                      std::string &conv_error, bool &tried, std::string &error) {
  // tried is set before init, so a failed init is not retried until set_config resets the flag.
  if (!tried) {
    tried = true;
    auto made = std::make_unique<IccConverter>();
    std::string init_error;
    const bool ok =
        cmyk ? made->init_cmyk_to_cmyk(icc, &init_error) : made->init_rgb_to_cmyk(icc, &init_error);
    if (ok) {
      conv = std::move(made);
      conv_error.clear();
    } else {
      conv.reset();
      // An empty init message is replaced with a fixed text, so callers always get a reason.
      conv_error = !init_error.empty()
                       ? init_error
                       : (cmyk ? "CMYK->CMYK ICC init failed" : "RGB->CMYK ICC init failed");
    }
  }
  if (conv) {
    return true;
  }
  error = conv_error;
  return false;
}

} // namespace

bool StripCompositor::ensure_rgb_icc(WorkerIcc *worker, std::string &error) {
  std::lock_guard lock(icc_mutex_);
  if (!icc_.enabled || icc_.output_profile.empty()) {
    error = "ICC disabled or output profile is empty";
    return false;
  }
  // A worker's converters belong to one task, but they are built under icc_mutex_ because they
  // read icc_.
  if (worker != nullptr) {
    return ensure_converter(icc_, false, worker->rgb, worker->rgb_error, worker->rgb_tried, error);
  }
  return ensure_converter(icc_, false, rgb_icc_, rgb_icc_error_, rgb_icc_tried_, error);
}

bool StripCompositor::ensure_cmyk_icc(WorkerIcc *worker, std::string &error) {
  std::lock_guard lock(icc_mutex_);
  if (!icc_.enabled || icc_.output_profile.empty() || icc_.input_cmyk_profile.empty()) {
    error = "ICC disabled or CMYK/output profile is empty";
    return false;
  }
  if (worker != nullptr) {
    return ensure_converter(icc_, true, worker->cmyk, worker->cmyk_error, worker->cmyk_tried,
                            error);
  }
  return ensure_converter(icc_, true, cmyk_icc_, cmyk_icc_error_, cmyk_icc_tried_, error);
}

bool StripCompositor::convert_rgb_row(WorkerIcc *worker, const std::uint8_t *in, std::uint8_t *out,
                                      std::uint32_t n) {
  // The worker path takes no lock, since only its own task uses that converter. The shared path
  // locks, so serial callers never transform concurrently. Without a converter, false is returned.
  if (worker != nullptr) {
    return worker->rgb && worker->rgb->transform(in, out, n);
  }
  std::lock_guard lock(icc_mutex_);
  return rgb_icc_ && rgb_icc_->transform(in, out, n);
}

void StripCompositor::convert_cmyk_row(WorkerIcc *worker, const std::uint8_t *in, std::uint8_t *out,
                                       std::uint32_t n) {
  bool ok = false;
  if (worker != nullptr) {
    ok = worker->cmyk && worker->cmyk->transform(in, out, n);
  } else {
    std::lock_guard lock(icc_mutex_);
    ok = cmyk_icc_ && cmyk_icc_->transform(in, out, n);
  }
  if (ok) {
    return;
  }
  // If there is no converter or the transform fails, the four CMYK bytes per pixel are copied
  // through unchanged.
  std::copy(in, in + static_cast<std::size_t>(n) * 4, out);
  // The atomic flag makes the warning appear once per configuration, even across parallel tasks.
  if (!cmyk_passthrough_warned_.test_and_set()) {
    Logger::instance().warn(
        "StripCompositor: CMYK->CMYK ICC conversion failed at runtime; using CMYK passthrough");
  }
}

void StripCompositor::warn_rgb_fallback(const std::string &text) {
  // Nothing is logged when ICC is off, since the simple conversion is then the expected path and
  // not a fallback.
  if (!icc_active()) {
    return;
  }
  if (rgb_fallback_warned_.test_and_set()) {
    return;
  }
  Logger::instance().warn("StripCompositor: RGB->CMYK ICC unavailable; using simple RGB->CMYK "
                          "fallback; color accuracy may be reduced; missing profile or "
                          "conversion error: ",
                          text.empty() ? std::string("unknown ICC error") : text);
}

} // namespace pelmo
