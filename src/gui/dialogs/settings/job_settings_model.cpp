/*
 * Turns a job settings dialog request into the JSON model the page shows, and reads the page's
 * submitted form back into JobSettings. job_settings_working builds the settings to edit: in the
 * override modes the item's override is applied to the base, and the print mode, channel map and
 * white choke values are normalised. build_job_settings_model then lays those settings out as
 * labels, option lists, selected positions and length texts in the operator's units.
 * read_job_settings_form reads the form over a copy of the working settings, stopping at the first
 * invalid field with an error message. accept_job_settings_form and finish_job_settings_result
 * turn the edited settings into the dialog result, in the override modes as a difference from the
 * base, and update request.override_enabled.
 */
#include "gui/dialogs/settings/job_settings_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/text.h"
#include "gui/dialogs/host/form_json.h"
#include "gui/dialogs/settings/job_settings_fields.h"
#include "settings/job_settings_override.h"
#include "settings/print_modes.h"

namespace pelmo {

namespace {

// Lengths are sent as texts with three decimals in the display units: 1.5 becomes "1.500". The
// form reader parses them back with the same units.
std::string length_text(float inches, DisplayUnits units) {
  return fixed3(length_from_inches(static_cast<double>(inches), units));
}

// A fixed fallback is used when the mode gives an empty caption; the window caption and the page
// title always match.
nlohmann::json labels_for(const JobSettingsDialogRequest &request) {
  const UiLanguage l = request.ui_language;
  const DisplayUnits u = job_settings_units(request);
  std::string caption = job_settings_window_caption(request);
  if (caption.empty()) {
    caption = "Настройки задания по умолчанию";
  }
  const auto t = [l](UiStringId id) { return ui_text(id, l); };
  nlohmann::json labels = nlohmann::json::object();
  labels["windowCaption"] = caption;
  labels["title"] = caption;
  labels["modeContext"] = job_settings_mode_context_text(request);
  labels["overrideEnable"] = pick_text(l, "Enable override", "Использовать переопределение");
  labels["board"] = t(UiStringId::JobSettingsLabelBoard);
  labels["head"] = t(UiStringId::JobSettingsLabelHead);
  labels["resolution"] = t(UiStringId::JobSettingsLabelResolution);
  labels["printerSummaryTitle"] = pick_text(l, "Printer Settings", "Настройки принтера");
  labels["channels"] = pick_text(l, "Channels:", "Каналы:");
  labels["configuration"] = pick_text(l, "Printer Settings...", "Настройки принтера...");
  labels["align"] = pick_text(l, "Align:", "Выровнять:");
  labels["enableIcc"] = t(UiStringId::JobSettingsLabelEnableIcc);
  labels["inputRgbIcc"] = t(UiStringId::JobSettingsLabelInputRgbIcc);
  labels["inputCmykIcc"] = t(UiStringId::JobSettingsLabelInputCmykIcc);
  labels["outputProfile"] = t(UiStringId::JobSettingsLabelOutputProfile);
  labels["renderingMode"] = t(UiStringId::JobSettingsLabelRenderingMode);
  labels["blackPointCompensation"] = t(UiStringId::JobSettingsLabelBlackPointCompensation);
  labels["layoutGroup"] = t(UiStringId::JobSettingsGroupLayout);
  labels["whiteGroup"] = t(UiStringId::JobSettingsGroupWhiteUnderbase);
  // The length labels carry the unit token, so the fields they title show values in the same units
  // as length_text.
  labels["nestGap"] = unit_suffixed_label(UiStringId::JobSettingsLabelNestGap, u, l);
  labels["sheetWidth"] = unit_suffixed_label(UiStringId::JobSettingsLabelSheetWidth, u, l);
  labels["maxLength"] = unit_suffixed_label(UiStringId::JobSettingsLabelMaxLength, u, l);
  labels["margins"] = unit_suffixed_label(UiStringId::JobSettingsLabelMargins, u, l);
  labels["whiteChoke"] = t(UiStringId::JobSettingsLabelWhiteChoke);
  labels["whiteChokeLevel"] = t(UiStringId::JobSettingsLabelWhiteChokeLevel);
  labels["whiteChokeMode"] = t(UiStringId::JobSettingsLabelWhiteChokeMode);
  labels["whiteChokeModeProduction"] = t(UiStringId::JobSettingsWhiteChokeModeProduction);
  labels["whiteChokeModeAdaptive"] = t(UiStringId::JobSettingsWhiteChokeModeAdaptive);
  labels["whiteChokeAdaptiveMinWidth"] = t(UiStringId::JobSettingsLabelWhiteChokeAdaptiveMinWidth);
  labels["whiteChokeAdaptiveMinWidthHelp"] =
      t(UiStringId::JobSettingsHelpWhiteChokeAdaptiveMinWidth);
  labels["whiteChokeAdaptiveProtectLight"] =
      t(UiStringId::JobSettingsLabelWhiteChokeAdaptiveProtectLight);
  labels["whiteChokeAdaptiveLightnessThreshold"] =
      t(UiStringId::JobSettingsLabelWhiteChokeAdaptiveLightnessThreshold);
  labels["whiteLimitByInk"] = t(UiStringId::JobSettingsLabelWhiteLimitByInk);
  labels["whiteTotalInk"] = t(UiStringId::JobSettingsLabelWhiteTotalInkBudget);
  labels["whiteMax"] = t(UiStringId::JobSettingsLabelWhiteMax);
  labels["whiteMin"] = t(UiStringId::JobSettingsLabelWhiteMin);
  labels["colorResampling"] = t(UiStringId::JobSettingsLabelColorResampling);
  labels["colorResamplingLinearLight"] = t(UiStringId::JobSettingsLabelColorResamplingLinearLight);
  labels["whiteResampling"] = t(UiStringId::JobSettingsLabelWhiteResampling);
  labels["channelConfigTitle"] = t(UiStringId::JobSettingsChannelConfigTitle);
  labels["channelConfigReset"] = t(UiStringId::JobSettingsChannelConfigResetDefault);
  labels["channelConfigChannelPrefix"] = t(UiStringId::JobSettingsChannelConfigChannelPrefix);
  labels["channelConfigOff"] = t(UiStringId::JobSettingsChannelConfigOptionOff);
  labels["okText"] = t(UiStringId::CommonOk);
  labels["cancelText"] = t(UiStringId::CommonCancel);
  labels["browseText"] = ui_text(70, l);
  return labels;
}

// Labels are in catalogue order, so a position in this list is the index that print_mode_index
// returns and that apply_printer_settings_json reads back.
std::vector<std::string> catalog_labels(PrintHead head) {
  std::vector<std::string> out;
  for (const PrintMode &mode : print_mode_catalog_for_head(head)) {
    out.push_back(mode.label);
  }
  return out;
}

} // namespace

std::string fixed3(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

bool job_settings_override_mode(const JobSettingsDialogRequest &request) {
  return request.mode != JobSettingsDialogMode::Defaults;
}

// An unparsable or empty units token falls back to inches.
DisplayUnits job_settings_units(const JobSettingsDialogRequest &request) {
  DisplayUnits units = DisplayUnits::Inches;
  return parse_display_units_token(request.display_units, units) ? units : DisplayUnits::Inches;
}

// Any algorithm other than adaptive becomes the production algorithm. The adaptive parameters are
// clamped even when they are unused, so switching to adaptive shows sane values.
void normalize_job_settings_white(JobSettings &settings) {
  if (settings.white_choke_algorithm != WhiteChokeAlgorithm::adaptive) {
    settings.white_choke_algorithm = production_white_choke_algorithm();
  }
  settings.white_choke_adaptive_min_width_dots =
      clamp_min_width_dots(settings.white_choke_adaptive_min_width_dots);
  settings.white_choke_adaptive_lightness_threshold =
      clamp_lightness_threshold(settings.white_choke_adaptive_lightness_threshold);
}

// The Defaults mode edits the base as it is. The other modes edit the base with the item's
// override applied, whether or not that override is present.
JobSettings job_settings_working(const JobSettingsDialogRequest &request) {
  JobSettings working = job_settings_override_mode(request)
                            ? apply_job_settings_override(request.base, request.item_override)
                            : request.base;
  working.print_mode = resolve_print_mode(working);
  working.output_channel_map = resolve_output_channel_map(working, working.output_channel_map);
  normalize_job_settings_white(working);
  return working;
}

std::string job_settings_window_caption(const JobSettingsDialogRequest &request) {
  const UiLanguage l = request.ui_language;
  // The three known modes have their own captions; any other mode value falls through to the
  // generic dialog caption.
  switch (request.mode) {
  case JobSettingsDialogMode::Defaults:
    return ui_text(UiStringId::JobSettingsDefaultHeader, l);
  case JobSettingsDialogMode::FileOverride:
    return pick_text(l, "File Job Settings Override", "Переопределение параметров файла");
  case JobSettingsDialogMode::NestOverride:
    return pick_text(l, "Nest Job Settings Override", "Переопределение параметров неста");
  }
  return ui_text(UiStringId::JobSettingsDialogCaption, l);
}

std::string job_settings_mode_context_text(const JobSettingsDialogRequest &request) {
  // This is empty in the Defaults mode or without a target label. Otherwise it is "File: " plus
  // the label for FileOverride, and the nest prefix for any other override mode.
  if (!job_settings_override_mode(request) || request.target_label.empty()) {
    return {};
  }
  const UiLanguage l = request.ui_language;
  const std::string prefix = request.mode == JobSettingsDialogMode::FileOverride
                                 ? pick_text(l, "File: ", "Файл: ")
                                 : pick_text(l, "Nest: ", "Нест: ");
  return prefix + request.target_label;
}

std::vector<std::string> channel_tokens(const OutputChannelMap &map) {
  std::vector<std::string> out;
  out.reserve(map.size());
  for (const OutputChannel channel : map) {
    out.push_back(output_channel_token(channel));
  }
  return out;
}

// One entry per head, in the order of head_options and print_head_index, so the page can refill
// its modes, default channel map and slot count when the head changes. A scratch setting with the
// Hoson board and that head feeds the default-mode look-up.
nlohmann::json head_profiles_json() {
  nlohmann::json profiles = nlohmann::json::array();
  for (const PrintHead head : {PrintHead::i3200, PrintHead::i1600, PrintHead::xp600}) {
    JobSettings settings;
    settings.device_board = DeviceBoard::Hoson;
    settings.print_head = head;
    profiles.push_back({{"printModes", catalog_labels(head)},
                        {"defaultChannelMap", channel_tokens(default_output_channel_map(head))},
                        {"defaultPrintModeIndex", find_default_print_mode(settings)},
                        {"slotCount", device_channel_count(head)}});
  }
  return profiles;
}

std::vector<std::string> head_options(UiLanguage language) {
  return {ui_text(UiStringId::JobSettingsHeadI3200, language),
          ui_text(UiStringId::JobSettingsHeadI1600Observed, language),
          ui_text(UiStringId::JobSettingsHeadXP600, language)};
}

nlohmann::json build_job_settings_model(const JobSettingsDialogRequest &request,
                                        const JobSettings &working) {
  // The copy is resolved again, so the print mode and channel map shown are valid for the head
  // even if `working` was not built by job_settings_working.
  JobSettings s = working;
  s.print_mode = resolve_print_mode(s);
  s.output_channel_map = resolve_output_channel_map(s, s.output_channel_map);
  const UiLanguage l = request.ui_language;
  const DisplayUnits u = job_settings_units(request);
  const auto t = [l](UiStringId id) { return ui_text(id, l); };

  nlohmann::json model = nlohmann::json::object();
  model["labels"] = labels_for(request);
  model["isOverrideMode"] = job_settings_override_mode(request);
  // Outside the override modes the page is always editable; in them the check box starts on only
  // when the item already has an override.
  model["overrideEnabled"] =
      job_settings_override_mode(request) ? request.item_override.has_value() : true;
  model["canConfigureChannels"] = true;
  model["targetLabel"] = request.target_label;
  model["boardOptions"] = {t(UiStringId::JobSettingsBoardHosonOnlySupported)};
  model["boardIndex"] = 0;
  model["headOptions"] = head_options(l);
  model["headIndex"] = print_head_index(s.print_head);
  model["headProfiles"] = head_profiles_json();
  model["printModes"] = catalog_labels(s.print_head);
  model["printModeIndex"] = print_mode_index(s.print_head, s.print_mode.id);
  model["intents"] = {rendering_intent_name(0), rendering_intent_name(1), rendering_intent_name(2),
                      rendering_intent_name(3)};
  // This is the raw intent value; the form reader clamps whatever comes back into 0..3.
  model["intentIndex"] = s.icc.intent;
  model["placements"] = {t(UiStringId::JobSettingsPlacementAlignLeft),
                         t(UiStringId::JobSettingsPlacementCenter),
                         t(UiStringId::JobSettingsPlacementAlignRight)};
  const auto placement = static_cast<std::uint32_t>(s.sheet_placement_mode);
  // Only 0 (left) and 2 (right) keep their value; every other value shows as 1 (centre). This is
  // the same mapping read_job_settings_form uses, so 5 becomes centre both ways.
  model["placementIndex"] = placement == 0 || placement == 2 ? placement : 1U;
  model["resamplingOptions"] = {t(UiStringId::JobSettingsResamplingSmooth),
                                t(UiStringId::JobSettingsResamplingHard)};
  model["whiteChokeModes"] = {t(UiStringId::JobSettingsWhiteChokeModeProduction),
                              t(UiStringId::JobSettingsWhiteChokeModeAdaptive)};
  model["whiteChokeModeIndex"] = s.white_choke_algorithm == WhiteChokeAlgorithm::adaptive ? 1 : 0;
  model["colorResamplingIndex"] = s.color_resampling_mode == ResamplingMode::hard ? 1 : 0;
  model["colorResamplingLinearLight"] = s.color_resampling_linear_light;
  model["whiteResamplingIndex"] = s.white_resampling_mode == ResamplingMode::hard ? 1 : 0;
  model["iccEnabled"] = s.icc.enabled;
  model["iccRgbPath"] = s.icc.input_rgb_profile;
  model["iccCmykPath"] = s.icc.input_cmyk_profile;
  model["iccOutPath"] = s.icc.output_profile;
  model["bpc"] = s.icc.use_bpc;
  model["nestGap"] = length_text(s.nesting_gap_in, u);
  model["sheetWidth"] = length_text(s.sheet_width_in, u);
  model["maxLength"] = length_text(s.max_length_in, u);
  model["marginLeft"] = length_text(s.sheet_margin_left_in, u);
  model["marginRight"] = length_text(s.sheet_margin_right_in, u);
  model["marginTop"] = length_text(s.sheet_margin_top_in, u);
  model["marginBottom"] = length_text(s.sheet_margin_bottom_in, u);
  model["channelMap"] = channel_tokens(s.output_channel_map);
  model["defaultChannelMap"] = channel_tokens(default_output_channel_map(s));
  model["whiteChokeEnabled"] = s.white_choke_enabled;
  // The choke level is shown as text so the page edits a string; parse_white_settings_fields reads
  // it back as an integer from 0 to 5.
  model["whiteChokeLevel"] = std::to_string(
      choke_level_from_amount(s.white_choke_amount_px_at_300dpi, s.white_choke_enabled));
  model["whiteChokeAdaptiveMinWidthDots"] =
      std::to_string(clamp_min_width_dots(s.white_choke_adaptive_min_width_dots));
  model["whiteChokeAdaptiveProtectLightEnabled"] = s.white_choke_adaptive_protect_light_enabled;
  model["whiteChokeAdaptiveLightnessThreshold"] =
      fixed3(clamp_lightness_threshold(s.white_choke_adaptive_lightness_threshold));
  model["whiteLimitEnabled"] = s.white_ink_limit_enabled;
  model["whiteTotal"] = fixed3(s.total_ink_budget_pct);
  model["whiteMax"] = fixed3(s.max_white_pct);
  model["whiteMin"] = fixed3(s.min_white_pct);
  return model;
}

// Reads the head, print mode and channel map from a page JSON object; it serves both the main form
// and the printer settings page.
void apply_printer_settings_json(const nlohmann::json &page, JobSettings &settings) {
  settings.device_board = DeviceBoard::Hoson;
  settings.print_head = print_head_from_index(form_index(page, "headIndex", 0));
  const std::vector<PrintMode> &catalog = print_mode_catalog_for_head(settings.print_head);
  if (!catalog.empty()) {
    const std::int64_t last = static_cast<std::int64_t>(catalog.size()) - 1;
    // A stale or bad position is pulled into the catalogue: 9 with four modes selects the last,
    // and -1 selects the first.
    const std::int64_t index = std::clamp<std::int64_t>(form_index(page, "printModeIndex", 0), 0,
                                                        last);
    settings.print_mode = catalog[static_cast<std::size_t>(index)];
  }
  // Resolving afterwards lets the head's rules settle the mode, including the case of an empty
  // catalogue, where the previous mode is kept until now.
  settings.print_mode = resolve_print_mode(settings);
  OutputChannelMap requested;
  for (const std::string &token : form_strings(page, "channelMap")) {
    requested.push_back(parse_output_channel_token(token));
  }
  // The requested tokens are resolved against the new head, so a map written for another head is
  // made to fit this one.
  settings.output_channel_map = resolve_output_channel_map(settings, requested);
}

nlohmann::json printer_settings_page_json(const JobSettings &settings) {
  return {{"headIndex", print_head_index(settings.print_head)},
          {"printModeIndex", print_mode_index(settings.print_head, settings.print_mode.id)},
          {"channelMap",
           channel_tokens(resolve_output_channel_map(settings, settings.output_channel_map))}};
}

// Fields the form does not carry keep their values from `working`. All lengths are read into
// locals first, so nothing is written to `out` unless every field passes.
bool read_job_settings_form(const nlohmann::json &form, const JobSettings &working,
                            DisplayUnits units, JobSettings &out, std::string &error) {
  JobSettings s = working;
  apply_printer_settings_json(form, s);

  s.icc.enabled = form_flag(form, "iccEnabled", false);
  s.icc.input_rgb_profile = form_text(form, "iccRgbPath");
  s.icc.input_cmyk_profile = form_text(form, "iccCmykPath");
  s.icc.output_profile = form_text(form, "iccOutPath");
  s.icc.intent = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      form_index(form, "intentIndex", 0), 0, 3));
  // A missing "bpc" key means on, while a missing "iccEnabled" key means off.
  s.icc.use_bpc = form_flag(form, "bpc", true);

  struct LengthField {
    const char *key;
    bool positive;
    const char *message;
    float *target;
    // Only sheetWidth and maxLength must be positive; the gap and the margins may be zero.
    const PrintSizeRange *range = nullptr; // a sheet size: a positive one outside is refused
    const char *range_message = nullptr;
  };
  float gap = 0, width = 0, length = 0, left = 0, right = 0, top = 0, bottom = 0;
  const LengthField fields[] = {
      {"nestGap", false, "Invalid nesting gap value. Use a non-negative number.", &gap},
      {"sheetWidth", true, "Invalid sheet width. Use a positive number.", &width, &kPrintWidthRange,
       "Invalid sheet width. Use a number "},
      {"maxLength", true, "Invalid max length. Use a positive number.", &length, &kPrintLengthRange,
       "Invalid max length. Use a number "},
      {"marginLeft", false, "Invalid left margin. Use a non-negative number.", &left},
      {"marginRight", false, "Invalid right margin. Use a non-negative number.", &right},
      {"marginTop", false, "Invalid top margin. Use a non-negative number.", &top},
      {"marginBottom", false, "Invalid bottom margin. Use a non-negative number.", &bottom},
  };
  for (const LengthField &field : fields) {
    const std::string text = form_text(form, field.key);
    if (field.range != nullptr) {
      // Judged before the float, so 1e39 is refused as too large rather than as no number.
      const std::optional<double> typed = read_leading_number(text);
      // The range check applies only to positive typed values. "0" or "-3" falls through to the
      // "Use a positive number" message instead, and a value outside the range gets a message such
      // as "Invalid sheet width. Use a number from … to … mm."
      if (typed && *typed > 0.0 && !in_print_range(length_to_inches(*typed, units), *field.range)) {
        error = field.range_message + print_range_text(*field.range, units) + ".";
        return false;
      }
    }
    const std::optional<float> inches = read_length_field(text, units);
    // Fields are checked in table order, and the first failure sets its own message.
    if (!inches || (field.positive ? !(*inches > 0.0F) : !(*inches >= 0.0F))) {
      error = field.message;
      return false;
    }
    *field.target = *inches;
  }
  // In doubles: two margins near the float maximum must not add up to infinity.
  if (static_cast<double>(left) + static_cast<double>(right) >= static_cast<double>(width)) {
    // For example, a width of 10 with margins of 5 and 5 is refused, because 10 is not less than
    // 10.
    error = "Left + right margins must be less than sheet width.";
    return false;
  }
  s.nesting_gap_in = gap;
  s.sheet_width_in = width;
  s.max_length_in = length;
  s.sheet_margin_left_in = left;
  s.sheet_margin_right_in = right;
  s.sheet_margin_top_in = top;
  s.sheet_margin_bottom_in = bottom;
  // A missing placement key means centre.
  const std::int64_t placement = form_index(form, "placementIndex", 1);
  s.sheet_placement_mode = placement == 0   ? SheetPlacementMode::AlignLeft
                           : placement == 2 ? SheetPlacementMode::AlignRight
                                            : SheetPlacementMode::AlignCenter;
  // The white generation mode is always SourceCoverage; the form has no field for it.
  s.white_generation_mode = WhiteGenerationMode::SourceCoverage;

  s.white_choke_enabled = form_flag(form, "whiteChokeEnabled", false);
  s.white_ink_limit_enabled = form_flag(form, "whiteLimitEnabled", false);
  s.white_choke_algorithm = form_index(form, "whiteChokeModeIndex", 0) == 1
                                ? WhiteChokeAlgorithm::adaptive
                                : production_white_choke_algorithm();
  s.white_choke_adaptive_protect_light_enabled =
      form_flag(form, "whiteChokeAdaptiveProtectLightEnabled", true);
  if (s.white_choke_algorithm == WhiteChokeAlgorithm::adaptive) {
    // The adaptive fields must parse, but out-of-range values are clamped rather than refused:
    // "40" dots becomes 16, "0" becomes 1, and a threshold of "150" becomes 100.
    const std::optional<std::int64_t> dots =
        read_whole_integer(form_text(form, "whiteChokeAdaptiveMinWidthDots"));
    if (!dots) {
      error = "Invalid adaptive min width. Use an integer from 1 to 16.";
      return false;
    }
    const std::optional<double> threshold =
        read_leading_number(form_text(form, "whiteChokeAdaptiveLightnessThreshold"));
    if (!threshold) {
      error = "Invalid lightness threshold. Use a number from 0 to 100.";
      return false;
    }
    s.white_choke_adaptive_min_width_dots =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(*dots, 1, 16));
    s.white_choke_adaptive_lightness_threshold =
        static_cast<float>(std::clamp(*threshold, 0.0, 100.0));
  } else {
    // Without adaptive choke, the page's texts are ignored and the working values are kept, only
    // clamped.
    s.white_choke_adaptive_min_width_dots =
        clamp_min_width_dots(s.white_choke_adaptive_min_width_dots);
    s.white_choke_adaptive_lightness_threshold =
        clamp_lightness_threshold(s.white_choke_adaptive_lightness_threshold);
  }
  s.color_resampling_mode = form_index(form, "colorResamplingIndex", 0) == 1
                                ? ResamplingMode::hard
                                : ResamplingMode::smooth;
  s.color_resampling_linear_light = form_flag(form, "colorResamplingLinearLight", false);
  // Unlike colour, a missing white resampling key means hard, since the default position is 1.
  s.white_resampling_mode = form_index(form, "whiteResamplingIndex", 1) == 1
                                ? ResamplingMode::hard
                                : ResamplingMode::smooth;

  WhiteSettingsFields white;
  white.choke_enabled = s.white_choke_enabled;
  white.ink_limit_enabled = s.white_ink_limit_enabled;
  white.choke_level_text = form_text(form, "whiteChokeLevel");
  white.total_ink_budget_text = form_text(form, "whiteTotal");
  white.max_white_text = form_text(form, "whiteMax");
  white.min_white_text = form_text(form, "whiteMin");
  // These fallbacks are used by parse_white_settings_fields for a group that is switched off, so
  // its current values survive, made sane.
  white.choke_level =
      choke_level_from_amount(s.white_choke_amount_px_at_300dpi, s.white_choke_enabled);
  white.total_ink_budget_pct = s.total_ink_budget_pct;
  white.max_white_pct = s.max_white_pct;
  white.min_white_pct = s.min_white_pct;
  WhiteSettingsValues values;
  if (!parse_white_settings_fields(white, values, error)) {
    return false;
  }
  s.white_choke_amount_px_at_300dpi = values.white_choke_amount_px_at_300dpi;
  // Choke switched on at level 0 is stored as choke off, with an amount of 0.
  if (s.white_choke_enabled && values.choke_level == 0) {
    s.white_choke_enabled = false;
  }
  s.total_ink_budget_pct = values.total_ink_budget_pct;
  s.max_white_pct = values.max_white_pct;
  s.min_white_pct = values.min_white_pct;
  out = s;
  return true;
}

// The edited settings are always the result. In the Defaults mode that is all. In the override
// modes, only the fields that differ from the base become the override, and when none differ,
// request.override_enabled is set to false and no override is returned.
void finish_job_settings_result(JobSettingsDialogRequest &request, const JobSettings &edited,
                                JobSettingsDialogResult &result) {
  result.settings = edited;
  result.item_override.reset();
  request.override_enabled = true;
  if (!job_settings_override_mode(request)) {
    return;
  }
  JobSettingsOverride made = make_job_settings_override(request.base, edited);
  if (made.any_set()) {
    result.item_override = std::move(made);
  } else {
    request.override_enabled = false;
  }
}

bool accept_job_settings_form(JobSettingsDialogRequest &request, const JobSettings &working,
                              const nlohmann::json &form, JobSettingsDialogResult &result,
                              std::string &error) {
  // When the override box is cleared, the result is the base with no override, and the other
  // fields are not read at all, so invalid texts in them do not block the dialog. A missing key
  // counts as checked.
  if (job_settings_override_mode(request) && !form_flag(form, "overrideEnabled", true)) {
    request.override_enabled = false;
    result.settings = request.base;
    result.item_override.reset();
    return true;
  }
  JobSettings edited;
  // On failure `result` is left unchanged and `error` holds the message for the first bad field.
  if (!read_job_settings_form(form, working, job_settings_units(request), edited, error)) {
    return false;
  }
  finish_job_settings_result(request, edited, result);
  return true;
}

} // namespace pelmo
