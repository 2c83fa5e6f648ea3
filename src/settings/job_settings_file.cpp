/*
 * Loads and saves JobSettings as a JSON file of at most kJobSettingsFileCap bytes. A load starts
 * from defaults built from the application's RipSettings and the separately loaded ICC settings.
 * It then overlays each recognised key, or its older alias, through read_job_keys, and finishes in
 * normalize_loaded, which resolves the mode and channel map against the head and clamps the choke
 * values. A load error or any exception yields those defaults. A save first refuses sizes the
 * reader would reject, then normalises through apply_job_settings_override and writes every key,
 * with both names for the resampling modes. parse_job_icc_settings overlays the "icc" object
 * member by member onto the current values.
 */
#include "settings/job_settings_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "settings/job_settings_override.h"
#include "settings/json_fields.h"
#include "settings/print_size_range.h"
#include "settings/settings_file_guard.h"

namespace pelmo {

namespace {

// One MiB, used both as the read cap and as the write cap.
constexpr std::uint64_t kJobSettingsFileCap = 1'048'576;

using Json = nlohmann::json;

// Returns value when it is at least bound, and bound otherwise. NaN fails the comparison, so
// at_least(NaN, 0.01) gives 0.01, and -3 gives 0.01 as well.
float at_least(float value, float bound) { return value >= bound ? value : bound; }

// Aliases for the shared member lookups. Every caller below treats nullptr as "leave the field as
// it is".
const Json *string_member(const Json &doc, const char *key) { return json_string_member(doc, key); }
// A text member the writer could write back unchanged; a longer one counts as a wrong type.
const Json *text_member(const Json &doc, const char *key) {
  const Json *v = string_member(doc, key);
  if (v == nullptr || v->get_ref<const std::string &>().size() > kMaxSettingsTextBytes) {
    return nullptr;
  }
  return v;
}
const Json *bool_member(const Json &doc, const char *key) { return json_bool_member(doc, key); }
const Json *number_member(const Json &doc, const char *key) { return json_number_member(doc, key); }

// Loaded settings keep only adaptive; for example, a file saying "baseline" loads as production.
WhiteChokeAlgorithm adaptive_or_production(WhiteChokeAlgorithm value) {
  return value == WhiteChokeAlgorithm::adaptive ? WhiteChokeAlgorithm::adaptive
                                                : WhiteChokeAlgorithm::production;
}

// Returns true when the legacy word was InkBudget.
bool migrate_white_generation_mode(const std::string &word) {
  // Four outcomes. An unknown word warns and returns false, and SourceCoverage returns false
  // silently. SolidUnderbase warns about the migration and returns false. InkBudget warns twice
  // and returns true, which enables the ink limit only when the file has no
  // white_ink_limit_enabled key.
  Logger &log = Logger::instance();
  WhiteGenerationMode mode = WhiteGenerationMode::SourceCoverage;
  if (!parse_legacy_white_generation_mode(word, mode)) {
    log.warn("JobSettings: unknown legacy white_generation_mode '", word,
             "' ignored; using SourceCoverage.");
    return false;
  }
  if (mode == WhiteGenerationMode::SourceCoverage) {
    return false;
  }
  log.warn("JobSettings: legacy white_generation_mode '", word, "' migrated to SourceCoverage");
  if (mode == WhiteGenerationMode::InkBudget) {
    log.warn("JobSettings: legacy InkBudget maps to white_ink_limit_enabled.");
    return true;
  }
  return false;
}

// Pairs a JSON key with its allowed range and a pointer to the field, so the reader, the warnings
// and the save refusal all walk the same table.
struct PrintSizeKey {
  const char *key;
  PrintSizeRange range;
  float JobSettings::*field;
};

// Adding an entry here extends the reader, its warnings and the save check together.
constexpr PrintSizeKey kPrintSizeKeys[] = {
    {"sheet_width_in", kPrintWidthRange, &JobSettings::sheet_width_in},
    {"max_length_in", kPrintLengthRange, &JobSettings::max_length_in},
};

// The shortest text that reads back as `value`: 10000.001 is not rounded to the 10000 it lies
// beyond.
template <typename Number> std::string exact_number_text(Number value) {
  std::array<char, 64> text{};
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  // If the buffer is too small, "?" is written instead of a number.
  return ec == std::errc() ? std::string(text.data(), end) : std::string("?");
}

// "<key> <value> is outside <min>..<max>"
std::string outside_text(const PrintSizeKey &size, const std::string &value) {
  return std::string(size.key) + " " + value + " is outside " +
         exact_number_text(size.range.min_in) + ".." + exact_number_text(size.range.max_in);
}

// Why the reader would refuse a size of these settings; empty when it would take them all.
std::string unprintable_size(const JobSettings &s) {
  for (const PrintSizeKey &size : kPrintSizeKeys) {
    const float inches = s.*size.field;
    // The float is widened to double so it goes through the same in_print_range test the reader
    // applies. Only the first failing key, in table order, is reported.
    if (!in_print_range(static_cast<double>(inches), size.range)) {
      return outside_text(size, exact_number_text(inches));
    }
  }
  return {};
}

// Each key is applied only when it is present with the expected kind of value; otherwise the field
// keeps what the defaults gave it. The order matters: print_head is read before print_mode_id and
// output_channel_map, because both are interpreted against r.print_head.
void read_job_keys(const Json &doc, JobSettings &r) {
  if (string_member(doc, "device_board") != nullptr) {
    r.device_board = DeviceBoard::Hoson; // the only board, whatever the word
  }
  if (const Json *v = string_member(doc, "print_head")) {
    r.print_head =
        parse_print_head_token(v->get_ref<const std::string &>(), "print_head", PrintHead::i3200);
  }
  // The id is looked up in the head's own catalog first. If it is not there, an i3200 id is
  // converted to the current head through resolve_print_mode. An unknown id keeps the default
  // mode.
  if (const Json *v = string_member(doc, "print_mode_id")) {
    const auto &id = v->get_ref<const std::string &>();
    if (const PrintMode *own = find_print_mode(r.print_head, id)) {
      r.print_mode = *own;
    } else if (const PrintMode *legacy = find_i3200_print_mode(id)) {
      r.print_mode = resolve_print_mode(r.print_head, *legacy);
    }
  }
  if (const auto it = doc.find("output_channel_map"); it != doc.end()) {
    r.output_channel_map = parse_output_channel_map(*it, r.print_head);
  }
  // nesting_gap_in is passed to json_first_of ahead of its alias repeated_file_gap_in, and the
  // value goes through json_number_at_least with a floor of 0.
  if (const Json *v = json_first_of(number_member(doc, "nesting_gap_in"),
                                    number_member(doc, "repeated_file_gap_in"))) {
    r.nesting_gap_in = json_number_at_least(*v, 0.0F);
  }
  // Out-of-range sizes warn and keep the values taken from the defaults.
  read_print_size_members(doc, r, "JobSettings");
  const std::pair<const char *, float JobSettings::*> margins[] = {
      {"sheet_margin_left_in", &JobSettings::sheet_margin_left_in},
      {"sheet_margin_right_in", &JobSettings::sheet_margin_right_in},
      {"sheet_margin_top_in", &JobSettings::sheet_margin_top_in},
      {"sheet_margin_bottom_in", &JobSettings::sheet_margin_bottom_in},
  };
  for (const auto &[key, field] : margins) {
    if (const Json *v = number_member(doc, key)) {
      r.*field = json_number_at_least(*v, 0.0F);
    }
  }
  if (const Json *v = string_member(doc, "sheet_placement_mode")) {
    r.sheet_placement_mode = parse_sheet_placement_token(
        v->get_ref<const std::string &>(), "sheet_placement_mode", SheetPlacementMode::AlignCenter);
  }
  // The object is overlaid onto r.icc, which came from the ICC settings file, so members the job
  // file omits keep that file's values.
  if (const auto it = doc.find("icc"); it != doc.end() && it->is_object()) {
    r.icc = parse_job_icc_settings(*it, r.icc);
  }
  bool legacy_ink_budget = false;
  if (const Json *v = string_member(doc, "white_generation_mode")) {
    legacy_ink_budget = migrate_white_generation_mode(v->get_ref<const std::string &>());
  }
  if (const Json *v = json_first_of(bool_member(doc, "white_choke_enabled"),
                                    bool_member(doc, "use_color_expansion_over_white"))) {
    r.white_choke_enabled = v->get<bool>();
  }
  if (const Json *v = json_first_of(number_member(doc, "white_choke_amount_px_at_300dpi"),
                                    number_member(doc, "expansion_amount_px_at_300dpi"))) {
    // Clamped to the choke's range here; a package keeps any amount of at least 0.
    r.white_choke_amount_px_at_300dpi = clamp_choke_amount(narrow_to_float(v->get<double>()));
  }
  // white_choke_strategy is consulted only when white_choke_algorithm is missing or not a string.
  // Unknown words in either key fall back to production.
  if (const Json *v = string_member(doc, "white_choke_algorithm")) {
    r.white_choke_algorithm =
        parse_white_choke_algorithm_token(v->get_ref<const std::string &>(),
                                          "white_choke_algorithm", WhiteChokeAlgorithm::production);
  } else if (const Json *alias = string_member(doc, "white_choke_strategy")) {
    r.white_choke_algorithm =
        parse_white_choke_algorithm_token(alias->get_ref<const std::string &>(),
                                          "white_choke_strategy", WhiteChokeAlgorithm::production);
  }
  // NarrowFirst converts the threshold to float before clamping it. The other rule clamps it as a
  // double first.
  read_adaptive_choke_members(doc, r, LightnessThresholdRule::NarrowFirst);
  if (const Json *v = string_member(doc, "color_resampling_mode")) {
    r.color_resampling_mode = parse_resampling_token(
        v->get_ref<const std::string &>(), "color_resampling_mode", ResamplingMode::smooth);
  } else if (const Json *alias = string_member(doc, "color_resampling")) {
    r.color_resampling_mode = parse_resampling_token(alias->get_ref<const std::string &>(),
                                                     "color_resampling", ResamplingMode::smooth);
  }
  if (const Json *v = bool_member(doc, "color_resampling_linear_light")) {
    r.color_resampling_linear_light = v->get<bool>();
  }
  // Unknown words fall back to hard here, even though the struct default is smooth.
  if (const Json *v = string_member(doc, "white_resampling_mode")) {
    r.white_resampling_mode = parse_resampling_token(v->get_ref<const std::string &>(),
                                                     "white_resampling_mode", ResamplingMode::hard);
  } else if (const Json *alias = string_member(doc, "white_resampling")) {
    r.white_resampling_mode = parse_resampling_token(alias->get_ref<const std::string &>(),
                                                     "white_resampling", ResamplingMode::hard);
  }
  // An explicit key wins over the legacy migration: InkBudget together with
  // white_ink_limit_enabled false stays false.
  if (const Json *v = bool_member(doc, "white_ink_limit_enabled")) {
    r.white_ink_limit_enabled = v->get<bool>();
  } else if (legacy_ink_budget) {
    r.white_ink_limit_enabled = true;
  }
  if (const Json *v = number_member(doc, "total_ink_budget_pct")) {
    r.total_ink_budget_pct = json_number_at_least(*v, 0.0F);
  }
  if (const Json *v = number_member(doc, "max_white_pct")) {
    r.max_white_pct = json_number_at_least(*v, 0.0F);
  }
  if (const Json *v = number_member(doc, "min_white_pct")) {
    r.min_white_pct = json_number_at_least(*v, 0.0F);
  }
}

// Runs even when the document was not an object. The mode and the channel map are resolved because
// print_head may differ from the i3200 the defaults assumed.
void normalize_loaded(JobSettings &r) {
  if (r.min_white_pct > r.max_white_pct) {
    r.min_white_pct = r.max_white_pct;
  }
  r.print_mode = resolve_print_mode(r.print_head, r.print_mode);
  r.output_channel_map = resolve_output_channel_map(r.print_head, r.output_channel_map);
  r.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  r.white_choke_algorithm = adaptive_or_production(r.white_choke_algorithm);
  r.white_choke_adaptive_min_width_dots =
      clamp_min_width_dots(r.white_choke_adaptive_min_width_dots);
  r.white_choke_adaptive_lightness_threshold =
      clamp_lightness_threshold(r.white_choke_adaptive_lightness_threshold);
}

// Normalises first through apply_job_settings_override with no override. Each resampling mode is
// written under both its alias and its main key with the same token, and the reader prefers the
// main key.
Json job_settings_document(const JobSettings &settings) {
  const JobSettings n = apply_job_settings_override(settings, std::nullopt);
  Json doc = Json::object();
  const std::string color_token = resampling_token(n.color_resampling_mode);
  const std::string white_token = resampling_token(n.white_resampling_mode);
  doc["color_resampling"] = color_token;
  doc["color_resampling_linear_light"] = n.color_resampling_linear_light;
  doc["color_resampling_mode"] = color_token;
  doc["device_board"] = "Hoson";
  doc["icc"] = icc_settings_to_json(n.icc);
  doc["max_length_in"] = static_cast<double>(n.max_length_in);
  doc["max_white_pct"] = static_cast<double>(n.max_white_pct);
  doc["min_white_pct"] = static_cast<double>(n.min_white_pct);
  doc["nesting_gap_in"] = static_cast<double>(n.nesting_gap_in);
  // The map is resolved against the head again before it is serialised.
  doc["output_channel_map"] =
      output_channel_map_to_json(resolve_output_channel_map(n.print_head, n.output_channel_map));
  doc["print_head"] = print_head_token(n.print_head);
  doc["print_mode_id"] =
      n.print_mode.id.empty() ? default_print_mode_id(n.print_head) : n.print_mode.id;
  doc["sheet_margin_bottom_in"] = static_cast<double>(n.sheet_margin_bottom_in);
  doc["sheet_margin_left_in"] = static_cast<double>(n.sheet_margin_left_in);
  doc["sheet_margin_right_in"] = static_cast<double>(n.sheet_margin_right_in);
  doc["sheet_margin_top_in"] = static_cast<double>(n.sheet_margin_top_in);
  doc["sheet_placement_mode"] = sheet_placement_token(n.sheet_placement_mode);
  doc["sheet_width_in"] = static_cast<double>(n.sheet_width_in);
  doc["total_ink_budget_pct"] = static_cast<double>(n.total_ink_budget_pct);
  doc["white_choke_adaptive_lightness_threshold"] =
      static_cast<double>(n.white_choke_adaptive_lightness_threshold);
  doc["white_choke_adaptive_min_width_dots"] = n.white_choke_adaptive_min_width_dots;
  doc["white_choke_adaptive_protect_light_enabled"] = n.white_choke_adaptive_protect_light_enabled;
  doc["white_choke_algorithm"] = white_choke_algorithm_token(n.white_choke_algorithm);
  doc["white_choke_amount_px_at_300dpi"] = static_cast<double>(n.white_choke_amount_px_at_300dpi);
  doc["white_choke_enabled"] = n.white_choke_enabled;
  // Always "SourceCoverage", which the reader's migration accepts without a warning.
  doc["white_generation_mode"] = "SourceCoverage";
  doc["white_ink_limit_enabled"] = n.white_ink_limit_enabled;
  doc["white_resampling"] = white_token;
  doc["white_resampling_mode"] = white_token;
  return doc;
}

} // namespace

// The minimum width is taken through json_min_width_dots and clamped to 1..16, and it is left
// unchanged when no value comes back. For each setting, the white_choke_adaptive_* key is passed
// to json_first_of ahead of its adaptive_white_choke_* alias.
void read_adaptive_choke_members(const Json &doc, JobSettings &r, LightnessThresholdRule rule) {
  if (const Json *v = json_first_of(number_member(doc, "white_choke_adaptive_min_width_dots"),
                                    number_member(doc, "adaptive_white_choke_min_width_dots"))) {
    if (const std::optional<std::int32_t> dots = json_min_width_dots(*v)) {
      r.white_choke_adaptive_min_width_dots = clamp_min_width_dots(*dots);
    }
  }
  if (const Json *v =
          json_first_of(bool_member(doc, "white_choke_adaptive_protect_light_enabled"),
                        bool_member(doc, "adaptive_white_choke_protect_light_enabled"))) {
    r.white_choke_adaptive_protect_light_enabled = v->get<bool>();
  }
  if (const Json *v =
          json_first_of(number_member(doc, "white_choke_adaptive_lightness_threshold"),
                        number_member(doc, "adaptive_white_choke_lightness_threshold"))) {
    const double threshold = v->get<double>();
    // A NaN or infinite threshold leaves the current value unchanged, whereas
    // clamp_lightness_threshold alone would turn it into 85.
    if (std::isfinite(threshold)) {
      r.white_choke_adaptive_lightness_threshold =
          clamp_lightness_threshold(rule == LightnessThresholdRule::NarrowFirst
                                        ? narrow_to_float(threshold)
                                        : static_cast<float>(std::clamp(threshold, 0.0, 100.0)));
    }
  }
}

// A size the RIP cannot print keeps the default, as an unknown word does.
void read_print_size_members(const Json &doc, JobSettings &r, std::string_view component) {
  for (const PrintSizeKey &size : kPrintSizeKeys) {
    const Json *v = number_member(doc, size.key);
    if (v == nullptr) {
      continue;
    }
    // Checked as a double before narrowing. A value out of range logs "<component>: <key> <value>
    // is outside <min>..<max>; using <current>." and leaves the field alone.
    const double inches = v->get<double>();
    if (!in_print_range(inches, size.range)) {
      Logger::instance().warn(component, ": ", outside_text(size, exact_number_text(inches)),
                              "; using ", exact_number_text(r.*size.field), ".");
      continue;
    }
    r.*size.field = static_cast<float>(inches);
  }
}

std::string job_settings_path() {
  return settings_file_path(settings_json_path(), "settings.json", "job_settings.json");
}

// Always uses the i3200 head with its default mode and channel map, zero margins and centred
// placement. The application's sizes are floored: the gap at 0, and the width and length at 0.01.
// The application's print_mode_id replaces the default mode only when it names an i3200 mode.
// Every other field keeps its struct default.
JobSettings job_settings_defaults_from(const RipSettings &app, const IccSettings &icc) {
  JobSettings d;
  d.device_board = DeviceBoard::Hoson;
  d.print_head = PrintHead::i3200;
  d.icc = icc;
  d.print_mode = default_i3200_print_mode();
  d.output_channel_map = default_output_channel_map(PrintHead::i3200);
  d.nesting_gap_in = at_least(app.nesting_gap_in, 0.0F);
  d.sheet_width_in = at_least(app.sheet_width_in, 0.01F);
  d.max_length_in = at_least(app.max_length_in, 0.01F);
  d.sheet_margin_left_in = 0.0F;
  d.sheet_margin_right_in = 0.0F;
  d.sheet_margin_top_in = 0.0F;
  d.sheet_margin_bottom_in = 0.0F;
  d.sheet_placement_mode = SheetPlacementMode::AlignCenter;
  if (const PrintMode *mode = find_i3200_print_mode(app.print_mode_id)) {
    d.print_mode = *mode;
  }
  return d;
}

JobSettings load_job_settings(const RipSettings &app) {
  // The ICC file is loaded first, so the job file's "icc" object overlays its values.
  const IccSettings icc = load_icc_settings();
  return load_job_settings_file(job_settings_path(), app, icc);
}

JobSettings load_job_settings_file(const std::string &path, const RipSettings &app,
                                   const IccSettings &icc) {
  const JobSettings defaults = job_settings_defaults_from(app, icc);
  Logger &log = Logger::instance();
  try {
    Json doc;
    std::string error;
    bool not_found = false;
    // A missing file falls back to the defaults silently, while any other load failure is logged
    // first.
    if (!load_json_file(path, kJobSettingsFileCap, doc, &error, &not_found)) {
      if (!not_found) {
        log.error("JobSettings: falling back to defaults for '", path, "': ", error);
      }
      return defaults;
    }
    // Starts from a copy of the defaults, so absent keys keep the values derived from the
    // application.
    JobSettings r = defaults;
    if (doc.is_object()) {
      read_job_keys(doc, r);
    }
    normalize_loaded(r);
    return r;
  } catch (const std::exception &e) {
    log.error("JobSettings: parse failed for '", path, "': ", e.what());
  } catch (...) {
    log.error("JobSettings: parse failed for '", path, "': unknown error");
  }
  return defaults;
}

bool save_job_settings(const JobSettings &settings) {
  return save_job_settings_file(job_settings_path(), settings);
}

bool save_job_settings_file(const std::string &path, const JobSettings &settings) {
  Logger &log = Logger::instance();
  // The size check runs before anything is written, so a refused save returns false without
  // calling save_json_file.
  if (const std::string refused = unprintable_size(settings); !refused.empty()) {
    log.error("JobSettings: save refused for '", path, "': ", refused, ".");
    return false;
  }
  try {
    std::string error;
    if (!save_json_file(path, job_settings_document(settings), 2, &error, kJobSettingsFileCap)) {
      log.error("JobSettings: save failed for '", path, "': ", error);
      return false;
    }
    return true;
  } catch (const std::exception &e) {
    log.error("JobSettings: save failed for '", path, "': ", e.what());
  } catch (...) {
    log.error("JobSettings: save failed for '", path, "': unknown error");
  }
  return false;
}

// More lenient than icc_settings_from_json: a bad member is skipped on its own instead of
// rejecting the whole object. A non-object value returns current unchanged, and text longer than
// kMaxSettingsTextBytes is ignored.
IccSettings parse_job_icc_settings(const Json &value, const IccSettings &current) {
  IccSettings out = current;
  if (!value.is_object()) {
    return out;
  }
  if (const Json *v = bool_member(value, "enabled")) {
    out.enabled = v->get<bool>();
  }
  if (const Json *v = text_member(value, "input_rgb_profile")) {
    out.input_rgb_profile = v->get<std::string>();
  }
  if (const Json *v = text_member(value, "input_cmyk_profile")) {
    out.input_cmyk_profile = v->get<std::string>();
  }
  if (const Json *v = text_member(value, "output_profile")) {
    out.output_profile = v->get<std::string>();
  }
  // An integer intent outside 0..3 leaves current's intent, e.g. 4 or -2.
  if (const Json *v = json_integer_member(value, "intent")) {
    // Checked before narrowing; an intent outside 0..3 is ignored like a wrong-typed key.
    const bool in_range = v->is_number_unsigned()
                              ? v->get<std::uint64_t>() <= 3
                              : v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 3;
    if (in_range) {
      out.intent = static_cast<std::int32_t>(v->get<std::int64_t>());
    }
  }
  if (const Json *v = bool_member(value, "use_bpc")) {
    out.use_bpc = v->get<bool>();
  }
  return out;
}

} // namespace pelmo
