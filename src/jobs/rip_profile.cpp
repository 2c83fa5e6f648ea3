/*
 * Turns a filled StreamRipProfile into one human-readable log line and one JSON object, and
 * appends that object as a line to the file an environment variable names. Both formatters convert
 * nanosecond counters to milliseconds and read the compositor array by the fixed positions of the
 * unnamed enum, so those positions must follow the compositor's own counter order.
 * stream_rip_profile_enabled decides from another environment variable whether profiling runs at
 * all. monotonic_ns supplies the clock readings that timers subtract.
 */
#include "jobs/rip_profile.h"

#include <chrono>
#include <iomanip>
#include <locale>
#include <sstream>

#include "foundation/build_info.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace pelmo {

namespace {

// Compositor counter positions.
enum : std::size_t {
  // Positions start at 0 and follow declaration order, indexing the 16-entry compositor array;
  // inserting or reordering an entry shifts every later counter. The text line leaves out
  // kComposeCalls; only the JSON record prints it.
  kComposeCalls,
  kItemsSeen,
  kItemsBlitted,
  kLowmemItems,
  kFullLoadItems,
  kPixelsWritten,
  kBlitNs,
  kSourceOpenNs,
  kSourceReadNs,
  kImageLoadNs,
  kIccInitNs,
  kWhiteClassifyNs,
  kWhiteClassifyHits,
  kWhiteClassifyMisses,
  kColorConvertNs,
  kWhiteUnderbaseNs,
};

// Integer nanoseconds to fractional milliseconds, e.g. 2500000 ns gives 2.5.
double ms(std::uint64_t ns) { return static_cast<double>(ns) / 1000000.0; }

} // namespace

// Unset or empty means off; after ascii_lower, "TRUE" or "Yes" also switch it on, while any other
// value such as "2" leaves it off.
bool stream_rip_profile_enabled() {
  const auto value = platform::environment_value("PELMO_RIP_PROFILE");
  if (!value || value->empty()) {
    return false;
  }
  const std::string v = ascii_lower(*value);
  return v == "1" || v == "true" || v == "on" || v == "yes";
}

// steady_clock is not moved by wall-clock adjustments; its epoch is unspecified, so only the
// difference of two readings means anything.
std::uint64_t monotonic_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string format_stream_rip_profile_line(const StreamRipProfile &p,
                                           const std::string &output_path) {
  std::ostringstream s;
  // The classic locale keeps the decimal point a '.' and adds no digit grouping, whatever the
  // process locale is.
  s.imbue(std::locale::classic());
  // Applies only to the doubles: millisecond values print like 2.500, while the integer counters
  // are unaffected.
  s << std::fixed << std::setprecision(3);
  const auto &c = p.compositor;
  s << "StreamRip profile: path=" << (p.streaming ? "streaming" : "full_buffer")
    << " parallel_channels=" << (p.parallel_channels ? "true" : "false") << " output=\""
    << output_path << "\""
    << " src_px=" << p.src_width_px << "x" << p.src_height_px << " dev_px=" << p.dev_width_px << "x"
    << p.dev_height_px << " strips=" << p.strip_count
    << " source_strip_pixels=" << p.source_strip_pixels
    << " device_channel_pixels=" << p.device_channel_pixels << " total_ms=" << ms(p.total_ns)
    << " compose_ms=" << ms(p.compose_ns) << " occupancy_ms=" << ms(p.occupancy_ns)
    << " choke_context_ms=" << ms(p.choke_context_ns)
    << " full_buffer_copy_ms=" << ms(p.full_buffer_copy_ns);
  // Five channels, matching the five entries of rip_ch_ns; the keys run rip_ch0_ms to rip_ch4_ms.
  for (std::size_t ch = 0; ch < 5; ++ch) {
    s << " rip_ch" << ch << "_ms=" << ms(p.rip_ch_ns[ch]);
  }
  // peak_rss_bytes >> 20 truncates to whole MiB, e.g. 1572864 bytes prints 1.
  s << " writer_ms=" << ms(p.writer_ns) << " finalize_ms=" << ms(p.finalize_ns)
    << " comp_items_seen=" << c[kItemsSeen] << " comp_items_blitted=" << c[kItemsBlitted]
    << " comp_lowmem_items=" << c[kLowmemItems] << " comp_full_load_items=" << c[kFullLoadItems]
    << " comp_pixels_written=" << c[kPixelsWritten] << " comp_blit_ms=" << ms(c[kBlitNs])
    << " comp_source_open_ms=" << ms(c[kSourceOpenNs])
    << " comp_source_read_ms=" << ms(c[kSourceReadNs])
    << " comp_image_load_ms=" << ms(c[kImageLoadNs]) << " comp_icc_init_ms=" << ms(c[kIccInitNs])
    << " comp_color_convert_ms=" << ms(c[kColorConvertNs])
    << " comp_white_classify_ms=" << ms(c[kWhiteClassifyNs])
    << " comp_white_classify_hits=" << c[kWhiteClassifyHits]
    << " comp_white_classify_misses=" << c[kWhiteClassifyMisses]
    << " comp_white_underbase_ms=" << ms(c[kWhiteUnderbaseNs]) << " writer_rows=" << p.writer_rows
    << " writer_bytes=" << p.writer_bytes << " writer_pack_ms=" << ms(p.writer_pack_ns)
    << " writer_file_ms=" << ms(p.writer_file_ns) << " peak_rss_mib=" << (p.peak_rss_bytes >> 20);
  return s.str();
}

std::string format_stream_rip_profile_json(const StreamRipProfile &p,
                                           const std::string &output_path) {
  std::ostringstream s;
  // No precision is set here, so doubles use the default of six significant digits, e.g. 1234.5678
  // ms prints 1234.57 and very large values switch to exponent form, which is still a JSON number.
  s.imbue(std::locale::classic());
  const auto &c = p.compositor;
  // Only the output path needs json_escape_string; every other string in the object is a fixed
  // literal.
  s << "{\"schema_version\":1,\"kind\":\"stream_rip_profile\",\"output_path\":\""
    << json_escape_string(output_path) << "\",\"path\":\""
    << (p.streaming ? "streaming" : "full_buffer")
    << "\",\"parallel_channels\":" << (p.parallel_channels ? "true" : "false")
    << ",\"src_width_px\":" << p.src_width_px << ",\"src_height_px\":" << p.src_height_px
    << ",\"dev_width_px\":" << p.dev_width_px << ",\"dev_height_px\":" << p.dev_height_px
    << ",\"strip_count\":" << p.strip_count << ",\"source_strip_pixels\":" << p.source_strip_pixels
    << ",\"device_channel_pixels\":" << p.device_channel_pixels
    << ",\"total_ms\":" << ms(p.total_ns) << ",\"compose_ms\":" << ms(p.compose_ns)
    << ",\"occupancy_ms\":" << ms(p.occupancy_ns)
    << ",\"choke_context_ms\":" << ms(p.choke_context_ns)
    << ",\"full_buffer_copy_ms\":" << ms(p.full_buffer_copy_ns);
  for (std::size_t ch = 0; ch < 5; ++ch) {
    s << ",\"rip_ch" << ch << "_ms\":" << ms(p.rip_ch_ns[ch]);
  }
  s << ",\"writer_ms\":" << ms(p.writer_ns) << ",\"finalize_ms\":" << ms(p.finalize_ns)
    << ",\"compose_calls\":" << c[kComposeCalls] << ",\"comp_items_seen\":" << c[kItemsSeen]
    << ",\"comp_items_blitted\":" << c[kItemsBlitted]
    << ",\"comp_lowmem_items\":" << c[kLowmemItems]
    << ",\"comp_full_load_items\":" << c[kFullLoadItems]
    << ",\"comp_pixels_written\":" << c[kPixelsWritten] << ",\"comp_blit_ms\":" << ms(c[kBlitNs])
    << ",\"comp_source_open_ms\":" << ms(c[kSourceOpenNs])
    << ",\"comp_source_read_ms\":" << ms(c[kSourceReadNs])
    << ",\"comp_image_load_ms\":" << ms(c[kImageLoadNs])
    << ",\"comp_icc_init_ms\":" << ms(c[kIccInitNs])
    << ",\"comp_color_convert_ms\":" << ms(c[kColorConvertNs])
    << ",\"comp_white_classify_ms\":" << ms(c[kWhiteClassifyNs])
    << ",\"comp_white_classify_hits\":" << c[kWhiteClassifyHits]
    << ",\"comp_white_classify_misses\":" << c[kWhiteClassifyMisses]
    << ",\"comp_white_underbase_ms\":" << ms(c[kWhiteUnderbaseNs])
    << ",\"writer_rows\":" << p.writer_rows << ",\"writer_bytes\":" << p.writer_bytes
    << ",\"writer_pack_ms\":" << ms(p.writer_pack_ns)
    << ",\"writer_file_ms\":" << ms(p.writer_file_ns)
    << ",\"peak_rss_mib\":" << (p.peak_rss_bytes >> 20) << "}";
  return s.str();
}

void append_stream_rip_profile_jsonl(const StreamRipProfile &profile,
                                     const std::string &output_path) {
  // An unset or empty variable turns the append off without a warning.
  const auto path = platform::environment_value("PELMO_RIP_PROFILE_JSONL");
  if (!path || path->empty()) {
    return;
  }
  int error = 0;
  // The platform error code lands in `error`, but only the path goes into the warning.
  platform::FileHandle file = platform::open_append_file(*path, error);
  if (!file.valid()) {
    Logger::instance().warn("StreamRip profile: cannot open PELMO_RIP_PROFILE_JSONL path: ", *path);
    return;
  }
  // One write per record, so records of sheets finishing together never interleave.
  const std::string line = format_stream_rip_profile_json(profile, output_path) + "\n";
  // A short write counts as a failure, like a failed close; both only log a warning and the
  // function returns normally.
  const long long written = platform::write_some(file.get(), line.data(), line.size(), error);
  if (written != static_cast<long long>(line.size()) || file.close() != 0) {
    Logger::instance().warn("StreamRip profile: cannot append to PELMO_RIP_PROFILE_JSONL path: ",
                            *path);
  }
}

} // namespace pelmo
