/*
 * Holds the three heads' fixed print-mode catalogues and turns requested modes, head words and
 * channel maps from settings into values each head accepts. Catalogues are function-local statics
 * built on first call, so the references and pointers handed out stay valid for the rest of the
 * run. A requested mode is resolved against its head's catalogue, falling back on the head's
 * default entry, and a requested channel map is laid over the head's default map. Settings words
 * are compared in one normalized form; unknown words are logged and replaced by a default rather
 * than rejected.
 */
#include "settings/print_modes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "foundation/logger.h"
#include "foundation/text.h"

namespace pelmo {

namespace {

// Every catalogue entry gets dot_bits 2, so the dot_bits test in resolve_print_mode only matches
// requests that also carry 2.
PrintMode mode(const char *id, const char *label, std::uint32_t x_dpi, std::uint32_t y_dpi,
               std::uint32_t passes) {
  return PrintMode{id, label, x_dpi, y_dpi, passes, 2};
}

// Default entries by position in their catalogue.
constexpr std::size_t kI3200DefaultIndex = 5;
// Index 2 is the last of the three i1600 entries and index 8 is "xp600_720x720"; inserting or
// reordering catalogue entries moves a head's default, so these indices must follow the lists
// below.
constexpr std::size_t kI1600DefaultIndex = 2;
constexpr std::size_t kXp600DefaultIndex = 8;

using C = OutputChannel;

} // namespace

const std::vector<PrintMode> &i3200_print_modes() {
  // Built once, on the first call, and index 5 here, "720x1800_6pass", is the i3200 default.
  static const std::vector<PrintMode> modes{
      mode("360x1200_2pass", "360x1200 2PASS", 360, 1200, 2),
      mode("360x1800_3pass", "360x1800 3PASS", 360, 1800, 3),
      mode("360x2400_4pass", "360x2400 4PASS", 360, 2400, 4),
      mode("360x3600_6pass", "360x3600 6PASS", 360, 3600, 6),
      mode("720x1200_4pass", "720x1200 4PASS", 720, 1200, 4),
      mode("720x1800_6pass", "720x1800 6PASS", 720, 1800, 6),
      mode("720x2400_8pass", "720x2400 8PASS", 720, 2400, 8),
  };
  return modes;
}

const std::vector<PrintMode> &i1600_print_modes() {
  static const std::vector<PrintMode> modes{
      mode("i1600_720x900_observed", "720x900 (observed 5-slot)", 720, 900, 6),
      mode("i1600_720x1200_observed", "720x1200 (observed 5-slot)", 720, 1200, 8),
      mode("i1600_720x1800_observed", "720x1800 (observed 5-slot)", 720, 1800, 12),
  };
  return modes;
}

const std::vector<PrintMode> &xp600_print_modes() {
  static const std::vector<PrintMode> modes{
      mode("xp600_360x360", "360x360 2PASS", 360, 360, 2),
      mode("xp600_360x540", "360x540 3PASS", 360, 540, 3),
      mode("xp600_360x720", "360x720 4PASS", 360, 720, 4),
      mode("xp600_360x1080", "360x1080 6PASS", 360, 1080, 6),
      mode("xp600_360x1440", "360x1440 8PASS", 360, 1440, 8),
      mode("xp600_360x2160", "360x2160 12PASS", 360, 2160, 12),
      mode("xp600_720x360", "720x360 4PASS", 720, 360, 4),
      mode("xp600_720x540", "720x540 6PASS", 720, 540, 6),
      mode("xp600_720x720", "720x720 8PASS (XP600 standard)", 720, 720, 8),
      mode("xp600_720x1080", "720x1080 12PASS", 720, 1080, 12),
      mode("xp600_720x1440", "720x1440 16PASS", 720, 1440, 16),
      mode("xp600_720x2160", "720x2160 24PASS", 720, 2160, 24),
  };
  return modes;
}

const std::vector<PrintMode> &print_mode_catalog_for_head(PrintHead head) {
  switch (head) {
  case PrintHead::i1600:
    return i1600_print_modes();
  case PrintHead::xp600:
    return xp600_print_modes();
  // Any head other than i1600 and xp600, including a value outside the three named ones, gets the
  // i3200 catalogue.
  default:
    return i3200_print_modes();
  }
}

const PrintMode &default_print_mode_for_head(PrintHead head) {
  switch (head) {
  case PrintHead::i1600:
    return i1600_print_modes()[kI1600DefaultIndex];
  case PrintHead::xp600:
    return xp600_print_modes()[kXp600DefaultIndex];
  default:
    return default_i3200_print_mode();
  }
}

const PrintMode &default_i3200_print_mode() { return i3200_print_modes()[kI3200DefaultIndex]; }

std::string default_print_mode_id(PrintHead head) { return default_print_mode_for_head(head).id; }

PrintMode default_print_mode_copy(PrintHead head) { return default_print_mode_for_head(head); }

namespace {

// Linear scan in catalogue order that returns the first exact id match; the pointer points into
// the static catalogue and is not owned by the caller.
const PrintMode *find_in(const std::vector<PrintMode> &catalog, std::string_view id) {
  for (const PrintMode &entry : catalog) {
    if (entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

} // namespace

const PrintMode *find_print_mode(PrintHead head, std::string_view id) {
  return find_in(print_mode_catalog_for_head(head), id);
}

const PrintMode *find_i3200_print_mode(std::string_view id) {
  return find_in(i3200_print_modes(), id);
}

// Matches by id first, then by the first entry with the same x_dpi, y_dpi and dot_bits, ignoring
// passes and label, then falls back on the head's default. Example: an xp600 request with an
// unknown id at 720x720 with dot_bits 2 gives "xp600_720x720"; the same request with dot_bits 1
// gets the default.
PrintMode resolve_print_mode(PrintHead head, const PrintMode &requested) {
  if (const PrintMode *by_id = find_print_mode(head, requested.id)) {
    return *by_id;
  }
  for (const PrintMode &entry : print_mode_catalog_for_head(head)) {
    if (entry.x_dpi == requested.x_dpi && entry.y_dpi == requested.y_dpi &&
        entry.dot_bits == requested.dot_bits) {
      return entry;
    }
  }
  return default_print_mode_for_head(head);
}

// Seven slots for the XP600 and six otherwise, the same lengths as the maps
// default_output_channel_map returns.
std::uint32_t device_channel_count(PrintHead head) { return head == PrintHead::xp600 ? 7U : 6U; }

std::string device_file_extension(PrintHead head) {
  return head == PrintHead::i1600 ? ".prn" : ".prt";
}

OutputChannelMap default_output_channel_map(PrintHead head) {
  switch (head) {
  case PrintHead::i1600:
    return {C::K, C::C, C::M, C::Y, C::W, C::Off};
  case PrintHead::xp600:
    return {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::W};
  default:
    return {C::K, C::C, C::M, C::Y, C::W, C::W};
  }
}

// The result always keeps the head's slot count: the first min(result, requested) entries
// overwrite the default, later default slots stay and extra requested entries are dropped.
// Example: xp600 with {K, C, M, Y} gives {K, C, M, Y, Off, Off, W}.
OutputChannelMap resolve_output_channel_map(PrintHead head, const OutputChannelMap &requested) {
  OutputChannelMap result = default_output_channel_map(head);
  const std::size_t k = std::min(result.size(), requested.size());
  std::copy_n(requested.begin(), k, result.begin());
  // A map that names no white slot for the XP600 gets the head's white slot back.
  if (head == PrintHead::xp600 &&
      result == OutputChannelMap{C::K, C::C, C::M, C::Y, C::Off, C::Off, C::Off}) {
    // Only this exact seven-slot result is repaired; any other map without W, such as one with its
    // colours reordered, is kept as given.
    result[6] = C::W;
  }
  return result;
}

// Bytes above 0x7F are kept as they are, since only bytes up to 0x20 and the three marks are
// dropped. Example: "XP-600" and " xp_600 " both become "xp600".
std::string normalize_settings_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || ch == '_' || ch == '-' || ch == '.') {
      continue;
    }
    out.push_back(ch);
  }
  return ascii_lower(std::move(out));
}

void log_unknown_job_settings_token(std::string_view key, std::string_view value,
                                    std::string_view default_token) {
  Logger::instance().warn("JobSettings: unknown ", key, " token '", value, "'; using ",
                          default_token, ".");
}

std::string print_head_token(PrintHead head) {
  switch (head) {
  case PrintHead::i1600:
    return "i1600";
  case PrintHead::xp600:
    return "xp600";
  default:
    return "i3200";
  }
}

PrintHead parse_print_head_token(std::string_view text, std::string_view key,
                                 PrintHead default_head) {
  const std::string word = normalize_settings_token(text);
  if (word == "i3200") {
    return PrintHead::i3200;
  }
  if (word == "i1600") {
    return PrintHead::i1600;
  }
  if (word == "xp600") {
    return PrintHead::xp600;
  }
  // The warning quotes the text as given, not its normalized form.
  log_unknown_job_settings_token(key, text, print_head_token(default_head));
  return default_head;
}

PrintHead parse_print_head(std::string_view text) {
  return parse_print_head_token(text, "print_head", PrintHead::i3200);
}

// On failure out is left untouched; matching happens after normalization, so "Cyan", "BLACK" and
// "dis-abled" all match.
bool parse_channel_assignment(std::string_view text, OutputChannel &out) {
  struct Word {
    std::string_view word;
    OutputChannel channel;
  };
  static constexpr Word kWords[] = {
      {"c", C::C},      {"cyan", C::C},  {"m", C::M},      {"magenta", C::M},    {"y", C::Y},
      {"yellow", C::Y}, {"k", C::K},     {"key", C::K},    {"black", C::K},      {"w", C::W},
      {"white", C::W},  {"off", C::Off}, {"none", C::Off}, {"disabled", C::Off},
  };
  const std::string word = normalize_settings_token(text);
  for (const Word &entry : kWords) {
    if (entry.word == word) {
      out = entry.channel;
      return true;
    }
  }
  return false;
}

OutputChannel parse_output_channel_token(std::string_view text) {
  OutputChannel channel = C::Off;
  if (!parse_channel_assignment(text, channel)) {
    log_unknown_job_settings_token("output_channel_assignment", text, "Off");
    return C::Off;
  }
  return channel;
}

// These upper-case tokens read back through parse_channel_assignment, which lower-cases them; any
// value outside the five colours is written as "Off".
std::string output_channel_token(OutputChannel channel) {
  switch (channel) {
  case C::C:
    return "C";
  case C::M:
    return "M";
  case C::Y:
    return "Y";
  case C::K:
    return "K";
  case C::W:
    return "W";
  default:
    return "Off";
  }
}

OutputChannelMap parse_output_channel_map(const nlohmann::json &value, PrintHead head) {
  // Anything but an array, a null value included, yields the head's default map with no warning.
  if (!value.is_array()) {
    return default_output_channel_map(head);
  }
  // A hostile file may hold any number of bad tokens: name the first few, then count the rest.
  constexpr std::size_t kNamedUnknownTokens = 5;
  OutputChannelMap entries;
  std::size_t index = 0;
  std::size_t unknown = 0;
  for (const nlohmann::json &element : value) {
    const std::size_t i = index++;
    // A non-string element takes no slot, so later entries move one slot earlier, while i still
    // counts it for the logged position: ["K", 3, "W"] gives {K, W} and would log "W" at index 2.
    if (!element.is_string()) {
      continue;
    }
    const std::string &text = element.get_ref<const std::string &>();
    OutputChannel channel = C::Off;
    if (!parse_channel_assignment(text, channel)) {
      if (++unknown <= kNamedUnknownTokens) {
        log_unknown_job_settings_token("output_channel_map[" + std::to_string(i) + "]", text,
                                       "Off");
      }
      // An unknown string still takes its slot, as Off, so later entries keep their positions.
      channel = C::Off;
    }
    entries.push_back(channel);
  }
  if (unknown > kNamedUnknownTokens) {
    Logger::instance().warn("JobSettings: ", unknown - kNamedUnknownTokens,
                            " more unknown output_channel_map tokens; using Off.");
  }
  // The parsed list gets the same overlay as any request, so its length is fitted to the head.
  return resolve_output_channel_map(head, entries);
}

// Every slot is written in map order, Off included; no head is consulted, so the array length
// equals the map's.
nlohmann::json output_channel_map_to_json(const OutputChannelMap &map) {
  nlohmann::json array = nlohmann::json::array();
  for (const OutputChannel channel : map) {
    array.push_back(output_channel_token(channel));
  }
  return array;
}

} // namespace pelmo
