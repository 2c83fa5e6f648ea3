/*
 * Checks the models behind the app's page-based dialogs. It covers per-dialog profile rows and
 * window placement, and the C-style whole-number parser the forms share. For the output, language,
 * hot-folder, update, about and what's-new dialogs, it checks the JSON page model each builds and
 * how its form values are read back. Readers treat a value of the wrong JSON type as absent and an
 * unknown token as the default. Accept functions return an error text or nothing, and on error
 * leave the record unchanged. What's-new fitting is tested as layout arithmetic on a fallback
 * template.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/dialogs/app/about_dialog.h"
#include "gui/dialogs/app/app_dialog_profiles.h"
#include "gui/dialogs/app/hotfolder_dialog.h"
#include "gui/dialogs/app/language_dialog.h"
#include "gui/dialogs/app/output_dialog.h"
#include "gui/dialogs/app/update_dialog.h"
#include "gui/shell/page_dialog.h"

namespace pelmo {
namespace {

constexpr UiLanguage kEn = UiLanguage::English;

// All rows share id walk 8, unscaled minimums, the read-failure text, a debug fallback line,
// invalid UTF-8 replacement and the same three cancel ids; only sizes, accept id and error
// function vary. About, What's New and Update have an empty accept id, and only Language reports
// through showError.
TEST(AppDialogProfiles, RowsCarryPageSizesAndButtons) {
  struct Case {
    AppDialog dialog;
    const char *tag, *page;
    int w, h, min_w, min_h;
    const char *accept, *error_function;
  };
  const Case cases[] = {
      {AppDialog::Output, "OutputDialog", "output_settings.html", 560, 360, 500, 260, "ok_btn",
       "setStatus"},
      {AppDialog::Language, "LanguageDialog", "language_settings.html", 500, 340, 460, 240,
       "ok_btn", "showError"},
      {AppDialog::About, "AboutDialog", "about_dialog.html", 560, 340, 500, 260, "", "setStatus"},
      {AppDialog::WhatsNew, "WhatsNewDialog", "whats_new_dialog.html", 620, 420, 500, 260, "",
       "setStatus"},
      {AppDialog::Update, "UpdateDialog", "update_settings.html", 620, 560, 540, 260, "",
       "setStatus"},
      {AppDialog::HotFolder, "HotFolderDialog", "hotfolder_settings.html", 680, 600, 620, 400,
       "ok_btn", "setStatus"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    const PageDialogProfile p = app_dialog_profile(c.dialog, "Caption");
    EXPECT_EQ(p.tag, c.tag);
    EXPECT_EQ(p.page, c.page);
    EXPECT_EQ(p.caption, "Caption");
    EXPECT_EQ(std::vector<int>({p.width, p.height, p.min_width, p.min_height}),
              std::vector<int>({c.w, c.h, c.min_w, c.min_h}));
    EXPECT_FALSE(p.min_scales_with_dpi);
    EXPECT_EQ(p.id_walk, 8U);
    EXPECT_EQ(p.accept_id, c.accept);
    EXPECT_EQ(p.error_function, c.error_function);
    EXPECT_EQ(p.read_failed_text, "error:failed to read form values");
    EXPECT_EQ(p.fallback_line, LogLevel::Debug);
    EXPECT_TRUE(p.replace_invalid_utf8);
    EXPECT_EQ(p.cancel_ids,
              (std::vector<std::string>{"window_close_btn", "cancel_btn", "close_btn"}));
  }
}

// Flattens the rectangle so one EXPECT_EQ compares and prints all four edges.
std::vector<int> edges(const Rect &r) { return {r.left, r.top, r.right, r.bottom}; }

// 700 x 500 less a 12-pixel margin each side leaves 676 x 476. That is below the requested 680 x
// 600 but above the 620 x 400 minimum, so the window fills 12..688 by 12..488. In the second area,
// 400 x 300 is under the minimum, so it is 620 x 400 from 112, 62. At 144 DPI, 560 x 360 scales by
// 1.5 and is centred: (3000 - 840) / 2 = 1080 and (2000 - 540) / 2 = 730.
TEST(AppDialogProfiles, PlacementUsesUnscaledMinimum) {
  // Hot folder on a 700 x 500 work area at 96 DPI: 676 x 476 at the margin.
  const PageDialogProfile hot = app_dialog_profile(AppDialog::HotFolder, "");
  EXPECT_EQ(edges(place_page_dialog(hot.width, hot.height, hot.min_width, hot.min_height, 96,
                              Rect{0, 0, 700, 500})),
            (std::vector<int>{12, 12, 688, 488}));
  // Below the minimum: the minimum from the margin, past the work area.
  EXPECT_EQ(edges(place_page_dialog(hot.width, hot.height, hot.min_width, hot.min_height, 96,
                              Rect{100, 50, 500, 350})),
            (std::vector<int>{112, 62, 732, 462}));
  // Output at 144 DPI asks for 840 x 540 with an 18-pixel margin.
  const PageDialogProfile out = app_dialog_profile(AppDialog::Output, "");
  EXPECT_EQ(edges(place_page_dialog(out.width, out.height, out.min_width, out.min_height, 144,
                              Rect{0, 0, 3000, 2000})),
            (std::vector<int>{1080, 730, 1920, 1270}));
}

// Leading spaces and tabs are skipped, then an optional sign and digits are read up to the first
// other character. No digits, or a value outside int, gives the fallback 99. 2147483647 and
// -2147483648 fit, while 2147483648 is one past and falls back.
TEST(AppDialogForms, WholeNumbersReadLikeACConversion) {
  const std::pair<const char *, int> cases[] = {
      {"12", 12}, {"  7", 7}, {"12s", 12}, {"-5", -5}, {"+4", 4}, {"", 99}, {"xyz", 99},
      {"-", 99},  {"99999999999", 99}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"2147483648", 99}, {" \t9x", 9}};
  for (const auto &[text, expected] : cases) {
    EXPECT_EQ(parse_whole_number(text, 99), expected) << '"' << text << '"';
  }
}

// The folder is trimmed whenever stored. A blank folder is refused only while the custom folder is
// on, and then the stored path stays "unchanged"; with it off, blank is stored as empty.
TEST(OutputDialogModel, AcceptTrimsAndRefusesABlankCustomFolder) {
  struct Case {
    bool use_custom;
    const char *folder;
    bool accepted;
    const char *stored;
  };
  const Case cases[] = {{false, "  /old/path  ", true, "/old/path"},
                        {true, " /out ", true, "/out"},
                        {true, "   ", false, "unchanged"},
                        {false, "   ", true, ""}};
  for (const Case &c : cases) {
    OutputDialogSettings out;
    out.custom_folder_path = "unchanged";
    const auto error = accept_output_values(c.use_custom, c.folder, kEn, out);
    EXPECT_EQ(!error.has_value(), c.accepted) << c.folder;
    EXPECT_EQ(out.custom_folder_path, c.stored);
    if (error) {
      EXPECT_EQ(*error, "Select an output folder before saving.");
    }
  }
}

TEST(OutputDialogModel, PageModelAndFormOfWrongTypes) {
  OutputDialogSettings settings;
  settings.custom_folder_enabled = true;
  settings.custom_folder_path = "/x";
  const nlohmann::json model = output_page_model(settings, kEn);
  EXPECT_EQ(model["labels"]["windowCaption"], "Output Settings");
  EXPECT_EQ(model["labels"]["statusEmpty"], "Select an output folder before saving.");
  EXPECT_EQ(model["statusText"], "Custom output folder is enabled.");
  EXPECT_EQ(model["folderPath"], "/x");

  OutputDialogSettings out;
  // useCustom as text counts as absent (false), so the blank folder is accepted.
  EXPECT_FALSE(accept_output_form({{"useCustom", "true"}, {"folderPath", 5}}, kEn, out));
  EXPECT_FALSE(out.custom_folder_enabled);
  // A numeric folder is kept as its text "5", unlike the string-typed flag.
  EXPECT_EQ(out.custom_folder_path, "5");
  // A null folder reads as blank, so with the flag a real true it is refused.
  EXPECT_TRUE(accept_output_form({{"useCustom", true}, {"folderPath", nullptr}}, kEn, out));
}

// Normalising turns out-of-range language 9 into English and unknown units into "in". Reading a
// form falls back to System instead, for unknown tokens, missing keys and wrong types alike. The
// page model writes System as "system", lists six languages with "System default" first, and puts
// millimetres second among units.
TEST(LanguageDialogModel, NormalisesInputAndReadsUnknownTokens) {
  const LanguageDialogValues in = normalize_language_values(static_cast<UiLanguage>(9), "furlong");
  EXPECT_EQ(in.language, UiLanguage::English);
  EXPECT_EQ(in.units, "in");

  const nlohmann::json model =
      language_page_model({UiLanguage::System, "mm"}, UiLanguage::English);
  EXPECT_EQ(model["selectedLanguage"], "system");
  EXPECT_EQ(model["languageOptions"][0]["label"], "System default");
  EXPECT_EQ(model["languageOptions"].size(), 6U);
  EXPECT_EQ(model["unitsOptions"][1], (nlohmann::json{{"value", "mm"}, {"label", "Millimeters"}}));

  struct Case {
    nlohmann::json form;
    UiLanguage language;
    const char *units;
  };
  const Case cases[] = {
      {{{"selectedLanguage", "ru"}, {"selectedUnits", "cm"}}, UiLanguage::Russian, "cm"},
      {{{"selectedLanguage", "klingon"}, {"selectedUnits", "parsec"}}, UiLanguage::System, "in"},
      {nlohmann::json::object(), UiLanguage::System, "in"},
      {{{"selectedLanguage", 3}, {"selectedUnits", true}}, UiLanguage::System, "in"},
  };
  for (const Case &c : cases) {
    const LanguageDialogValues out = read_language_form(c.form);
    EXPECT_EQ(out.language, c.language) << c.form.dump();
    EXPECT_EQ(out.units, c.units) << c.form.dump();
  }
}

// Scan interval has a floor of 1 and falls back to 2; settle has a floor of 0 and falls back to 3.
// Trailing text is ignored and overflow falls back, so "12s" gives 12 and "99999999999" settle
// gives 3. The form has no enabled key, so validation passes.
TEST(HotFolderDialogModel, IntervalsAndTokensFromThePage) {
  struct Case {
    const char *scan, *settle;
    int scan_out, settle_out;
  };
  const Case cases[] = {{"0", "-1", 1, 0},     {"-5", "4", 1, 4},        {"abc", "", 2, 3},
                        {"", "x", 2, 3},       {"12s", "99999999999", 12, 3}, {" 30", "0", 30, 0}};
  for (const Case &c : cases) {
    HotFolderSettings record;
    const nlohmann::json form = {{"scanInterval", c.scan}, {"settleSeconds", c.settle}};
    EXPECT_FALSE(apply_hotfolder_form(hotfolder_form_from_page(form), true, kEn, record));
    EXPECT_EQ(record.scan_interval_seconds, c.scan_out) << c.scan;
    EXPECT_EQ(record.settle_seconds, c.settle_out) << c.settle;
  }

  HotFolderSettings record;
  record.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  record.archive_import_mode = HotFolderArchiveImportMode::import_to_list;
  record.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
  record.max_files_per_scan = 7;
  // Unknown or wrong-typed tokens reset to add_to_rip, import_to_new_nest and
  // keep_and_mark_processed whatever the record held before. The string "yes" is not a boolean, so
  // enabled reads false.
  const nlohmann::json unknown = {{"incomingMode", "xyz"}, {"archiveMode", "xyz"},
                                  {"successHandling", 1},  {"enabled", "yes"},
                                  {"folderPath", "  /hot  "}};
  EXPECT_FALSE(apply_hotfolder_form(hotfolder_form_from_page(unknown), true, kEn, record));
  EXPECT_EQ(record.incoming_file_mode, HotFolderIncomingFileMode::add_to_rip);
  EXPECT_EQ(record.archive_import_mode, HotFolderArchiveImportMode::import_to_new_nest);
  EXPECT_EQ(record.success_source_handling,
            HotFolderSuccessSourceHandling::keep_and_mark_processed);
  EXPECT_FALSE(record.enabled);
  EXPECT_EQ(record.folder_path, "  /hot  "); // not trimmed
  EXPECT_EQ(record.max_files_per_scan, 7);   // not on the form
}

// With validation on, enabled with no folder returns the error and writes nothing, so scan
// interval keeps its default 2. With it off, the same form is applied and 9 stored; disabled
// passes either way.
TEST(HotFolderDialogModel, EnabledWithoutFolderFailsValidationOnly) {
  HotFolderFormValues form;
  form.enabled = true;
  form.scan_interval = "9";
  HotFolderSettings record;
  const auto error = apply_hotfolder_form(form, true, kEn, record);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Hot Folder is enabled, but folder path is empty.");
  EXPECT_EQ(record.scan_interval_seconds, 2); // untouched
  EXPECT_FALSE(apply_hotfolder_form(form, false, kEn, record));
  EXPECT_EQ(record.scan_interval_seconds, 9);
  form.enabled = false;
  EXPECT_FALSE(apply_hotfolder_form(form, true, kEn, record));
}

// The page shows bounded values, 0 as "1" and -4 as "0". Tokens come from the record, with the
// default success handling written "keep_mark_processed".
TEST(HotFolderDialogModel, PageModelShowsBoundedIntervalsAndTokens) {
  HotFolderSettings w;
  w.scan_interval_seconds = 0;
  w.settle_seconds = -4;
  w.archive_import_mode = HotFolderArchiveImportMode::import_to_list;
  const nlohmann::json model = hotfolder_page_model(w, kEn);
  EXPECT_EQ(model["scanInterval"], "1");
  EXPECT_EQ(model["settleSeconds"], "0");
  EXPECT_EQ(model["incomingMode"], "add_to_rip");
  EXPECT_EQ(model["archiveMode"], "import_to_list");
  EXPECT_EQ(model["successHandling"], "keep_mark_processed");
  EXPECT_EQ(model["labels"]["advancedText"], "Maintenance / Diagnostics...");
  EXPECT_EQ(model["successOptions"][1]["label"], "Keep source and mark as processed");
  EXPECT_EQ(model["statusText"],
            "Configure Hot Folder import. Advanced controls are in Maintenance / Diagnostics...");
}

// The view-model provider is called anew for each build, so versions read 2.1 then 2.2. An empty
// context gives empty text, false flags and English. A throwing provider yields empty fields and
// does not propagate.
TEST(UpdateDialogModel, ViewModelFreshAtEveryBuild) {
  int calls = 0;
  UpdateDialogContext context;
  context.view_model = [&calls] {
    UpdateDialogViewModel model;
    model.latestVersion = "2." + std::to_string(++calls);
    model.canUpdateNow = true;
    return model;
  };
  EXPECT_EQ(update_page_model(context, kEn)["latestVersion"], "2.1");
  EXPECT_EQ(update_page_model(context, kEn)["latestVersion"], "2.2");
  EXPECT_EQ(update_page_model(context, kEn)["labels"]["releaseNotesLabel"],
            "What's new in the new version:");

  const nlohmann::json empty = update_page_model(UpdateDialogContext{}, kEn);
  EXPECT_EQ(empty["serverUrl"], "");
  EXPECT_EQ(empty["canUpdateNow"], false);
  EXPECT_EQ(update_dialog_language(UpdateDialogContext{}), UiLanguage::English);

  context.view_model = []() -> UpdateDialogViewModel { throw std::runtime_error("lock"); };
  EXPECT_EQ(update_page_model(context, kEn)["latestVersion"], "");
}

// The about model has exactly seven keys, one per content field, with empty lines kept as empty
// strings. What's new uses the caption as its title.
TEST(AboutAndWhatsNewModels, KeysAndCaptionAsTitle) {
  const AboutDialogContent about{"About", "PELMO", "Version: 1", "Build ID: b", "", "", "Close"};
  const nlohmann::json model = about_page_model(about);
  EXPECT_EQ(model["buildIdLine"], "Build ID: b");
  EXPECT_EQ(model["channelLanguageLine"], "");
  EXPECT_EQ(model.size(), 7U);

  const nlohmann::json notes = whats_new_page_model({"What's New", "", "a\r\nb", "Close"});
  EXPECT_EQ(notes["title"], "What's New");
  EXPECT_EQ(notes["body"], "a\r\nb");
}

TEST(WhatsNewFit, NotesHeightBetweenTheLimits) {
  struct Case {
    const char *name;
    int text_height;
    std::optional<WhatsNewMonitor> monitor;
    int notes, button_y, height;
  };
  // Template: notes 10,10 500x154; button 450,180 60x16; form 206 high.
  const Case cases[] = {
      {"short text shrinks to the minimum", 8, std::nullopt, 66, 92, 118},
      {"exact fit keeps the template", 148, std::nullopt, 154, 180, 206},
      {"long text stops at 210 without a monitor", 4000, std::nullopt, 210, 236, 262},
      {"a tall monitor lets it grow", 4000, WhatsNewMonitor{2000, 2.0}, 920, 946, 972},
      {"a tiny monitor never goes below the minimum", 4000, WhatsNewMonitor{100, 2.0}, 66, 92,
       118},
  };
  // Notes height is text height plus 6, bounded below by 66 and above by 210, or by a
  // monitor-derived limit when a monitor is given. The button sits 16 below the notes (10 + 154 +
  // 16 = 180), and the form ends 26 below the button. Text 8 gives 14, raised to 66, with button
  // at 92 and form at 118.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FormLayout layout = whats_new_fallback_layout({"c", "t", "body", "Close"});
    fit_whats_new_to_text(layout, c.text_height, c.monitor);
    EXPECT_EQ(layout.controls[0].height, c.notes);
    EXPECT_EQ(layout.controls[0].y, 10);
    EXPECT_EQ(layout.controls[1].y, c.button_y);
    EXPECT_EQ(layout.height, c.height);
  }
}

// Each line is 8 high, and empty text still counts one line. CRLF and bare LF both break, so three
// lines give 24. 250 characters at 125 per line wrap to two, giving 16, and invalid bytes are
// measured as one line.
TEST(WhatsNewFit, TextHeightCountsWrappedLines) {
  EXPECT_EQ(whats_new_text_height("", 500), 8);
  EXPECT_EQ(whats_new_text_height("a\r\nb\nc", 500), 24);
  EXPECT_EQ(whats_new_text_height(std::string(250, 'x'), 500), 16); // 125 per line
  EXPECT_EQ(whats_new_text_height("\xff\xfe", 500), 8);
}

} // namespace
} // namespace pelmo
