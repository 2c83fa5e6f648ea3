/*
 * Converts JobSettings to and from the JSON "job_settings" section of colour-config packages.
 * Export normalizes the settings first and then writes every member, with each resampling mode
 * under two keys. Import copies the base settings. read_print_setup, read_sheet, read_white_choke
 * and read_resampling_and_white_ink then lay the section's members over that copy in this order,
 * and normalize reconciles the fields that depend on each other. The print head is read before
 * anything resolved against it, so the readers must not be reordered. ICC settings have a reader
 * of their own, reached through the "icc" member.
 */
#include "color/package_job_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "foundation/logger.h"
#include "settings/job_settings_file.h"
#include "settings/job_settings_override.h"
#include "settings/json_fields.h"

namespace pelmo {

namespace {

using Json = nlohmann::json;

// Each reader tests the returned pointer and uses the member only when it is non-null, so a member
// that is missing or of another type leaves the running value.
const Json *string_member(const Json &doc, const char *key) { return json_string_member(doc, key); }
const Json *bool_member(const Json &doc, const char *key) { return json_bool_member(doc, key); }
const Json *number_member(const Json &doc, const char *key) { return json_number_member(doc, key); }

// get_ref throws unless the value is a JSON string; every caller passes a value from string_member
// or one already checked with is_string.
const std::string &text_of(const Json &value) { return value.get_ref<const std::string &>(); }

// A member that is present always replaces the field with json_number_at_least's result for
// `bound`; an absent member leaves the field untouched.
void read_number_at_least(const Json &doc, const char *key, float &field, float bound) {
  if (const Json *v = number_member(doc, key)) {
    field = json_number_at_least(*v, bound);
  }
}

// The label in the head's mode table wins; the stored label is used only when the id is unknown
// for this head.
std::string print_mode_display(const JobSettings &s) {
  if (const PrintMode *mode = find_print_mode(s.print_head, s.print_mode.id)) {
    return mode->label;
  }
  return s.print_mode.label;
}

// The head is read first because the mode and the channel map below are both resolved against it,
// and it may have just changed.
void read_print_setup(const Json &doc, JobSettings &r) {
  if (const Json *v = string_member(doc, "print_head")) {
    r.print_head = parse_print_head(text_of(*v));
  }
  if (const Json *v = string_member(doc, "print_mode_id")) {
    // An id given but unknown for the head falls to the head's default mode rather than keeping
    // the running mode.
    const PrintMode *mode = find_print_mode(r.print_head, text_of(*v));
    r.print_mode = mode != nullptr ? *mode : default_print_mode_for_head(r.print_head);
  } else {
    // With no id, the running mode is still re-resolved, because a newly read head may not offer
    // it.
    r.print_mode = resolve_print_mode(r.print_head, r.print_mode);
  }
  if (const auto it = doc.find("output_channel_map"); it != doc.end() && it->is_array()) {
    OutputChannelMap requested;
    // Non-string elements are skipped, so ["C", 3, "M"] requests only the two tokens.
    for (const Json &element : *it) {
      if (element.is_string()) {
        requested.push_back(parse_output_channel_token(text_of(element)));
      }
    }
    r.output_channel_map = resolve_output_channel_map(r.print_head, requested);
  } else {
    r.output_channel_map = resolve_output_channel_map(r.print_head, r.output_channel_map);
  }
  // Any JSON value is passed on; icc_settings_from_package_json returns the running ICC settings
  // unchanged when the value is not an object.
  if (const auto it = doc.find("icc"); it != doc.end()) {
    r.icc = icc_settings_from_package_json(*it, r.icc);
  }
}

void read_sheet(const Json &doc, JobSettings &r) {
  read_number_at_least(doc, "nesting_gap_in", r.nesting_gap_in, 0.0F);
  // Only the gap and the margins are read here; the other size members are left to
  // read_print_size_members.
  read_print_size_members(doc, r, "ColorConfigPackage");
  read_number_at_least(doc, "sheet_margin_left_in", r.sheet_margin_left_in, 0.0F);
  read_number_at_least(doc, "sheet_margin_right_in", r.sheet_margin_right_in, 0.0F);
  read_number_at_least(doc, "sheet_margin_top_in", r.sheet_margin_top_in, 0.0F);
  read_number_at_least(doc, "sheet_margin_bottom_in", r.sheet_margin_bottom_in, 0.0F);
  if (const Json *v = string_member(doc, "sheet_placement_mode")) {
    r.sheet_placement_mode = parse_sheet_placement_mode(text_of(*v));
  }
}

void read_white_choke(const Json &doc, JobSettings &r) {
  if (const Json *v = bool_member(doc, "white_choke_enabled")) {
    r.white_choke_enabled = v->get<bool>();
  }
  // A package keeps any amount of at least 0; the settings file clamps it to the choke's range.
  read_number_at_least(doc, "white_choke_amount_px_at_300dpi", r.white_choke_amount_px_at_300dpi,
                       0.0F);
  // The "white_choke_algorithm" member is given to json_first_of before "white_choke_strategy".
  if (const Json *v = json_first_of(string_member(doc, "white_choke_algorithm"),
                                    string_member(doc, "white_choke_strategy"))) {
    r.white_choke_algorithm = parse_white_choke_algorithm(text_of(*v));
  }
  read_adaptive_choke_members(doc, r, LightnessThresholdRule::ClampInDouble);
}

void read_resampling_and_white_ink(const Json &doc, JobSettings &r) {
  if (const Json *v = json_first_of(string_member(doc, "color_resampling_mode"),
                                    string_member(doc, "color_resampling"))) {
    // The colour mode hands ResamplingMode::smooth to the parser, while the white mode below hands
    // it ResamplingMode::hard.
    r.color_resampling_mode = parse_resampling_mode(text_of(*v), ResamplingMode::smooth);
  }
  if (const Json *v = bool_member(doc, "color_resampling_linear_light")) {
    r.color_resampling_linear_light = v->get<bool>();
  }
  if (const Json *v = json_first_of(string_member(doc, "white_resampling_mode"),
                                    string_member(doc, "white_resampling"))) {
    r.white_resampling_mode = parse_resampling_mode(text_of(*v), ResamplingMode::hard);
  }
  if (const Json *v = bool_member(doc, "white_ink_limit_enabled")) {
    r.white_ink_limit_enabled = v->get<bool>();
  }
  read_number_at_least(doc, "total_ink_budget_pct", r.total_ink_budget_pct, 0.0F);
  read_number_at_least(doc, "max_white_pct", r.max_white_pct, 0.0F);
  read_number_at_least(doc, "min_white_pct", r.min_white_pct, 0.0F);
}

// Runs after all members are read, so that these cross-field rules see the final values.
void normalize(JobSettings &r) {
  // Example: max 80 and min 90 leave both at 80.
  if (r.min_white_pct > r.max_white_pct) {
    r.min_white_pct = r.max_white_pct;
  }
  // Always forced, whatever the base or the package held.
  r.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  r.print_mode = resolve_print_mode(r.print_head, r.print_mode);
  r.output_channel_map = resolve_output_channel_map(r.print_head, r.output_channel_map);
  // Only the adaptive algorithm survives import; any other value becomes the production algorithm.
  if (r.white_choke_algorithm != WhiteChokeAlgorithm::adaptive) {
    r.white_choke_algorithm = production_white_choke_algorithm();
  }
  r.white_choke_adaptive_min_width_dots =
      clamp_min_width_dots(r.white_choke_adaptive_min_width_dots);
  r.white_choke_adaptive_lightness_threshold =
      clamp_lightness_threshold(r.white_choke_adaptive_lightness_threshold);
}

} // namespace

Json job_settings_to_package_json(const JobSettings &settings) {
  // The override with no value yields the normalized settings that every member below is written
  // from.
  const JobSettings n = apply_job_settings_override(settings, std::nullopt);
  const std::string color_token = resampling_token(n.color_resampling_mode);
  const std::string white_token = resampling_token(n.white_resampling_mode);
  Json doc = Json::object();
  doc["device_board"] = "Hoson";
  doc["print_head"] = print_head_token(n.print_head);
  // An empty id is written as the head's default id, so the import side never sees an empty id.
  doc["print_mode_id"] =
      n.print_mode.id.empty() ? default_print_mode_copy(n.print_head).id : n.print_mode.id;
  doc["print_mode_display"] = print_mode_display(n);
  Json map = Json::array();
  for (const OutputChannel channel :
       resolve_output_channel_map(n.print_head, n.output_channel_map)) {
    map.push_back(output_channel_token(channel));
  }
  doc["output_channel_map"] = std::move(map);
  doc["icc"] = icc_settings_to_json(n.icc);
  // Float members are cast to double so the JSON holds plain double numbers.
  doc["nesting_gap_in"] = static_cast<double>(n.nesting_gap_in);
  doc["sheet_width_in"] = static_cast<double>(n.sheet_width_in);
  doc["max_length_in"] = static_cast<double>(n.max_length_in);
  doc["sheet_margin_left_in"] = static_cast<double>(n.sheet_margin_left_in);
  doc["sheet_margin_right_in"] = static_cast<double>(n.sheet_margin_right_in);
  doc["sheet_margin_top_in"] = static_cast<double>(n.sheet_margin_top_in);
  doc["sheet_margin_bottom_in"] = static_cast<double>(n.sheet_margin_bottom_in);
  doc["sheet_placement_mode"] = sheet_placement_token(n.sheet_placement_mode);
  doc["white_choke_enabled"] = n.white_choke_enabled;
  doc["white_choke_amount_px_at_300dpi"] = static_cast<double>(n.white_choke_amount_px_at_300dpi);
  doc["white_choke_algorithm"] = white_choke_algorithm_token(n.white_choke_algorithm);
  doc["white_choke_adaptive_min_width_dots"] = n.white_choke_adaptive_min_width_dots;
  doc["white_choke_adaptive_protect_light_enabled"] = n.white_choke_adaptive_protect_light_enabled;
  doc["white_choke_adaptive_lightness_threshold"] =
      static_cast<double>(n.white_choke_adaptive_lightness_threshold);
  // Both key spellings carry the same token, so a reader of either name finds the mode.
  doc["color_resampling"] = color_token;
  doc["color_resampling_mode"] = color_token;
  doc["color_resampling_linear_light"] = n.color_resampling_linear_light;
  doc["white_resampling"] = white_token;
  doc["white_resampling_mode"] = white_token;
  doc["white_ink_limit_enabled"] = n.white_ink_limit_enabled;
  doc["total_ink_budget_pct"] = static_cast<double>(n.total_ink_budget_pct);
  doc["max_white_pct"] = static_cast<double>(n.max_white_pct);
  doc["min_white_pct"] = static_cast<double>(n.min_white_pct);
  return doc;
}

JobSettings job_settings_from_package_json(const Json &section, const JobSettings &base) {
  JobSettings r = base;
  // A section that is not an object, including null, returns the base unchanged.
  if (!section.is_object()) {
    return r;
  }
  read_print_setup(section, r);
  read_sheet(section, r);
  read_white_choke(section, r);
  read_resampling_and_white_ink(section, r);
  normalize(r);
  return r;
}

// Empty profile strings count as present and replace the running paths.
IccSettings icc_settings_from_package_json(const Json &value, const IccSettings &base) {
  IccSettings r = base;
  if (!value.is_object()) {
    return r;
  }
  if (const Json *v = bool_member(value, "enabled")) {
    r.enabled = v->get<bool>();
  }
  if (const Json *v = string_member(value, "input_rgb_profile")) {
    r.input_rgb_profile = text_of(*v);
  }
  if (const Json *v = string_member(value, "input_cmyk_profile")) {
    r.input_cmyk_profile = text_of(*v);
  }
  if (const Json *v = string_member(value, "output_profile")) {
    r.output_profile = text_of(*v);
  }
  if (const Json *v = bool_member(value, "use_bpc")) {
    r.use_bpc = v->get<bool>();
  }
  if (const auto it = value.find("intent"); it != value.end()) {
    Logger &log = Logger::instance();
    // A non-negative JSON integer is usually stored as unsigned and a negative one as signed, so
    // both branches are needed. Example: 2 sets intent 2, 7 and -1 warn, and 1.0 or "2" fall to
    // the invalid-type warning.
    if (it->is_number_unsigned()) {
      const auto intent = it->get<std::uint64_t>();
      if (intent <= 3) {
        r.intent = static_cast<std::int32_t>(intent);
      } else {
        log.warn("ColorConfigPackage: unsupported ICC intent value ", intent,
                 " in imported package; keeping fallback intent.");
      }
    } else if (it->is_number_integer()) {
      const auto intent = it->get<std::int64_t>();
      if (intent >= 0 && intent <= 3) {
        r.intent = static_cast<std::int32_t>(intent);
      } else {
        log.warn("ColorConfigPackage: unsupported ICC intent value ", intent,
                 " in imported package; keeping fallback intent.");
      }
    } else {
      log.warn("ColorConfigPackage: ignoring invalid ICC intent type in imported package.");
    }
  }
  return r;
}

} // namespace pelmo
