#pragma once

// Where the time of one sheet RIP goes, for the profile log line and the JSON-lines record.

#include <array>
#include <cstdint>
#include <string>

namespace pelmo {

struct StreamRipProfile {
  bool enabled = false;
  std::uint64_t start_ns = 0;
  bool streaming = true;
  bool parallel_channels = false;
  std::uint32_t src_width_px = 0;
  std::uint32_t src_height_px = 0;
  std::uint32_t dev_width_px = 0;
  std::uint32_t dev_height_px = 0;
  std::uint32_t strip_count = 0;
  std::uint64_t source_strip_pixels = 0;
  std::uint64_t device_channel_pixels = 0;
  std::uint64_t total_ns = 0;
  std::uint64_t compose_ns = 0;
  std::uint64_t occupancy_ns = 0;
  std::uint64_t choke_context_ns = 0;
  std::uint64_t full_buffer_copy_ns = 0;
  std::array<std::uint64_t, 5> rip_ch_ns{};
  std::uint64_t writer_ns = 0;
  std::uint64_t finalize_ns = 0;
  // The compositor's counters in its own order, compose calls first.
  std::array<std::uint64_t, 16> compositor{};
  std::uint64_t writer_rows = 0;
  std::uint64_t writer_bytes = 0;
  std::uint64_t writer_pack_ns = 0;
  std::uint64_t writer_file_ns = 0;
  // The process's largest resident set up to the end of the rip (all sheets ripping at once).
  std::uint64_t peak_rss_bytes = 0;
};

// PELMO_RIP_PROFILE is "1", "true", "on" or "yes" in any case.
bool stream_rip_profile_enabled();
std::uint64_t monotonic_ns();

// Adds the nanoseconds of its scope to `sink`, or nothing when `on` is false.
class ScopedTimer {
public:
  ScopedTimer(bool on, std::uint64_t &sink) : sink_(on ? &sink : nullptr) {
    if (sink_ != nullptr) {
      start_ = monotonic_ns();
    }
  }
  ~ScopedTimer() {
    if (sink_ != nullptr) {
      *sink_ += monotonic_ns() - start_;
    }
  }
  ScopedTimer(const ScopedTimer &) = delete;
  ScopedTimer &operator=(const ScopedTimer &) = delete;

private:
  std::uint64_t *sink_;
  std::uint64_t start_ = 0;
};

std::string format_stream_rip_profile_line(const StreamRipProfile &profile,
                                           const std::string &output_path);
// The record as one JSON object without the newline.
std::string format_stream_rip_profile_json(const StreamRipProfile &profile,
                                           const std::string &output_path);
// Appends the record and a newline with one write to the file PELMO_RIP_PROFILE_JSONL names.
void append_stream_rip_profile_jsonl(const StreamRipProfile &profile,
                                     const std::string &output_path);

} // namespace pelmo
