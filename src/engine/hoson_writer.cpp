/*
 * Streams ink drop maps into a device file that is built as a locked temporary file beside the
 * target and moved into place only when complete. begin_stream_write sizes each device row cycle
 * (one aligned stride per head slot), checks free disk space after sweeping temporary files left
 * by killed rips, creates the temporary file and writes the header. Each write_dropmaps_strip call
 * checks its strip, packs it by parallel workers straight to its offset (the file holds the bottom
 * row first) and records the covered rows in written_, which rejects overlaps. end_stream_write
 * needs every row written, then syncs, closes, renames and syncs the folder. Any failure in
 * between goes through abort_stream, which deletes the temporary file.
 */
#include "engine/hoson_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/pack_rows.h"
#include "engine/row_parallel.h"
#include "foundation/checks.h"
#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "settings/parallelism.h"

namespace pelmo {
namespace {

// Bytes of row cycles a packing thread packs and writes at a time.
constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
// Bytes written, over all packing threads, before the disk is asked to start on them.
constexpr std::uint64_t kWritebackBytes = std::uint64_t{16} << 20;

// Steady-clock nanoseconds, used only to make temporary file names differ between runs of the same
// process; they are not wall time.
std::uint64_t monotonic_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Nanoseconds from `since` to now, used for the profiled file time of a chunk.
std::uint64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
          .count());
}

// Runs inside noexcept abort_stream, so errors are dropped; an empty path means no temporary file
// was created.
void remove_quietly(const std::string &path) {
  if (path.empty()) {
    return;
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Stores v little-endian: lowest byte first.
void put_u32(std::uint8_t *p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Header word 9: 4 for i1600, 0 for xp600, and the pass count of the given mode for any other
// head.
std::uint32_t head_word_for(PrintHead head, const PrintMode &mode) {
  switch (head) {
  case PrintHead::i1600:
    return 4;
  case PrintHead::xp600:
    return 0;
  default:
    return mode.passes;
  }
}

// xp600 rows are padded to a multiple of 8 bytes, every other head's to a multiple of 4.
std::uint32_t stride_alignment_for(PrintHead head) { return head == PrintHead::xp600 ? 8 : 4; }

// A map counts as present only when its data holds bytes; DropMap::allocate leaves data empty when
// width or height is 0.
bool has_dots(const DropMap &m) { return !m.data.empty(); }

constexpr std::string_view kTempMarker = ".pelmo_tmp_";

// Writer process id of a device file's temporary file ("<target name>.pelmo_tmp_<pid>_<ns>_
// <attempt>.lk", without ".lk" from older builds), or none; with a target name, only of that
// target's. Only that exact shape counts: a user's file whose name merely holds the marker stays.
std::optional<unsigned long long> device_temp_writer_pid(std::string_view name,
                                                         std::string_view target_name = {}) {
  // With a target name the marker must follow it directly, e.g. "a.prn.pelmo_tmp_12_345_0.lk" for
  // target "a.prn" gives at = 5 and rest "12_345_0"; at == 0 rejects a name that has nothing
  // before the marker.
  std::size_t at = std::string_view::npos;
  if (target_name.empty()) {
    at = name.rfind(kTempMarker);
  } else if (name.starts_with(target_name) &&
             name.substr(target_name.size()).starts_with(kTempMarker)) {
    at = target_name.size();
  }
  if (at == std::string_view::npos || at == 0) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(at + kTempMarker.size());
  if (rest.ends_with(kLockedTempMark)) {
    rest.remove_suffix(kLockedTempMark.size());
  }
  // Three numbers joined by '_': process id, clock, attempt.
  std::string_view pid;
  // Parts 0 and 1 end at the next '_', part 2 runs to the end; each must be 1 to 20 digits, so any
  // extra '_' or text after the attempt fails the digit check.
  for (int part = 0; part < 3; ++part) {
    const std::size_t end = part < 2 ? rest.find('_') : rest.size();
    if (end == 0 || end == std::string_view::npos || end > 20 ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    if (part == 0) {
      // At most 19 digits keeps the value below 10^19, which fits in 64 bits, so stoull below
      // cannot throw.
      if (end > 19) {
        return std::nullopt;
      }
      pid = rest.substr(0, end);
    }
    rest = part < 2 ? rest.substr(end + 1) : std::string_view{};
  }
  // pid was filled by part 0, which every successful pass through the loop sets.
  return std::stoull(std::string(pid));
}

// A killed rip leaves its temporary file for good: take away those `target_name` picks out
// (any target's when empty) whose writer provably ended, which only its lock tells.
std::vector<std::string> remove_orphaned_device_temps(const std::string &folder,
                                                      const std::string &target_name) {
  // The callback gives remove_orphaned_temp_files each file's writer process id, or none so the
  // file is left; every removed file is logged.
  const auto removed = remove_orphaned_temp_files(
      folder, [&](std::string_view file) { return device_temp_writer_pid(file, target_name); });
  for (const std::string &file : removed) {
    Logger::instance().log(LogLevel::Info,
                           "HosonWriter: removed the temporary file of a rip that did not "
                           "finish: ",
                           file);
  }
  return removed;
}

} // namespace

// Channel codes 0 to 3 use the map of the same index when it exists. W uses map 4 when it holds
// dots, otherwise map 5; e.g. with five maps whose map 4 is empty, W gets none. Other channels get
// none.
std::optional<std::size_t> slot_dropmap_index(OutputChannel channel,
                                              std::span<const DropMap> maps) {
  const auto code = static_cast<std::uint32_t>(channel);
  if (code <= 3) {
    if (maps.size() > code) {
      return code;
    }
    return std::nullopt;
  }
  if (channel == OutputChannel::W) {
    if (maps.size() > 4 && has_dots(maps[4])) {
      return 4;
    }
    if (maps.size() > 5 && has_dots(maps[5])) {
      return 5;
    }
  }
  return std::nullopt;
}

// Packed row bytes rounded up to the alignment, 0 counting as 1: e.g. 251 bytes with alignment 8
// give 256. The sum is formed in 64 bits so only a result beyond 32 bits throws.
std::uint32_t hoson_stride(std::uint32_t width, std::uint32_t alignment) {
  const std::uint64_t bytes = packed_row_bytes(width);
  const std::uint64_t a = std::max<std::uint32_t>(alignment, 1);
  const std::uint64_t stride = (bytes + a - 1) / a * a;
  if (stride > std::numeric_limits<std::uint32_t>::max()) {
    throw std::overflow_error("HosonWriter stride alignment overflow");
  }
  return static_cast<std::uint32_t>(stride);
}

// One device row across all head slots: slots strides, laid side by side.
std::uint32_t hoson_cycle_length(std::uint32_t slots, std::uint32_t stride) {
  const std::uint64_t len = static_cast<std::uint64_t>(slots) * stride;
  if (len > std::numeric_limits<std::uint32_t>::max()) {
    throw std::overflow_error("HosonWriter stride cycle_len overflow");
  }
  return static_cast<std::uint32_t>(len);
}

// The packing thread count depends on the strip's rows and cycle length, the machine's hardware
// threads and the parallelism set in the environment.
std::uint32_t writer_pack_threads(std::uint32_t rows, std::uint32_t cycle_len) {
  return resolve_writer_threads(rows, cycle_len, hardware_thread_count(), read_rip_parallel_env());
}

// Header plus one cycle per device row, with both the product and the sum checked against 64-bit
// overflow; begin_stream_write checks free space against this size.
std::uint64_t hoson_file_bytes(const HosonWriter::Config &config, std::uint32_t width,
                               std::uint32_t height) {
  const std::uint32_t stride = hoson_stride(width, stride_alignment_for(config.print_head));
  const std::uint32_t cycle_len =
      hoson_cycle_length(device_channel_count(config.print_head), stride);
  const auto rows = checked_mul(std::uint64_t{cycle_len}, std::uint64_t{height});
  if (!rows || *rows > std::numeric_limits<std::uint64_t>::max() - kHosonHeaderBytes) {
    throw std::overflow_error("HosonWriter device file size overflow");
  }
  return *rows + kHosonHeaderBytes;
}

std::vector<std::string> remove_orphaned_device_temps_in(const std::string &folder) {
  return remove_orphaned_device_temps(folder, {});
}

// Sweeps this target's orphaned temporary files first so their space counts as free. A bare file
// name has an empty parent, so "." is queried; a FreeSpaceQuery from the options replaces the
// system query, and the check keeps a reserve that grows with the volume's total size.
void check_device_file_space(const std::string &target, std::uint64_t bytes,
                             const FreeSpaceQuery &free_space) {
  const std::filesystem::path path(target);
  remove_orphaned_device_temps(path.parent_path().string(), path.filename().string());
  std::string folder = std::filesystem::path(target).parent_path().string();
  if (folder.empty()) {
    folder = ".";
  }
  const FolderSpace space = free_space ? free_space(folder) : folder_free_space(folder);
  if (fits_with_reserve(bytes, space)) {
    return;
  }
  throw DeviceFileSpaceError("HosonWriter: not enough free disk space for the device file " +
                             target + " (" + std::to_string(bytes) + " bytes needed, " +
                             std::to_string(space.available) + " bytes free, " +
                             std::to_string(free_space_reserve(space.total)) + " kept free)");
}

// An unfinished stream is aborted, so a destroyed writer never leaves its temporary file behind.
HosonWriter::~HosonWriter() { abort_stream(); }

// Slot count, 2 bits a dot, header head word and stride alignment for the configured head;
// begin_stream_write and write_dropmaps size rows from it.
DeviceCycle HosonWriter::cycle_descriptor() const {
  DeviceCycle c;
  c.slots = device_channel_count(config.print_head);
  c.bits_per_dot = 2;
  c.head_word = head_word_for(config.print_head, config.print_mode);
  c.stride_alignment = stride_alignment_for(config.print_head);
  return c;
}

// Sizes and free space are checked before any member is set, so a throw here leaves an idle writer
// unchanged and no file created.
void HosonWriter::begin_stream_write(const std::string &target, std::uint32_t width,
                                     std::uint32_t height) {
  if (open_) {
    throw std::runtime_error("HosonWriter::begin_stream_write: stream is already open");
  }
  if (width == 0 || height == 0) {
    throw std::invalid_argument("HosonWriter::begin_stream_write: invalid device size");
  }
  const DeviceCycle cycle = cycle_descriptor();
  const std::uint32_t stride = hoson_stride(width, cycle.stride_alignment);
  const std::uint32_t cycle_len = hoson_cycle_length(cycle.slots, stride);
  check_device_file_space(target, hoson_file_bytes(config, width, height), options_.free_space);
  stream_config_ = config;
  width_ = width;
  height_ = height;
  stride_ = stride;
  cycle_len_ = cycle_len;

  // Beside the target: its folder and file name, then the unique part.
  const std::string prefix =
      target + ".pelmo_tmp_" + std::to_string(platform::current_process_id()) + "_";
  // Every open failure throws the same message with its reason and the target path.
  const auto refuse = [&target](const std::string &reason) {
    return std::runtime_error("HosonWriter::begin_stream_write: cannot open output file (" +
                              reason + "): " + target);
  };
  if (!is_valid_utf8(prefix)) {
    throw refuse("its path is not valid UTF-8");
  }
  std::string error;
  // Each attempt gets a fresh clock value and its attempt number, so a name collision is retried
  // under a new name; the fault hook can make the CreateTemp step fail.
  UniqueTempFile temp = create_temp_file_from(
      [&](int attempt) {
        return prefix + std::to_string(monotonic_ns()) + "_" + std::to_string(attempt) +
               std::string(kLockedTempMark);
      },
      &error,
      [this](AtomicWriteStep step, const std::string & /*path*/) {
        return step == AtomicWriteStep::CreateTemp ? fault(HosonFileStep::Create) : 0;
      });
  // The error text is cut to what follows its last ": ", leaving out the temporary path.
  if (!temp.handle.valid()) {
    // Only the system's reason: the temporary file is this writer's own business.
    const std::size_t colon = error.rfind(": ");
    throw refuse(colon == std::string::npos ? error : error.substr(colon + 2));
  }
  file_ = std::move(temp.handle);
  temp_lock_ = std::move(temp.lock);
  temp_path_ = std::move(temp.path);
  file_offset_ = 0;
  target_path_ = target;
  // A header that cannot be written aborts the stream, which removes the temporary file before
  // rethrowing.
  try {
    write_header();
  } catch (...) {
    abort_stream();
    throw;
  }
  written_.clear();
  rows_written_ = 0;
  open_ = true;
}

// Twelve little-endian words: magic, x dpi, y dpi, stride, height, width, 0, slot count, 2 bits a
// dot, head word, 0, 0. The dpi and head word come from the print mode resolved for the head.
void HosonWriter::write_header() {
  const Config &c = stream_config_;
  const PrintMode mode = resolve_print_mode(c.print_head, c.print_mode);
  const std::array<std::uint32_t, 12> words = {kHosonMagic, mode.x_dpi,
                                               mode.y_dpi,  stride_,
                                               height_,     width_,
                                               0,           device_channel_count(c.print_head),
                                               2,           head_word_for(c.print_head, mode),
                                               0,           0};
  std::array<std::uint8_t, kHosonHeaderBytes> bytes{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    put_u32(bytes.data() + 4 * i, words[i]);
  }
  // Written at file_offset_ 0, so the header opens the file and strips start after
  // kHosonHeaderBytes.
  write_exact(bytes.data(), bytes.size(), "header field");
}

// Writes all rows of the maps as one strip; with no maps, 0 rows are asked for and the overload
// below rejects the call.
void HosonWriter::write_dropmaps_strip(std::span<const DropMap> maps, std::uint32_t top_row) {
  write_dropmaps_strip(maps, top_row, 0, maps.empty() ? 0 : maps[0].height);
}

void HosonWriter::write_dropmaps_strip(std::span<const DropMap> maps, std::uint32_t top_row,
                                       std::uint32_t first_row, std::uint32_t rows) {
  if (!open_) {
    throw std::runtime_error("HosonWriter::write_dropmaps_strip: stream is not open");
  }
  try {
    // A strip of 0 rows has no dots and changes nothing; any other map 0 must carry dots.
    const bool empty_strip = maps.size() >= 4 && maps[0].height == 0 && maps[0].data.empty();
    // Fewer than four maps, or a map 0 without bytes that is not a zero-height strip, is refused.
    if (maps.size() < 4 || (!has_dots(maps[0]) && !empty_strip)) {
      throw std::invalid_argument(
          "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)");
    }
    const DropMap &first = maps[0];
    if (first.width != width_) {
      throw std::runtime_error("HosonWriter::write_dropmaps_strip: width mismatch");
    }
    // Compared as rows > height - first_row so the sum cannot overflow 32 bits; the same holds for
    // the device bounds check below.
    if (first_row > first.height || rows > first.height - first_row) {
      throw std::runtime_error("HosonWriter::write_dropmaps_strip: rows lie outside the maps");
    }
    if (rows == 0) {
      return;
    }
    if (top_row >= height_ || rows > height_ - top_row) {
      throw std::runtime_error("HosonWriter::write_dropmaps_strip: strip is out of device bounds");
    }
    // Only maps with dots are checked; maps without bytes are skipped and get no slot.
    for (const DropMap &m : maps) {
      // A map whose bytes do not match its size would be read past its end.
      if (has_dots(m) && (m.width != first.width || m.height != first.height ||
                          m.data.size() != m.row_bytes() * m.height)) {
        throw std::runtime_error(
            "HosonWriter::write_dropmaps_strip: inconsistent strip dropmap sizes");
      }
    }
    const std::uint32_t end = top_row + rows;
    // The ranges before and after the strip are the only ones it can touch.
    auto after = written_.lower_bound(top_row);
    // written_ maps each written range's first row to its end row. E.g. with {0: 100}, a strip at
    // top_row 50 finds its predecessor ending at 100 > 50 and is refused; one starting at 100
    // passes.
    if ((after != written_.end() && after->first < end) ||
        (after != written_.begin() && std::prev(after)->second > top_row)) {
      throw std::runtime_error(
          "HosonWriter::write_dropmaps_strip: strip overlaps device rows already written");
    }

    const Config &c = stream_config_;
    const OutputChannelMap channel_map = resolve_output_channel_map(c.print_head, c.channel_map);
    const std::uint32_t slots = device_channel_count(c.print_head);
    // Slots whose channel has no map with dots keep kNoDropMap.
    std::vector<int> slot_maps(slots, kNoDropMap);
    for (std::size_t s = 0; s < slots && s < channel_map.size(); ++s) {
      const auto index = slot_dropmap_index(channel_map[s], maps);
      if (index && *index < maps.size() && has_dots(maps[*index])) {
        slot_maps[s] = static_cast<int>(*index);
      }
    }

    const PackLayout layout{width_, rows, stride_, cycle_len_, first_row};
    // The file holds the bottom row first: the strip's bottom row lands after the rows below it.
    const std::uint64_t base = kHosonHeaderBytes + std::uint64_t{height_ - end} * cycle_len_;
    write_strip_chunks(maps, slot_maps, layout, base);
    std::uint32_t lo = top_row;
    std::uint32_t hi = end;
    // Neighbouring ranges that meet the strip are merged: {0: 100} plus rows 100 to 200 becomes
    // {0: 200}.
    if (after != written_.begin() && std::prev(after)->second == top_row) {
      lo = std::prev(after)->first;
      written_.erase(std::prev(after));
    }
    if (after != written_.end() && after->first == end) {
      hi = after->second;
      after = written_.erase(after);
    }
    written_.emplace_hint(after, lo, hi);
    // Overlaps are refused, so rows_written_ reaches height_ only when every device row is covered
    // once.
    rows_written_ += rows;
  } catch (...) {
    // Any failure aborts the whole stream, not just this strip: the temporary file is removed and
    // the stream must be begun again.
    abort_stream();
    throw;
  }
}

void HosonWriter::write_strip_chunks(std::span<const DropMap> maps, std::span<const int> slot_maps,
                                     const PackLayout &layout, const std::uint64_t base) {
  // Each packing thread takes a contiguous share of the strip and packs it a few MB at a time
  // into a buffer of its own, writing each piece at its place in the file while it is still in
  // the cache. Writes at separate offsets run side by side in the kernel; one writer would cap
  // the strip at a single core's page-cache copy speed.
  const std::uint32_t rows = layout.rows;
  const std::size_t cycle = layout.cycle_len;
  const std::uint32_t threads = writer_pack_threads(rows, layout.cycle_len);
  const std::size_t per_thread = options_.chunk_bytes != 0 ? options_.chunk_bytes : kChunkBytes;
  // Rows per chunk: e.g. 2 MiB per thread and a 10000-byte cycle give 209 rows, clamped to 1 when
  // a cycle exceeds the chunk and to rows at most.
  const std::size_t chunk_rows =
      std::clamp<std::size_t>(per_thread / std::max<std::size_t>(cycle, 1), 1, rows);
  const std::size_t workers = std::min<std::size_t>(std::max<std::uint32_t>(threads, 1), rows);
  const bool profiling = profiling_;
  std::atomic<std::uint64_t> pack_ns{0};
  std::atomic<std::uint64_t> file_ns{0};
  std::atomic<std::size_t> next_slot{0};

  // One chunk-sized slice per worker; each run of the body takes the next slice by next_slot, so
  // no two share a buffer.
  chunk_buffer_.resize(workers * chunk_rows * cycle);
  parallel_for_rows(rows, workers, [&](std::size_t b, std::size_t e) {
    std::uint8_t *out = chunk_buffer_.data() +
                        next_slot.fetch_add(1, std::memory_order_relaxed) * chunk_rows * cycle;
    // Start of this worker's range in the file not yet handed to writeback.
    std::uint64_t hinted = base + b * cycle;
    for (std::size_t first = b; first < e;) {
      const std::size_t end = std::min(first + chunk_rows, e);
      const auto t0 = std::chrono::steady_clock::now();
      pack_row_cycles_into(maps, slot_maps, layout, first, end, out);
      const auto t1 = std::chrono::steady_clock::now();
      const std::uint64_t at = base + first * cycle;
      write_exact_at(out, (end - first) * cycle, at, "strip row cycles");
      // The disk takes the file while later strips rip, leaving the final sync little to wait
      // for. Only a hint: a failure shows up again, and is reported, at the sync.
      const std::uint64_t written = base + end * cycle;
      // The 16 MiB threshold is split among the workers so their hints together cover about that
      // much; the end of each worker's range is always hinted.
      if (written - hinted >= kWritebackBytes / workers || end == e) {
        static_cast<void>(platform::start_writeback(file_.get(), static_cast<long long>(hinted),
                                                    static_cast<long long>(written - hinted)));
        hinted = written;
      }
      // Timing is added only when profiling was on as the strip began.
      if (profiling) {
        pack_ns.fetch_add(static_cast<std::uint64_t>((t1 - t0).count()), std::memory_order_relaxed);
        file_ns.fetch_add(elapsed_ns(t1), std::memory_order_relaxed);
      }
      first = end;
    }
  });
  if (profiling) {
    add_profile(rows, std::uint64_t{rows} * cycle, pack_ns.load(), file_ns.load());
  }
}

void HosonWriter::end_stream_write() {
  if (!open_) {
    return;
  }
  // A stream closed short of its height is discarded rather than committed.
  if (rows_written_ != height_) {
    abort_stream();
    throw std::runtime_error(
        "HosonWriter::end_stream_write: stream finished before all rows were written");
  }
  const std::string target = target_path_;
  const std::string temp = temp_path_;
  // The fault hook can stand in for a sync error before the real sync runs.
  int error = fault(HosonFileStep::Sync);
  if (error == 0) {
    error = platform::sync_file(file_.get());
  }
  if (error != 0) {
    abort_stream();
    throw std::runtime_error("HosonWriter::end_stream_write: flush/commit failed: " +
                             std::system_category().message(error) + ": " + target);
  }
  const int injected = fault(HosonFileStep::Close);
  const int closed = file_.close();
  if (injected != 0 || closed != 0) {
    abort_stream();
    throw std::runtime_error("HosonWriter::end_stream_write: close failed: " +
                             std::system_category().message(injected != 0 ? injected : closed) +
                             ": " + target);
  }
  // Paths that are not valid UTF-8 fail the commit with EILSEQ before any rename.
  error = (!is_valid_utf8(temp) || !is_valid_utf8(target)) ? EILSEQ : 0;
  if (error == 0) {
    error = fault(HosonFileStep::Rename);
  }
  bool target_exists = false;
  // With keep_existing_target the commit refuses to overwrite and reports an existing target,
  // which throws DeviceFileExistsError; otherwise the target is replaced, with retries.
  const bool moved =
      error == 0 &&
      (options_.keep_existing_target ? commit_file_no_replace(target, temp, nullptr, &target_exists)
                                     : replace_file_with_retry(target, temp));
  if (!moved) {
    abort_stream();
    if (target_exists) {
      throw DeviceFileExistsError("HosonWriter::end_stream_write: target already exists: " +
                                  target);
    }
    throw std::runtime_error("HosonWriter::end_stream_write: atomic replace failed: " + target);
  }
  // The temporary file is now the target, so state is cleared before the folder sync: a failure
  // there leaves the writer closed and the file in place.
  temp_lock_.release();
  open_ = false;
  target_path_.clear();
  temp_path_.clear();
  written_.clear();
  release_buffers();
  // The move is durable only once the folder entry is on disk; the file is in place either way.
  std::string reason;
  if (fault(HosonFileStep::SyncFolder) != 0 || !flush_parent_directory(target, &reason)) {
    throw std::runtime_error("HosonWriter::end_stream_write: folder sync failed: " + target);
  }
}

// One-shot write: a single strip covering the whole device size of map 0.
void HosonWriter::write_dropmaps(std::span<const DropMap> maps, const std::string &target) {
  if (maps.size() < 4 || !has_dots(maps[0])) {
    throw std::invalid_argument("write_dropmaps: need at least 4 non-empty dropmaps (CMYK)");
  }
  const std::uint32_t width = maps[0].width;
  const std::uint32_t height = maps[0].height;
  const DeviceCycle cycle = cycle_descriptor();
  const std::uint32_t stride = hoson_stride(width, cycle.stride_alignment);
  const std::uint32_t cycle_len = hoson_cycle_length(cycle.slots, stride);
  // Rough size in MiB, only for the log line.
  const std::uint64_t size_mb =
      (static_cast<std::uint64_t>(cycle_len) * height + kHosonHeaderBytes) >> 20;
  Logger::instance().log(LogLevel::Info, "write_dropmaps: ", width, "x", height, " stride=", stride,
                         " cycle=", cycle_len, " size=~", size_mb, "MB", " -> ", target);
  try {
    begin_stream_write(target, width, height);
    write_dropmaps_strip(maps, 0);
    end_stream_write();
  } catch (...) {
    abort_stream();
    throw;
  }
  Logger::instance().log(LogLevel::Info, "write_dropmaps: done -> ", target);
}

// Writes at the current sequential offset and advances it; only the header uses this path.
void HosonWriter::write_exact(const std::uint8_t *data, std::size_t size, const char *what) {
  if (!file_.valid() || data == nullptr) {
    throw std::runtime_error(std::string("write_dropmaps: invalid write for ") + what);
  }
  write_exact_at(data, size, file_offset_, what);
  file_offset_ += size;
}

// Positional writes need no shared file offset, which lets packing threads write at separate
// offsets at once.
void HosonWriter::write_exact_at(const std::uint8_t *data, std::size_t size, std::uint64_t offset,
                                 const char *what) {
  // Linux caps one write call below 2 GiB, so a large piece takes several calls.
  const char *p = reinterpret_cast<const char *>(data);
  std::size_t left = size;
  while (left > 0) {
    int error = 0;
    const int injected = fault(HosonFileStep::Write);
    const long long n =
        injected != 0
            ? 0
            : platform::write_some_at(file_.get(), p, left, static_cast<long long>(offset), error);
    // An injected fault takes the reported error from the hook, a real failure its system error,
    // and a zero-byte write ENOSPC.
    if (n <= 0) {
      // A write that stores nothing without an error is a full disk as well.
      throw_write_error(what, injected > 0 ? injected : (error != 0 ? error : ENOSPC));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

void HosonWriter::throw_write_error(const char *what, int error) const {
  throw std::runtime_error(std::string("write_dropmaps: failed to write ") + what + ": " +
                           std::system_category().message(error) + ": " + target_path_);
}

// Safe to call repeatedly and from the destructor: each step tolerates an already closed file and
// empty path.
void HosonWriter::abort_stream() noexcept {
  if (file_.valid()) {
    file_.close();
  }
  remove_quietly(temp_path_);
  temp_lock_.release();
  release_buffers();
  open_ = false;
  target_path_.clear();
  temp_path_.clear();
  written_.clear();
  rows_written_ = 0;
}

// Swapping with an empty vector frees the chunk buffer's capacity, which resize alone would keep.
void HosonWriter::release_buffers() noexcept { std::vector<std::uint8_t>().swap(chunk_buffer_); }

void HosonWriter::add_profile(std::uint64_t rows, std::uint64_t bytes, std::uint64_t pack_ns,
                              std::uint64_t file_ns) {
  // The mutex lets profile_snapshot and reset_profile run on other threads while strips add their
  // totals.
  std::lock_guard lock(profile_mutex_);
  if (rows != 0) {
    profile_.rows += rows;
  }
  if (bytes != 0) {
    profile_.bytes += bytes;
  }
  if (pack_ns != 0) {
    profile_.pack_ns += pack_ns;
  }
  if (file_ns != 0) {
    profile_.file_ns += file_ns;
  }
}

void HosonWriter::reset_profile() {
  std::lock_guard lock(profile_mutex_);
  profile_ = Profile{};
}

HosonWriter::Profile HosonWriter::profile_snapshot() const {
  std::lock_guard lock(profile_mutex_);
  return profile_;
}

} // namespace pelmo
