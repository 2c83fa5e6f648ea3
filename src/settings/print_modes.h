#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

enum class PrintHead : std::uint32_t { i3200 = 0, i1600 = 1, xp600 = 2 };

// One entry of a head's catalogue; copied by value wherever it is kept.
struct PrintMode {
  std::string id;
  std::string label;
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
  std::uint32_t passes = 0;
  std::uint32_t dot_bits = 2;

  friend bool operator==(const PrintMode &, const PrintMode &) = default;
};

// What one channel slot of a device file carries.
enum class OutputChannel : std::uint32_t { C = 0, M = 1, Y = 2, K = 3, W = 4, Off = 5 };

using OutputChannelMap = std::vector<OutputChannel>;

// Catalogues: immutable, built on first use; lookups return references into them.
const std::vector<PrintMode> &i3200_print_modes();
const std::vector<PrintMode> &i1600_print_modes();
const std::vector<PrintMode> &xp600_print_modes();
const std::vector<PrintMode> &print_mode_catalog_for_head(PrintHead head);
const PrintMode &default_print_mode_for_head(PrintHead head);
const PrintMode &default_i3200_print_mode();
std::string default_print_mode_id(PrintHead head);
PrintMode default_print_mode_copy(PrintHead head);
// Exact, case-sensitive id lookup; nullptr when the id is not in the catalogue.
const PrintMode *find_print_mode(PrintHead head, std::string_view id);
const PrintMode *find_i3200_print_mode(std::string_view id);
PrintMode resolve_print_mode(PrintHead head, const PrintMode &requested);

std::uint32_t device_channel_count(PrintHead head);
std::string device_file_extension(PrintHead head);
OutputChannelMap default_output_channel_map(PrintHead head);
OutputChannelMap resolve_output_channel_map(PrintHead head, const OutputChannelMap &requested);

// Comparison form of a settings word: blanks, control bytes, "_", "-" and "." dropped,
// ASCII lower-cased.
std::string normalize_settings_token(std::string_view text);
void log_unknown_job_settings_token(std::string_view key, std::string_view value,
                                    std::string_view default_token);

std::string print_head_token(PrintHead head);
PrintHead parse_print_head_token(std::string_view text, std::string_view key,
                                 PrintHead default_head);
PrintHead parse_print_head(std::string_view text);

bool parse_channel_assignment(std::string_view text, OutputChannel &out);
OutputChannel parse_output_channel_token(std::string_view text);
std::string output_channel_token(OutputChannel channel);
OutputChannelMap parse_output_channel_map(const nlohmann::json &value, PrintHead head);
nlohmann::json output_channel_map_to_json(const OutputChannelMap &map);

} // namespace pelmo
