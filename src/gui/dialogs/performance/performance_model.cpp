/*
 * Builds the JSON model shown by the performance page and reads the page's form back into the
 * dialog state. start_performance_dialog normalises the input settings into state.working and
 * copies the autotune inputs into separate state fields. build_performance_page_model renders the
 * settings and those fields with English or Russian labels. read_performance_form parses the
 * returned form into working, normalises it again and copies the normalised autotune inputs back
 * into the state. read_model_uint and escape_invalid_utf8 are standalone helpers for lenient
 * number reading and for showing raw bytes as text.
 */
#include "gui/dialogs/performance/performance_model.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "foundation/text.h"

namespace pelmo {

namespace {

using nlohmann::json;

json make_page_option(std::string_view value, const std::string &label) {
  return json{{"value", value}, {"label", label}};
}

// The fallback is used when the form is not an object, the key is missing, or the value is not a
// string, for example a number.
std::string string_or(const json &form, const char *key, const std::string &fallback) {
  if (form.is_object()) {
    const auto found = form.find(key);
    if (found != form.end() && found->is_string()) {
      return found->get<std::string>();
    }
  }
  return fallback;
}

// read_performance_form replaces any other workload with "synthetic_mix".
bool is_known_workload(std::string_view workload) {
  return workload == "synthetic_mix" || workload == "synthetic_small" ||
         workload == "synthetic_large" || workload == "custom";
}

} // namespace

void start_performance_dialog(RipPerformanceDialogState &state,
                              const RipPerformanceDialogInput &input) {
  // The state keeps a pointer to `input`, so the input must outlive any use of the state. Clearing
  // the status makes the model show its default "Ready" text.
  state.input = &input;
  state.working = normalize_rip_performance_settings(input.performance);
  state.workload = state.working.autotune_inputs.workload;
  state.folder_path = state.working.autotune_inputs.folder_path;
  state.preset = state.working.autotune_inputs.preset;
  state.qty = state.working.autotune_inputs.qty;
  state.status_text.clear();
}

std::string performance_window_title(UiLanguage language) {
  return pick_text(language, "RIP Performance", "Производительность RIP");
}

std::string autotune_close_refused_text(UiLanguage language) {
  return pick_text(language, "Autotune is running. Please wait for the current case to finish.",
                   "Автозамер выполняется. Дождитесь завершения текущего варианта.");
}

std::string benchmark_folder_chooser_title(UiLanguage language) {
  return pick_text(language, "Select benchmark folder", "Выберите папку для замера");
}

// Every label is chosen by pick_text from an English and a Russian string; OK and Cancel come from
// the shared UI strings.
json performance_page_labels(UiLanguage language) {
  const auto t = [language](std::string_view english, std::string_view russian) {
    return pick_text(language, english, russian);
  };
  json labels = json::object();
  labels["windowCaption"] = performance_window_title(language);
  labels["title"] = performance_window_title(language);
  labels["modeTitle"] = t("Runtime Balance", "Баланс выполнения");
  labels["modeHint"] =
      t("Auto uses safe measured defaults. Manual lets you override them.",
        "Auto использует безопасные измеренные настройки. Manual позволяет переопределить их "
        "вручную.");
  labels["modeLabel"] = t("Mode:", "Режим:");
  labels["autotuneTitle"] = t("Autotune", "Автозамер");
  labels["autotuneHint"] =
      t("Use generated repeatable files or a real workload folder. The best measured case is "
        "applied only if it beats Auto clearly.",
        "Используйте повторяемые тестовые файлы или реальную папку задания. Лучший вариант "
        "применится только если он заметно быстрее Auto.");
  labels["workloadLabel"] = t("Workload:", "Нагрузка:");
  labels["folderLabel"] = t("Folder:", "Папка:");
  labels["browseText"] = t("Browse...", "Обзор...");
  labels["presetLabel"] = t("Preset:", "Набор:");
  labels["qtyLabel"] = t("Copies:", "Копий:");
  labels["runAutotuneText"] = t("Run Autotune", "Запустить замер");
  labels["manualTitle"] = t("Manual Overrides", "Ручные лимиты");
  labels["manualHint"] =
      t("0 means Auto for numeric fields. Environment variables still override this dialog for "
        "diagnostics.",
        "0 значит Auto для числовых полей. Переменные окружения всё равно выше этого окна для "
        "диагностики.");
  labels["maxJobsLabel"] = t("Jobs:", "Заданий:");
  labels["sheetModeLabel"] = t("Sheets:", "Листы:");
  labels["channelModeLabel"] = t("Channels:", "Каналы:");
  labels["rowModeLabel"] = t("Rows:", "Строки:");
  labels["logTitle"] = t("Autotune log", "Лог автозамера");
  labels["okText"] = ui_text(UiStringId::CommonOk, language);
  labels["cancelText"] = ui_text(UiStringId::CommonCancel, language);
  return labels;
}

json build_performance_page_model(const RipPerformanceDialogState &state) {
  const UiLanguage language = state.language();
  const auto t = [language](std::string_view english, std::string_view russian) {
    return pick_text(language, english, russian);
  };
  const RipPerformanceSettings &w = state.working;
  json model = json::object();
  model["labels"] = performance_page_labels(language);
  // Option values are the tokens the form sends back and the parsers read; only the labels are
  // translated.
  model["modeOptions"] =
      json::array({make_page_option("auto", "Auto"), make_page_option("manual", "Manual")});
  model["switchOptions"] = json::array({make_page_option("auto", "Auto"),
                                        make_page_option("enabled", t("Enabled", "Вкл")),
                                        make_page_option("disabled", t("Disabled", "Выкл"))});
  model["workloadOptions"] = json::array(
      {make_page_option("synthetic_mix", t("Generated mixed", "Сгенерированный смешанный")),
       make_page_option("synthetic_small",
                        t("Generated nest/small", "Сгенерированный нест/мелкие")),
       make_page_option("synthetic_large", t("Generated large files", "Сгенерированные большие")),
       make_page_option("custom", t("Custom folder", "Своя папка"))});
  model["presetOptions"] = json::array({make_page_option("smoke", t("Smoke", "Быстрый")),
                                        make_page_option("quick", t("Quick", "Средний")),
                                        make_page_option("full", t("Full", "Полный"))});
  // Enum fields are written as tokens so that read_performance_form can parse them back with the
  // matching parse functions.
  model["mode"] = rip_performance_mode_token(w.mode);
  model["parallelSheets"] = parallel_switch_token(w.parallel_sheets);
  model["parallelChannels"] = parallel_switch_token(w.parallel_channels);
  model["parallelRows"] = parallel_switch_token(w.parallel_rows);
  model["sheetThreads"] = w.sheet_threads;
  model["channelThreads"] = w.channel_threads;
  model["rowThreads"] = w.row_threads;
  model["maxConcurrentJobs"] = w.max_concurrent_jobs;
  model["workload"] = state.workload;
  model["folderPath"] = state.folder_path;
  model["preset"] = state.preset;
  model["qty"] = state.qty;
  model["metadataText"] = autotune_metadata_text(state);
  model["statusText"] = state.status_text.empty()
                            ? t("Ready. Manual numeric value 0 means Auto.",
                                "Готово. Ручное числовое значение 0 значит Auto.")
                            : state.status_text;
  model["processLog"] = state.process_log;
  return model;
}

// Accepts three JSON kinds. Unsigned numbers are taken as they are. Signed numbers below 0 give 0.
// Strings must parse completely, or the fallback is returned: "12" gives 12, "12a" the fallback,
// "-5" gives 0. Floats, booleans and null also give the fallback.
std::uint32_t read_model_uint(const json &form, const char *key, std::uint32_t fallback) {
  if (!form.is_object()) {
    return fallback;
  }
  const auto found = form.find(key);
  if (found == form.end()) {
    return fallback;
  }
  if (found->is_number_unsigned()) {
    return static_cast<std::uint32_t>(found->get<std::uint64_t>());
  }
  if (found->is_number_integer()) {
    const std::int64_t value = found->get<std::int64_t>();
    return value < 0 ? 0U : static_cast<std::uint32_t>(value);
  }
  if (found->is_string()) {
    const std::string &text = found->get_ref<const std::string &>();
    long long value = 0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) {
      return fallback;
    }
    return value < 1 ? 0U : static_cast<std::uint32_t>(value);
  }
  return fallback;
}

// Mode, switch and thread fields fall back to "auto" or 0 when missing, while workload, folder,
// preset and qty keep the state's current values.
void read_performance_form(RipPerformanceDialogState &state, const json &form) {
  RipPerformanceSettings &w = state.working;
  w.mode = parse_rip_performance_mode(string_or(form, "mode", "auto"));
  state.workload = string_or(form, "workload", state.workload);
  if (!is_known_workload(state.workload)) {
    state.workload = "synthetic_mix";
  }
  state.folder_path = string_or(form, "folderPath", state.folder_path);
  state.preset = string_or(form, "preset", state.preset);
  // qty is kept at least 1: "0" reads as 0 and becomes 1.
  state.qty = std::max<std::uint32_t>(1, read_model_uint(form, "qty", state.qty));
  w.max_concurrent_jobs = read_model_uint(form, "maxConcurrentJobs", 0);
  w.parallel_sheets = parse_parallel_switch(string_or(form, "parallelSheets", "auto"));
  w.sheet_threads = read_model_uint(form, "sheetThreads", 0);
  w.parallel_channels = parse_parallel_switch(string_or(form, "parallelChannels", "auto"));
  w.channel_threads = read_model_uint(form, "channelThreads", 0);
  w.parallel_rows = parse_parallel_switch(string_or(form, "parallelRows", "auto"));
  w.row_threads = read_model_uint(form, "rowThreads", 0);
  w.autotune_inputs.workload = state.workload;
  w.autotune_inputs.folder_path = state.folder_path;
  w.autotune_inputs.preset = state.preset;
  w.autotune_inputs.qty = state.qty;
  // Normalisation may change the autotune inputs, so workload, preset and qty are copied back to
  // the state after it; folder_path is not copied back.
  w = normalize_rip_performance_settings(w);
  state.workload = w.autotune_inputs.workload;
  state.preset = w.autotune_inputs.preset;
  state.qty = w.autotune_inputs.qty;
}

// "Not run yet" appears only when date, machine and case are all empty; otherwise the four fields
// are joined with " | ".
std::string autotune_metadata_text(const RipPerformanceDialogState &state) {
  const RipAutotuneResult &record = state.working.autotune;
  if (record.generated_at.empty() && record.machine.empty() && record.case_.empty()) {
    return pick_text(state.language(), "Autotune: not run yet.", "Автозамер: еще не запускался.");
  }
  return pick_text(state.language(), "Autotune:", "Автозамер:") + " " + record.generated_at +
         " | " + record.machine + " | " + record.case_ + " | " + record.workload;
}

// Valid text is returned unchanged. Otherwise each multi-byte sequence is kept only if it is valid
// on its own, ASCII bytes are kept, and any other byte becomes the four characters \xHH before
// moving on by one byte. Example: 'a', 0xC3, '(' gives "a", then \xC3 because the pair 0xC3 '(' is
// invalid, then "(".
std::string escape_invalid_utf8(std::string_view bytes) {
  if (is_valid_utf8(std::string(bytes))) {
    return std::string(bytes);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Lead bytes 0xC0–0xDF give 2, 0xE0–0xEF give 3 and 0xF0–0xF7 give 4. Continuation bytes
    // 0x80–0xBF and bytes 0xF8 and up give 0, so they are always escaped.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // The bounds test comes first, so a sequence cut off at the end of the input is escaped byte
    // by byte instead of being read past the end.
    if (length > 1 && i + length <= bytes.size() &&
        is_valid_utf8(std::string(bytes.substr(i, length)))) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    if (length == 1) {
      out.push_back(bytes[i]);
    } else {
      out += "\\x";
      out.push_back(kHex[lead >> 4]);
      out.push_back(kHex[lead & 0xF]);
    }
    ++i;
  }
  return out;
}

} // namespace pelmo
