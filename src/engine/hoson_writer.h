#pragma once

// Writes Hoson device files: a 48-byte header, then one row cycle per device row from the bottom
// of the sheet to the top, each cycle holding the 2-bit packed rows of every channel slot.
// Strips go to their place in a temporary file beside the target in any order; the file replaces
// the target in one atomic move only once every row is written exactly once and on disk.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/drop_map.h"
#include "engine/pack_rows.h"
#include "image/row_store.h"
#include "platform/file_descriptor_lock.h"
#include "platform/file_system.h"
#include "settings/job_settings.h"
#include "settings/print_modes.h"

namespace pelmo {

inline constexpr std::uint32_t kHosonMagic = 0x5555;
inline constexpr std::size_t kHosonHeaderBytes = 48;

// What the writer derives from its print head.
struct DeviceCycle {
  std::uint32_t slots = 6;
  std::uint32_t bits_per_dot = 2;
  std::uint32_t head_word = 0;
  std::uint32_t stride_alignment = 4;
};

// Steps of the device file that tests can make fail.
enum class HosonFileStep { Create, Write, Sync, Close, Rename, SyncFolder };
// Consulted before each file operation; 0 runs the real call, any other value fails the step (a
// failed Write stores nothing).
using HosonFaultHook = std::function<int(HosonFileStep step)>;

// Test seams of the writer; the defaults are the production behaviour.
struct HosonWriterOptions {
  HosonFaultHook fault_hook;
  // Bytes of row cycles packed per thread and written at a time; 0: the production size.
  std::size_t chunk_bytes = 0;
  // Free space of the target's folder; the real file system's when empty.
  FreeSpaceQuery free_space;
  // A file that appears at the target while the stream is written stays, and the stream fails
  // with DeviceFileExistsError; otherwise the finished file replaces it.
  bool keep_existing_target = false;
};

// The target's folder cannot hold the device file and keep the reserve free.
class DeviceFileSpaceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A file appeared at a target that must not be replaced; the new file was removed.
class DeviceFileExistsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Drop-map index of a slot's channel code in `maps` (C, M, Y, K, W, second W), or none.
std::optional<std::size_t> slot_dropmap_index(OutputChannel channel, std::span<const DropMap> maps);

// Bytes of one packed channel row: ceil(width / 4) rounded up to the alignment. Throws
// std::overflow_error "HosonWriter stride alignment overflow" beyond 32 bits.
std::uint32_t hoson_stride(std::uint32_t width, std::uint32_t alignment);
// slots x stride; throws std::overflow_error "HosonWriter stride cycle_len overflow".
std::uint32_t hoson_cycle_length(std::uint32_t slots, std::uint32_t stride);

// Threads that pack a strip of `rows` row cycles of `cycle_len` bytes: the parallelism policy
// with PELMO_RIP_PARALLEL_WRITER_ROWS and PELMO_RIP_WRITER_THREADS as they are now.
std::uint32_t writer_pack_threads(std::uint32_t rows, std::uint32_t cycle_len);

class HosonWriter {
public:
  struct Config {
    DeviceBoard device_board = DeviceBoard::Hoson;
    PrintHead print_head = PrintHead::i3200;
    PrintMode print_mode = default_print_mode_copy(PrintHead::i3200);
    OutputChannelMap channel_map = default_output_channel_map(PrintHead::i3200);
  };

  // Rows, bytes, packing nanoseconds (summed over threads), file-write nanoseconds.
  struct Profile {
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    std::uint64_t pack_ns = 0;
    std::uint64_t file_ns = 0;
  };

  explicit HosonWriter(HosonWriterOptions options = {}) : options_(std::move(options)) {}
  HosonWriter(const HosonWriter &) = delete;
  HosonWriter &operator=(const HosonWriter &) = delete;
  // An open stream is aborted: its temporary file is removed and the target stays untouched.
  ~HosonWriter();

  // Filled by the owner before a stream is opened. An open stream works from the copy taken
  // when it opened: changing this in mid-stream affects only the next stream.
  Config config;

  // Refuses, before any file is made, a device file the target's disk cannot hold.
  void begin_stream_write(const std::string &target, std::uint32_t width, std::uint32_t height);
  // Writes one strip whose top row is device row `top_row` at its place in the file. Strips may
  // come in any order; a strip over rows already written is refused.
  void write_dropmaps_strip(std::span<const DropMap> maps, std::uint32_t top_row);
  // The same for rows [first_row, first_row + rows) of taller maps (a strip ripped with rows of
  // margin above and below it).
  void write_dropmaps_strip(std::span<const DropMap> maps, std::uint32_t top_row,
                            std::uint32_t first_row, std::uint32_t rows);
  // Checks every row was written, commits the file to disk and moves it onto the target.
  void end_stream_write();
  // Whole image: size from map 0, one strip with top row 0.
  void write_dropmaps(std::span<const DropMap> maps, const std::string &target);

  DeviceCycle cycle_descriptor() const;

  void set_profiling(bool enabled) { profiling_ = enabled; }
  void reset_profile();
  Profile profile_snapshot() const;

  bool is_open() const { return open_; }
  std::uint32_t stride() const { return stride_; }
  std::uint32_t cycle_length() const { return cycle_len_; }
  const std::string &temp_path() const { return temp_path_; }

private:
  void abort_stream() noexcept;
  void throw_write_error(const char *what, int error) const;
  void release_buffers() noexcept;
  void write_exact(const std::uint8_t *data, std::size_t size, const char *what);
  void write_header();
  // Writes at a file offset, from any packing thread.
  void write_exact_at(const std::uint8_t *data, std::size_t size, std::uint64_t offset,
                      const char *what);
  void write_strip_chunks(std::span<const DropMap> maps, std::span<const int> slot_maps,
                          const PackLayout &layout, std::uint64_t base);
  void add_profile(std::uint64_t rows, std::uint64_t bytes, std::uint64_t pack_ns,
                   std::uint64_t file_ns);
  int fault(HosonFileStep step) const {
    if (!options_.fault_hook) {
      return 0;
    }
    std::lock_guard lock(fault_mutex_); // packing threads write side by side
    return options_.fault_hook(step);
  }

  platform::FileHandle file_;
  // Held from the temporary's creation until it is moved into place or removed, through the close
  // of file_: sweeps keep a temporary whose lock is taken.
  platform::OpenFileLock temp_lock_;
  Config stream_config_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t stride_ = 0;
  std::uint32_t cycle_len_ = 0;
  // Device rows written so far, as [first, end) ranges keyed by first row, merged where they meet.
  std::map<std::uint32_t, std::uint32_t> written_;
  std::uint64_t rows_written_ = 0;
  std::uint64_t file_offset_ = 0; // bytes of the header written
  bool open_ = false;
  std::string target_path_;
  std::string temp_path_;
  // Packing buffers, one per packing thread, reused by every chunk of a stream.
  std::vector<std::uint8_t> chunk_buffer_;

  bool profiling_ = false;
  mutable std::mutex profile_mutex_;
  mutable std::mutex fault_mutex_;
  Profile profile_;

  HosonWriterOptions options_;
};

// Exact bytes of a device file of width x height dots for the head of `config`: the header and
// one row cycle per row. Throws std::overflow_error beyond 64 bits.
std::uint64_t hoson_file_bytes(const HosonWriter::Config &config, std::uint32_t width,
                               std::uint32_t height);

// Removes the temporary files of device files in `folder` (any target's) whose writer provably
// ended (remove_orphaned_temp_files), this user's only, each logged: what rips killed while
// writing left. A writer that still holds its temporary's lock keeps it, whatever process id the
// name carries. Returns their paths; a file that cannot be removed stays.
std::vector<std::string> remove_orphaned_device_temps_in(const std::string &folder);

// First removes the temporary files of `target` whose writer provably ended (this user's only),
// then throws DeviceFileSpaceError, naming both figures, when the folder of `target` has
// less free space than `bytes` plus the reserve of its disk (free_space_reserve). An empty query
// asks the file system.
void check_device_file_space(const std::string &target, std::uint64_t bytes,
                             const FreeSpaceQuery &free_space = {});

} // namespace pelmo
