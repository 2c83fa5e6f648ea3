/*
 * Loads, checks, generates and saves sets of blue-noise threshold masks, and shares one set per
 * parameter set and folder across the process. The constructor validates the parameters, derives
 * the tile geometry, then tries each cache folder's file before generating every mask and saving
 * into the first folder that accepts it. A cache file is a 56-byte little-endian header (magic,
 * format version, tile size, mask count, raw sigma, parameter version, and the FNV-1a hash of the
 * masks at offset 48) followed by the masks. A prefetch reads the first folder's file on its own
 * thread, and a later load takes those bytes only while the file's stamp is unchanged.
 * shared_mask_cache builds each keyed cache once and hands the same pointer to every caller.
 */
#include "engine/mask_cache.h"

#include "engine/row_parallel.h"
#include "foundation/checks.h"
#include "foundation/cpu_count.h"
#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "platform/file_system.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

namespace pelmo {

namespace {

// Cap on the whole mask array, 2^29 bytes; the default 1024 x 1024 x 6 set needs 6,291,456 bytes.
constexpr std::uint64_t kMaxCacheBytes = std::uint64_t{1} << 29;
// Dimensions must fit int32 because threshold casts the tile size to int32 and folds coordinates
// with it.
constexpr std::uint64_t kMaxDimension = std::numeric_limits<std::int32_t>::max();
// The hash occupies bytes 48 to 55, the last eight of the header.
constexpr std::size_t kHeaderBytes = 56;
// File layout version, distinct from MaskParams::version; a file with another value is treated as
// a parameter mismatch and regenerated.
constexpr std::uint32_t kFileFormatVersion = 5;
constexpr char kMagic[4] = {'B', 'M', 'S', 'K'};

// tile_w * tile_h * n_masks when it fits the cache cap, else 0.
std::uint64_t capped_total(std::uint64_t w, std::uint64_t h, std::uint64_t n) {
  // A zero dimension, an empty product from checked_mul, or a product over the cap all give 0,
  // which callers treat as a refusal.
  if (w == 0 || h == 0 || n == 0) {
    return 0;
  }
  const auto total = checked_mul(w, h, n);
  return total && *total <= kMaxCacheBytes ? *total : 0;
}

// v & (v - 1) clears the lowest set bit, so only one-bit values give 0: 1024 & 1023 is 0, but 1000
// & 999 is not.
bool is_pow2(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

void validate(const MaskParams &p) {
  if (p.tile_w == 0 || p.tile_h == 0 || p.n_masks == 0) {
    throw std::invalid_argument("MaskCache: tile_w/tile_h/n_masks must be > 0");
  }
  if (p.tile_w > kMaxDimension || p.tile_h > kMaxDimension || p.n_masks > kMaxDimension) {
    throw std::invalid_argument("MaskCache: dimensions exceed supported range");
  }
  if (capped_total(p.tile_w, p.tile_h, p.n_masks) == 0) {
    throw std::invalid_argument("MaskCache: requested cache is too large");
  }
  // The product is taken in 64 bits; a 1x1 tile is refused here.
  if (std::uint64_t{p.tile_w} * p.tile_h < 2) {
    throw std::invalid_argument("MaskCache: tile must contain at least two pixels");
  }
  // The negated comparison also refuses NaN; sigma must lie in (0, 64].
  if (!std::isfinite(p.sigma) || !(p.sigma > 0.0f) || p.sigma > 64.0f) {
    throw std::invalid_argument("MaskCache: sigma must be finite and within supported range");
  }
}

// Little-endian whatever the host: 5 is written as bytes 05 00 00 00, matching get_u32.
void put_u32(char *out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
  }
}

void put_u64(char *out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
  }
}

std::uint32_t get_u32(const unsigned char *in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

std::uint64_t get_u64(const unsigned char *in) {
  return std::uint64_t{get_u32(in)} | std::uint64_t{get_u32(in + 4)} << 32;
}

// Falls back to the string as given when absolute() fails; lexical normalisation makes "a/./b" and
// "a/b" compare equal in cache_folders.
std::string absolute_folder(const std::string &folder) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(folder, ec);
  return ec ? folder : abs.lexically_normal().string();
}

std::string current_folder() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

// The folder tried first: the override, else the one beside the program.
std::string first_cache_folder(const std::string &folder_override) {
  if (!folder_override.empty()) {
    return absolute_folder(folder_override);
  }
  const std::string program = platform::program_path();
  const std::string program_folder =
      program.empty() ? current_folder() : std::filesystem::path(program).parent_path().string();
  return absolute_folder((std::filesystem::path(program_folder) / "bn_cache").string());
}

// With an override, only that folder is used; otherwise the folder beside the program comes first,
// then bn_cache in the settings folder.
std::vector<std::string> cache_folders(const std::string &folder_override) {
  std::vector<std::string> folders{first_cache_folder(folder_override)};
  if (!folder_override.empty()) {
    return folders;
  }
  std::string settings_folder = settings_directory_utf8();
  if (settings_folder.empty()) {
    settings_folder = current_folder();
  }
  const std::string second =
      absolute_folder((std::filesystem::path(settings_folder) / "bn_cache").string());
  // Keeps the same folder from being tried, and saved to, twice.
  if (second != folders.front()) {
    folders.push_back(second);
  }
  return folders;
}

std::string join(const std::string &folder, const std::string &name) {
  return (std::filesystem::path(folder) / name).string();
}

bool same_params(const MaskParams &a, const MaskParams &b) {
  return a.tile_w == b.tile_w && a.tile_h == b.tile_h && a.n_masks == b.n_masks &&
         a.sigma == b.sigma && a.version == b.version;
}

// What reading a cache file found; `load` logs by it, a prefetch keeps it silently.
enum class CacheFileCheck {
  unopened,
  params_mismatch,
  too_large,
  short_read,
  hash_mismatch,
  valid
};

struct CacheFileRead {
  CacheFileCheck check = CacheFileCheck::unopened;
  std::vector<std::uint8_t> bytes; // the masks, when valid
};

// Gives unopened when the file cannot be opened, and carries mask bytes only when the check is
// valid.
CacheFileRead read_cache_file(const std::string &path, const MaskParams &params) {
  CacheFileRead result;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return result;
  }
  unsigned char header[kHeaderBytes] = {};
  in.read(reinterpret_cast<char *>(header), kHeaderBytes);
  float sigma = 0.0f;
  std::memcpy(&sigma, header + 20, sizeof sigma);
  const auto w = get_u32(header + 8);
  const auto h = get_u32(header + 12);
  const auto n = get_u32(header + 16);
  // A file shorter than the header also lands here, as params_mismatch rather than short_read,
  // since the zeroed header fails the magic check. Sigma is compared as an exact float.
  if (in.gcount() != static_cast<std::streamsize>(kHeaderBytes) ||
      std::memcmp(header, kMagic, 4) != 0 || get_u32(header + 4) != kFileFormatVersion ||
      w != params.tile_w || h != params.tile_h || n != params.n_masks || sigma != params.sigma ||
      get_u32(header + 24) != params.version) {
    result.check = CacheFileCheck::params_mismatch;
    return result;
  }
  const std::uint64_t total = capped_total(w, h, n);
  if (total == 0) {
    result.check = CacheFileCheck::too_large;
    return result;
  }
  // The buffer is cleared again below on any failure, so a caller never sees partial masks.
  result.bytes.resize(static_cast<std::size_t>(total));
  in.read(reinterpret_cast<char *>(result.bytes.data()), static_cast<std::streamsize>(total));
  if (in.gcount() != static_cast<std::streamsize>(total)) {
    result.check = CacheFileCheck::short_read;
  } else if (fnv1a64(result.bytes) != get_u64(header + 48)) {
    result.check = CacheFileCheck::hash_mismatch;
  } else {
    result.check = CacheFileCheck::valid;
    return result;
  }
  result.bytes = {};
  return result;
}

// Size and modification time of a file: a file replaced or rewritten since shows another stamp.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const FileStamp &) const = default;
};

// Empty when either query fails, for example for a missing file.
std::optional<FileStamp> file_stamp(const std::string &path) {
  std::error_code ec;
  FileStamp stamp;
  stamp.size = std::filesystem::file_size(path, ec);
  if (ec) {
    return std::nullopt;
  }
  stamp.modified = std::filesystem::last_write_time(path, ec);
  if (ec) {
    return std::nullopt;
  }
  return stamp;
}

// One cache file read ahead on its own thread. The reader writes `stamp` and `file`; others read
// them only after joining it.
struct MaskPrefetch {
  MaskParams params;
  std::string path;
  std::optional<FileStamp> stamp;
  CacheFileRead file;
  std::thread reader;
};

// Prefetches not yet taken. Threads of listed prefetches are joined only under the mutex; a
// prefetch taken off the list belongs to its taker. Those never taken are joined at exit, so no
// thread outlives the process's static objects.
class PrefetchList {
public:
  PrefetchList() = default;
  PrefetchList(const PrefetchList &) = delete;
  PrefetchList &operator=(const PrefetchList &) = delete;
  ~PrefetchList() { join_all(); }

  void join_all() {
    std::lock_guard lock(mutex);
    for (const auto &job : pending) {
      if (job->reader.joinable()) {
        job->reader.join();
      }
    }
  }

  std::mutex mutex;
  std::vector<std::unique_ptr<MaskPrefetch>> pending;
};

PrefetchList &prefetch_list() {
  static PrefetchList list;
  return list;
}

// The stamp is taken before the read, so a file replaced during or after the read shows a
// different stamp when take_prefetched compares it.
void read_ahead(MaskPrefetch &job) noexcept {
  try {
    job.stamp = file_stamp(job.path);
    if (job.stamp) {
      job.file = read_cache_file(job.path, job.params);
    }
  } catch (...) {
    // Left unreported on purpose: the load of this file reads it again and reports what it finds.
    job.stamp.reset();
    job.file = {};
  }
}

// The prefetched masks of `path` for `params`, when the prefetch found them valid and the file is
// still the one it read; the prefetch is dropped either way.
std::optional<std::vector<std::uint8_t>> take_prefetched(const MaskParams &params,
                                                         const std::string &path) {
  // The job leaves the list under the mutex; the join below happens outside it, so other
  // prefetches and loads are not held up by this read.
  std::unique_ptr<MaskPrefetch> job;
  {
    PrefetchList &list = prefetch_list();
    std::lock_guard lock(list.mutex);
    const auto it = std::find_if(list.pending.begin(), list.pending.end(), [&](const auto &p) {
      return p->path == path && same_params(p->params, params);
    });
    if (it == list.pending.end()) {
      return std::nullopt;
    }
    job = std::move(*it);
    list.pending.erase(it);
  }
  if (job->reader.joinable()) {
    job->reader.join();
  }
  // A file that has vanished since gives an empty stamp, which never equals the stored one.
  if (job->file.check != CacheFileCheck::valid || !job->stamp || file_stamp(path) != job->stamp) {
    return std::nullopt;
  }
  return std::move(job->file.bytes);
}

using SharedKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::string>;

// Sigma goes into the key as its raw bits, so keys compare exactly, with no float comparison.
SharedKey shared_key(const MaskParams &params, const std::string &folder_override) {
  std::uint32_t sigma_bits = 0;
  std::memcpy(&sigma_bits, &params.sigma, sizeof sigma_bits);
  return {params.tile_w, params.tile_h,  params.n_masks,
          sigma_bits,    params.version, folder_override};
}

// The caches shared_mask_cache has built or is building.
struct SharedCaches {
  struct Entry {
    std::once_flag once;
    std::shared_ptr<const MaskCache> cache;
    // Set with release after `cache` is stored; prefetch_mask_cache reads it with acquire to skip
    // prefetching an already built cache.
    std::atomic<bool> built{false};
  };
  std::mutex mutex;
  std::map<SharedKey, std::shared_ptr<Entry>> entries;
};

SharedCaches &shared_caches() {
  static SharedCaches caches;
  return caches;
}

} // namespace

std::uint64_t mask_seed(std::uint32_t index) {
  // The index is reinterpreted as int32, squared with wrap-around, then sign-extended. For index
  // 65536 the square 2^32 wraps to 0; for 46341 it exceeds INT32_MAX and becomes -2147479015.
  // Index 0 yields just the final constant.
  const auto i = static_cast<std::int32_t>(index);
  // i * i wraps as a signed 32-bit product; the unsigned detour keeps that well defined.
  const auto square =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(i));
  const auto extended = static_cast<std::uint64_t>(static_cast<std::int64_t>(square));
  return (extended * 0x6c62272e07bb0142ULL) ^ (std::uint64_t{index} * 0x9e3779b97f4a7c15ULL) ^
         0xdeadbeefcafebabeULL;
}

std::string mask_cache_file_name(const MaskParams &p) {
  // Sigma times ten is truncated toward zero: 1.5 gives "sg15", and 1.55 also gives "sg15". The
  // exact sigma in the header then tells such files apart.
  const float scaled = p.sigma * 10.0f;
  return "bnmask_v" + std::to_string(p.version) + "_" + std::to_string(p.tile_w) + "x" +
         std::to_string(p.tile_h) + "_m" + std::to_string(p.n_masks) + "_sg" +
         std::to_string(static_cast<long long>(scaled)) + ".bin";
}

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  // Per byte: xor, then multiply by the prime; an empty span returns the starting value unchanged.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

MaskCache::MaskCache(const MaskParams &params, const std::string &folder_override) {
  // Validation comes first, so invalid parameters throw before any member or file is touched.
  validate(params);
  params_ = params;
  tile_w_ = params.tile_w;
  tile_h_ = params.tile_h;
  n_masks_ = params.n_masks;
  plane_ = std::uint64_t{tile_w_} * tile_h_;
  total_ = plane_ * n_masks_;
  w_mask_ = tile_w_ - 1;
  h_mask_ = tile_h_ - 1;
  w_pow2_ = is_pow2(tile_w_);
  h_pow2_ = is_pow2(tile_h_);
  // Stays false until load_or_generate has loaded or generated the masks; threshold returns 0
  // until then.
  ready_ = false;
  file_name_ = mask_cache_file_name(params);
  folders_ = cache_folders(folder_override);
  load_or_generate();
}

void MaskCache::load_or_generate() {
  // The first folder with a valid file wins; later folders are not read.
  for (const auto &folder : folders_) {
    if (load(join(folder, file_name_))) {
      ready_ = true;
      return;
    }
  }
  generate_all();
  ready_ = true;
  for (const auto &folder : folders_) {
    if (save(folder)) {
      return;
    }
  }
  // The masks are already generated and ready, so a failed save only costs regeneration in a later
  // run.
  Logger::instance().log(LogLevel::Warn, "MaskCache: could not save (not critical)");
}

bool MaskCache::load(const std::string &path) {
  CacheFileRead file;
  // Only a prefetch with the same path and parameters matches, which is always the first folder's
  // file.
  if (auto prefetched = take_prefetched(params_, path)) {
    file.check = CacheFileCheck::valid;
    file.bytes = std::move(*prefetched);
  } else {
    // A fresh array, so that a failed load leaves the held masks as they were.
    file = read_cache_file(path, params_);
  }
  switch (file.check) {
  case CacheFileCheck::valid:
    // Swapping hands the previous masks to the local, which frees them on return.
    masks_.swap(file.bytes);
    Logger::instance().log(LogLevel::Info, "MaskCache: loaded from ", path);
    return true;
  case CacheFileCheck::params_mismatch:
    Logger::instance().log(LogLevel::Info, "MaskCache: params mismatch, regenerating.");
    return false;
  case CacheFileCheck::too_large:
    Logger::instance().log(LogLevel::Warn,
                           "MaskCache: params exceed supported cache size, regenerating.");
    return false;
  case CacheFileCheck::hash_mismatch:
    Logger::instance().log(LogLevel::Warn, "MaskCache: CRC mismatch, regenerating.");
    return false;
  // A missing or truncated file is a normal miss and stays silent; the caller moves on to the next
  // folder or generates.
  case CacheFileCheck::unopened:
  case CacheFileCheck::short_read:
    return false;
  }
  return false;
}

bool MaskCache::save(const std::string &folder) const {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A failed creation is only logged; the write below then fails and reports its own warning.
  if (ec) {
    Logger::instance().log(LogLevel::Warn, "MaskCache: cannot create cache dir ", folder, " (",
                           ec.message(), ")");
  }
  const std::string path = join(folder, file_name_);
  const std::uint64_t total = capped_total(tile_w_, tile_h_, n_masks_);
  // Refuses to save when the held array is shorter than the parameters call for.
  bool ok = total != 0 && masks_.size() >= total;
  if (ok) {
    // The zero fill leaves header bytes 28 to 47 as zeros.
    std::string content(kHeaderBytes + static_cast<std::size_t>(total), '\0');
    std::memcpy(content.data(), kMagic, 4);
    put_u32(content.data() + 4, kFileFormatVersion);
    put_u32(content.data() + 8, tile_w_);
    put_u32(content.data() + 12, tile_h_);
    put_u32(content.data() + 16, n_masks_);
    // Sigma is stored as the host's raw float bytes and read back the same way in read_cache_file.
    std::memcpy(content.data() + 20, &params_.sigma, sizeof params_.sigma);
    put_u32(content.data() + 24, params_.version);
    const std::span<const std::uint8_t> bytes(masks_.data(), static_cast<std::size_t>(total));
    put_u64(content.data() + 48, fnv1a64(bytes));
    std::memcpy(content.data() + kHeaderBytes, bytes.data(), bytes.size());
    std::string error;
    ok = write_file_atomic(path, content, &error);
  }
  if (!ok) {
    Logger::instance().log(LogLevel::Warn, "MaskCache: could not save to ", path);
    return false;
  }
  Logger::instance().log(LogLevel::Info, "MaskCache: saved to ", path);
  return true;
}

void MaskCache::generate_all() {
  // Each mask i fills only its own plane [i * plane, (i + 1) * plane), so the parallel tasks never
  // write the same bytes.
  masks_.assign(static_cast<std::size_t>(total_), 0);
  auto &log = Logger::instance();
  const std::string rule(37, '=');
  log.log(LogLevel::Info, rule);
  log.log(LogLevel::Info, "MaskCache: bn_cache NOT FOUND");
  log.log(LogLevel::Info, "Generating ", n_masks_, " Blue Noise masks ", tile_w_, "x", tile_h_);
  log.log(LogLevel::Info, "This will take several minutes...");
  log.log(LogLevel::Info, rule);

  // One task per mask; the masks are independent of each other.
  const std::size_t threads = usable_cpu_count();
  // Each call handles masks [first, end); the seed depends only on the mask index.
  parallel_for_rows(n_masks_, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      const std::size_t k = i + 1;
      log.log(LogLevel::Info, "Generating mask ", k, "/", n_masks_, " (sigma=", params_.sigma,
              ")...");
      generate_void_and_cluster_mask(masks_.data() + i * plane_, tile_w_, tile_h_,
                                     mask_seed(static_cast<std::uint32_t>(i)), params_.sigma);
      log.log(LogLevel::Info, "Mask ", k, "/", n_masks_, " done.");
    }
  });
  log.log(LogLevel::Info, "MaskCache: all masks generated.");
}

std::uint8_t MaskCache::threshold(std::int32_t m, std::int32_t x, std::int32_t y) const {
  const auto sw = static_cast<std::int32_t>(tile_w_);
  const auto sh = static_cast<std::int32_t>(tile_h_);
  // Not ready, or too short an array, yields 0 instead of reading out of range.
  if (!ready_ || sw <= 0 || sh <= 0 || n_masks_ == 0 || masks_.size() < total_) {
    return 0;
  }
  std::uint64_t xf = 0;
  std::uint64_t yf = 0;
  std::uint64_t mf = 0;
  // Fast path for non-negative coordinates and an in-range mask: a power-of-two tile masks instead
  // of dividing, so with tile_w 1024, x 1500 gives 476.
  if (x >= 0 && y >= 0 && m >= 0 && static_cast<std::uint32_t>(m) < n_masks_) {
    xf = w_pow2_ ? (static_cast<std::uint32_t>(x) & w_mask_)
                 : static_cast<std::uint32_t>(x) % tile_w_;
    yf = h_pow2_ ? (static_cast<std::uint32_t>(y) & h_mask_)
                 : static_cast<std::uint32_t>(y) % tile_h_;
    mf = static_cast<std::uint32_t>(m);
  } else {
    // Mathematical modulo for negative values and out-of-range masks: x -1 with tile_w 1024 gives
    // 1023, and m 7 with 6 masks gives 1.
    const auto fold = [](std::int64_t v, std::int64_t n) { return ((v % n) + n) % n; };
    xf = static_cast<std::uint64_t>(fold(x, sw));
    yf = static_cast<std::uint64_t>(fold(y, sh));
    mf = static_cast<std::uint64_t>(fold(m, static_cast<std::int64_t>(n_masks_)));
  }
  const std::uint64_t offset = mf * plane_ + yf * tile_w_ + xf;
  return offset < masks_.size() ? masks_[offset] : 0;
}

std::shared_ptr<const MaskCache> shared_mask_cache(const MaskParams &params,
                                                   const std::string &folder_override) {
  SharedCaches &caches = shared_caches();
  std::shared_ptr<SharedCaches::Entry> entry;
  {
    std::lock_guard lock(caches.mutex);
    // The entry is created under the map mutex, but the build below runs outside it, so caches
    // with other keys build at the same time.
    auto &slot = caches.entries[shared_key(params, folder_override)];
    if (!slot) {
      slot = std::make_shared<SharedCaches::Entry>();
    }
    entry = slot;
  }
  // A failed build (bad parameters) leaves the flag unset, so the next caller tries again.
  std::call_once(entry->once, [&] {
    entry->cache = std::make_shared<const MaskCache>(params, folder_override);
    entry->built.store(true, std::memory_order_release);
  });
  return entry->cache;
}

void prefetch_mask_cache(const MaskParams &params, const std::string &folder_override) noexcept {
  try {
    validate(params);
    {
      SharedCaches &caches = shared_caches();
      std::lock_guard lock(caches.mutex);
      const auto it = caches.entries.find(shared_key(params, folder_override));
      // Skips the prefetch only once a build has completed; a build still running does not stop
      // another read.
      if (it != caches.entries.end() && it->second->built.load(std::memory_order_acquire)) {
        return; // already loaded for the process
      }
    }
    auto job = std::make_unique<MaskPrefetch>();
    job->params = params;
    // Only the first folder's file is prefetched, the one load_or_generate tries first.
    job->path = join(first_cache_folder(folder_override), mask_cache_file_name(params));
    PrefetchList &list = prefetch_list();
    std::lock_guard lock(list.mutex);
    for (const auto &p : list.pending) {
      if (p->path == job->path && same_params(p->params, params)) {
        return;
      }
    }
    list.pending.reserve(list.pending.size() + 1); // the push below cannot throw then
    MaskPrefetch &started = *job;
    // The thread holds a reference to the heap job, whose address stays the same after the
    // unique_ptr moves into the list. If thread creation throws, the job is destroyed and nothing
    // is listed.
    started.reader = std::thread([&started] { read_ahead(started); });
    list.pending.push_back(std::move(job));
  } catch (...) {
    // A prefetch only saves time: whatever stops it (bad parameters, no thread) leaves the load to
    // read the file itself and report.
    return;
  }
}

// Joined jobs stay listed, so a later take_prefetched finds them with nothing left to join.
void wait_for_mask_prefetches() { prefetch_list().join_all(); }

} // namespace pelmo
