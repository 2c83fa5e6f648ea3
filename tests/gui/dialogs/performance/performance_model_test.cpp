/*
 * Checks the window-free pieces behind the RIP Performance dialog: frame placement from the dialog
 * profile, the page model built from a dialog state, how the form sent back by the page is read
 * and clamped, and how log bytes that are not UTF-8 are escaped. Every model or form test first
 * calls start_performance_dialog on a fresh state, because both build_performance_page_model and
 * read_performance_form work on that state. Texts are compared for English, Russian and French,
 * with OK and Cancel taken from the shared catalogue.
 */
#include "gui/dialogs/performance/performance_model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/cpu_count.h"
#include "gui/dialogs/performance/performance_dialog.h"
#include "gui/shell/page_dialog.h"

namespace pelmo {
namespace {

using nlohmann::json;

// Input with only the language set; every other field keeps its default.
RipPerformanceDialogInput input_in(UiLanguage language) {
  RipPerformanceDialogInput input;
  input.language = language;
  return input;
}

// Traces the four cases. At 96 dpi on 1920x1040 the 780x760 frame is centred at 570,140. At 144
// dpi it grows by 1.5 to 1170x1140 and is centred again. In a 700x600 work area at 100,50 it
// shrinks to leave 12 px on each side: 676x576 at 112,62. In a 600x500 area it stops at 620x540 at
// 12,12, still offset by 12 px but larger than the area.
TEST(PerformanceDialogPlacement, FollowsTheWorkAreaAndTheDpi) {
  const PageDialogProfile profile = performance_dialog_profile(UiLanguage::English);
  struct Case {
    int dpi;
    Rect work;
    Rect frame;
  };
  const std::vector<Case> cases = {
      {96, {0, 0, 1920, 1040}, {570, 140, 570 + 780, 140 + 760}},
      {144,
       {0, 0, 2560, 1400},
       {(2560 - 1170) / 2, (1400 - 1140) / 2, (2560 - 1170) / 2 + 1170, (1400 - 1140) / 2 + 1140}},
      {96, {100, 50, 800, 650}, {112, 62, 112 + 676, 62 + 576}},
      {96, {0, 0, 600, 500}, {12, 12, 12 + 620, 12 + 540}},
  };
  for (const Case &c : cases) {
    const Rect frame = place_page_dialog(profile.width, profile.height, profile.min_width,
                                         profile.min_height, c.dpi, c.work);
    EXPECT_EQ(frame.left, c.frame.left) << c.dpi << " " << c.work.right;
    EXPECT_EQ(frame.top, c.frame.top);
    EXPECT_EQ(frame.right, c.frame.right);
    EXPECT_EQ(frame.bottom, c.frame.bottom);
  }
  EXPECT_EQ(profile.page, "performance_settings.html");
  EXPECT_EQ(profile.id_walk, 8U);
  EXPECT_TRUE(profile.min_scales_with_dpi);
  EXPECT_FALSE(profile.fallback_line.has_value());
  EXPECT_EQ(profile.close_refused_text,
            "Autotune is running. Please wait for the current case to finish.");
}

// French gets the English texts for the dialog's own labels, while OK and Cancel are whatever the
// catalogue holds for it. The manual mode option is labelled Manual in every language.
TEST(PerformancePageModel, TextsFollowTheLanguageAndOkCancelComeFromTheCatalogue) {
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Russian, UiLanguage::French}) {
    const RipPerformanceDialogInput input = input_in(language);
    RipPerformanceDialogState state;
    start_performance_dialog(state, input);
    const json model = build_performance_page_model(state);
    const bool russian = language == UiLanguage::Russian;
    EXPECT_EQ(model["labels"]["windowCaption"],
              russian ? "Производительность RIP" : "RIP Performance");
    EXPECT_EQ(model["labels"]["runAutotuneText"], russian ? "Запустить замер" : "Run Autotune");
    EXPECT_EQ(model["labels"]["okText"], ui_text(UiStringId::CommonOk, language));
    EXPECT_EQ(model["labels"]["cancelText"], ui_text(UiStringId::CommonCancel, language));
    EXPECT_EQ(model["switchOptions"][1]["label"], russian ? "Вкл" : "Enabled");
    EXPECT_EQ(model["presetOptions"][0]["label"], russian ? "Быстрый" : "Smoke");
    EXPECT_EQ(model["modeOptions"][1], (json{{"value", "manual"}, {"label", "Manual"}}));
    EXPECT_EQ(model["statusText"], russian ? "Готово. Ручное числовое значение 0 значит Auto."
                                           : "Ready. Manual numeric value 0 means Auto.");
    EXPECT_EQ(model["metadataText"],
              russian ? "Автозамер: еще не запускался." : "Autotune: not run yet.");
    EXPECT_EQ(autotune_close_refused_text(language),
              russian ? "Автозамер выполняется. Дождитесь завершения текущего варианта."
                      : "Autotune is running. Please wait for the current case to finish.");
  }
}

// Starting the dialog normalises the input. 500 row threads becomes 64, workload strange becomes
// synthetic_mix and qty 0 becomes 1, while preset quick is kept and parallelSheets stays auto. The
// metadata line puts the record's fourth field (rows_8) before its third (the workload
// description).
TEST(PerformancePageModel, CarriesTheNormalisedInputAndTheAutotuneRecord) {
  RipPerformanceDialogInput input = input_in(UiLanguage::English);
  input.performance.mode = RipPerformanceMode::manual;
  input.performance.parallel_rows = ParallelSwitch::enabled;
  input.performance.row_threads = 500;
  input.performance.autotune_inputs = {"strange", "/data/art", "quick", 0};
  input.performance.autotune = {"2026-01-02 03:04:05", "box / logical_processors=8",
                                "generated:synthetic_mix; preset=smoke; qty=1", "rows_8"};
  RipPerformanceDialogState state;
  start_performance_dialog(state, input);
  const json model = build_performance_page_model(state);
  EXPECT_EQ(model["mode"], "manual");
  EXPECT_EQ(model["parallelRows"], "enabled");
  EXPECT_EQ(model["parallelSheets"], "auto");
  EXPECT_EQ(model["rowThreads"], 64);
  EXPECT_EQ(model["workload"], "synthetic_mix");
  EXPECT_EQ(model["folderPath"], "/data/art");
  EXPECT_EQ(model["preset"], "quick");
  EXPECT_EQ(model["qty"], 1);
  EXPECT_EQ(model["processLog"], "");
  EXPECT_EQ(model["metadataText"],
            "Autotune: 2026-01-02 03:04:05 | box / logical_processors=8 | rows_8 | "
            "generated:synthetic_mix; preset=smoke; qty=1");
}

// Each case starts from synthetic_small, quick and qty 4. An unknown workload or preset is
// replaced by synthetic_mix or smoke, not kept. A qty that is not a number keeps 4, but a negative
// one gives 1. Numeric strings are parsed, 5000 is capped at 1000, and a fractional or negative
// row count gives 0. A form that is not an object changes nothing.
TEST(PerformanceForm, ReadsThePageValuesLikeTheDialog) {
  struct Case {
    json form;
    std::string workload;
    std::string preset;
    std::uint32_t qty;
    std::uint32_t row_threads;
  };
  const std::vector<Case> cases = {
      {{{"workload", "custom"}, {"preset", "full"}, {"qty", 7}, {"rowThreads", 12}},
       "custom",
       "full",
       7,
       12},
      {{{"workload", "bogus"}, {"preset", "weird"}, {"qty", 0}}, "synthetic_mix", "smoke", 1, 0},
      {{{"qty", "abc"}, {"rowThreads", "x"}}, "synthetic_small", "quick", 4, 0},
      {{{"qty", -5}, {"rowThreads", -1}}, "synthetic_small", "quick", 1, 0},
      {{{"qty", "12"}, {"rowThreads", "9"}}, "synthetic_small", "quick", 12, 9},
      {{{"qty", 5000}, {"rowThreads", 1.5}}, "synthetic_small", "quick", 1000, 0},
      {json::array(), "synthetic_small", "quick", 4, 0},
  };
  for (const Case &c : cases) {
    RipPerformanceDialogInput input = input_in(UiLanguage::English);
    input.performance.autotune_inputs = {"synthetic_small", "", "quick", 4};
    RipPerformanceDialogState state;
    start_performance_dialog(state, input);
    read_performance_form(state, c.form);
    EXPECT_EQ(state.workload, c.workload) << c.form.dump();
    EXPECT_EQ(state.preset, c.preset) << c.form.dump();
    EXPECT_EQ(state.qty, c.qty) << c.form.dump();
    EXPECT_EQ(state.working.row_threads, c.row_threads) << c.form.dump();
    EXPECT_EQ(state.working.autotune_inputs.qty, c.qty);
  }
}

// The mode is matched after trimming and ignoring case. sheetThreads 99 is capped at 8 and
// channelThreads 3 is kept. An unknown switch value gives auto. The folder path goes both to the
// state and to the autotune inputs.
TEST(PerformanceForm, TakesModeSwitchesAndCountsAndClampsThem) {
  RipPerformanceDialogInput input = input_in(UiLanguage::English);
  RipPerformanceDialogState state;
  start_performance_dialog(state, input);
  read_performance_form(state, {{"mode", " Manual "},
                                {"parallelSheets", "enabled"},
                                {"sheetThreads", 99},
                                {"parallelChannels", "disabled"},
                                {"channelThreads", 3},
                                {"parallelRows", "nonsense"},
                                {"maxConcurrentJobs", 2},
                                {"folderPath", "/art"}});
  EXPECT_EQ(state.working.mode, RipPerformanceMode::manual);
  EXPECT_EQ(state.working.parallel_sheets, ParallelSwitch::enabled);
  EXPECT_EQ(state.working.sheet_threads, 8U);
  EXPECT_EQ(state.working.parallel_channels, ParallelSwitch::disabled);
  EXPECT_EQ(state.working.channel_threads, 3U);
  EXPECT_EQ(state.working.parallel_rows, ParallelSwitch::auto_);
  // Two jobs at once where the machine has four CPUs or more; the job cap is half of them.
  EXPECT_EQ(state.working.max_concurrent_jobs, usable_cpu_count() >= 4 ? 2U : 1U);
  EXPECT_EQ(state.folder_path, "/art");
  EXPECT_EQ(state.working.autotune_inputs.folder_path, "/art");
}

// Valid UTF-8 passes unchanged. Each byte outside a complete sequence becomes \xHH in upper-case
// hex, a lone lead byte at the end included. After a complete three-byte sequence, the two
// truncated bytes that follow are escaped one by one.
TEST(PerformanceLog, BytesThatAreNotUtf8TravelAsEscapes) {
  EXPECT_EQ(escape_invalid_utf8("plain ü"), "plain ü");
  EXPECT_EQ(escape_invalid_utf8("a\xff"
                                "b\xc3"),
            "a\\xFFb\\xC3");
  EXPECT_EQ(escape_invalid_utf8("\xe2\x82\xac\xe2\x82"), "\xe2\x82\xac\\xE2\\x82");
}

} // namespace
} // namespace pelmo
