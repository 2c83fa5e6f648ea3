/*
 * Drives MainCommands through menu commands with fake dialogs and recording seams, checking what
 * each command changes in shell and project state, what it saves under a temporary settings home,
 * and what it reports. The dialog fakes read their answers from a shared DialogAnswers and write
 * back what they were asked. The fixture points language files at an empty temp folder and clears
 * locale variables, so "system" resolves to English unless a case sets LANG. Save failures are
 * forced by putting a directory where a settings file must be written.
 */
#include "gui/shell/main_commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "settings/job_settings_file.h"
#include "support/fake_ui_port.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// What the dialog doubles answer, as the test sets it, and what they were given.
struct DialogAnswers {
  // Answer for the job settings and language dialogs; false makes them report Cancelled.
  bool accept = true;
  // Written back into the request, telling the command whether the per-item override stays
  // switched on.
  bool override_enabled = true;
  JobSettings job_result;
  std::optional<JobSettingsOverride> override_result;
  // Every job settings request, copied before the answer is decided, so cancelled calls are still
  // counted.
  std::vector<JobSettingsDialogRequest> job_requests;
  // The result and output are independent, so a test can return a changed output with a
  // non-Accepted result and check it is ignored.
  PageDialogResult printer_result = PageDialogResult::Accepted;
  JobSettings printer_output;
  PageDialogResult copies_result = PageDialogResult::Accepted;
  FilenameCopiesSettings copies_output;
  LanguageDialogChoice language_choice;
  std::vector<AboutDialogModel> abouts;
  std::vector<WhatsNewDialogModel> whats_new_models;
  // Counts update-status dialogs and keeps the language of the last one.
  int update_dialogs = 0;
  UiLanguage update_language = UiLanguage::System;
};

class FakeSettings final : public SettingsDialogs {
public:
  explicit FakeSettings(DialogAnswers &answers) : a_(answers) {}
  PageDialogResult job_settings(JobSettingsDialogRequest &request,
                                JobSettingsDialogResult &result) override {
    // Recorded first so tests can inspect the mode, target label and incoming override even when
    // the dialog is cancelled.
    a_.job_requests.push_back(request);
    if (!a_.accept) {
      return PageDialogResult::Cancelled;
    }
    // The request is in/out: the enable flag travels back on it, while the settings and override
    // travel on the result.
    request.override_enabled = a_.override_enabled;
    result.settings = a_.job_result;
    result.item_override = a_.override_result;
    return PageDialogResult::Accepted;
  }
  // Whatever the answer, the output is written: only Accepted may be applied.
  PageDialogResult printer_settings(const JobSettings &, UiLanguage, JobSettings &output) override {
    output = a_.printer_output;
    return a_.printer_result;
  }
  PageDialogResult filename_copies(const FilenameCopiesSettings &, UiLanguage,
                                   FilenameCopiesSettings &output) override {
    output = a_.copies_output;
    return a_.copies_result;
  }
  PageDialogResult edit_size(const EditSizeRequest &, EditSizeResult &) override {
    return PageDialogResult::Cancelled;
  }

private:
  DialogAnswers &a_;
};

class FakeApplication final : public ApplicationDialogs {
public:
  explicit FakeApplication(DialogAnswers &answers) : a_(answers) {}
  PageDialogResult output(OutputDialogSettings &) override { return PageDialogResult::Cancelled; }
  PageDialogResult language(UiLanguage, const std::string &, UiLanguage,
                            LanguageDialogChoice &choice) override {
    choice = a_.language_choice;
    // Shares the accept flag with the job settings dialog, so one switch cancels both.
    return accepted_or_cancelled(a_.accept);
  }
  PageDialogResult about(const AboutDialogModel &model) override {
    a_.abouts.push_back(model);
    return PageDialogResult::Accepted;
  }
  PageDialogResult whats_new(const WhatsNewDialogModel &model) override {
    a_.whats_new_models.push_back(model);
    return PageDialogResult::Accepted;
  }
  // Always cancels, so only the act of opening it and its language are observable.
  PageDialogResult update_status(const UpdateDialogActions &actions) override {
    ++a_.update_dialogs;
    a_.update_language = actions.language();
    return PageDialogResult::Cancelled;
  }
  PageDialogResult hot_folder(const HotFolderSettings &, HotFolderSettings &, UiLanguage) override {
    return PageDialogResult::Cancelled;
  }

private:
  DialogAnswers &a_;
};

// Members are built in declaration order: the settings home and log capture first, then langs
// before lang_dir, which reads its path, and commands last, since its seams capture this fixture's
// members.
struct MainCommandsTest : ::testing::Test {
  test::ScopedSettingsHome home;
  test::LogCapture capture;
  ShellState state;
  ProjectState project;
  test::FakeUiPort port;
  DialogAnswers dialogs;
  ProgramDialogs families;
  std::vector<std::string> log;
  std::vector<std::string> relayouts;
  std::vector<bool> preview_erases;
  int list_refreshes = 0;
  int language_applied = 0;
  ReleaseNotesText notes;
  std::string notes_error;
  // Language files come from this folder only, and "system" resolves to English unless a
  // test says otherwise.
  test::TempFolder langs;
  // Language files are read only from this folder, which starts empty, so a language has texts
  // only if a test writes its file.
  test::ScopedEnv lang_dir{"PELMO_UI_LANG_DIR", langs.path().string()};
  // Cleared so the machine's locale cannot decide what "system" means.
  test::ScopedEnv language_env{"LANGUAGE", std::nullopt};
  test::ScopedEnv lc_all{"LC_ALL", std::nullopt};
  test::ScopedEnv lc_messages{"LC_MESSAGES", std::nullopt};
  test::ScopedEnv locale{"LANG", std::nullopt};
  // Built with the seams below, so log lines, refreshes, relayouts and preview invalidations are
  // recorded instead of touching a window.
  MainCommands commands{state, project, port, families, seams()};

  MainCommandsTest() {
    // Loaded language files are cached; resetting here and in the destructor keeps one test's
    // texts out of the next.
    reset_ui_language_files_for_testing();
    fs::create_directories(home.settings_dir());
    // The fakes are installed in the constructor body, before any test body runs a command.
    families.install(std::make_unique<FakeSettings>(dialogs));
    families.install(std::make_unique<FakeApplication>(dialogs));
  }

  CommandSeams seams() {
    CommandSeams s = default_command_seams();
    // Each log line is kept as posted, including its "[INFO] " or "[WARN] " tag, so tests compare
    // exact lines and their order.
    s.post_log_line = [this](const std::string &line) { log.push_back(line); };
    s.refresh_list = [this] { ++list_refreshes; };
    s.invalidate_preview = [this](bool erase) { preview_erases.push_back(erase); };
    s.apply_ui_language = [this] { ++language_applied; };
    s.relayout_nest = [this](NestEntry &nest) { relayouts.push_back(nest.id); };
    // Stands in for the release notes loader: the test's notes and error are copied out, and
    // notes.present decides success.
    s.load_release_notes = [this](UiLanguage, ReleaseNotesText &out, std::string &error) {
      out = notes;
      error = notes_error;
      return notes.present;
    };
    return s;
  }

  ~MainCommandsTest() override { reset_ui_language_files_for_testing(); }

  // A directory standing where the file must go makes its save fail.
  void block(const std::string &name) {
    // The file is removed first, so the directory can be created at the same path.
    fs::remove(home.settings_dir() + "/" + name);
    fs::create_directories(home.settings_dir() + "/" + name);
  }
  bool saved(const std::string &name) {
    // A regular file is required, so a blocked name, which is a directory, never counts as saved.
    return fs::is_regular_file(home.settings_dir() + "/" + name);
  }
};

// Accepting the defaults dialog writes the new width to both the job settings and the rip
// settings, saves both files, lays out each of the two nests once, refreshes the list once and
// invalidates the preview with erase true.
TEST_F(MainCommandsTest, DefaultJobSettingsAreSavedAndEveryNestIsLaidOutAgain) {
  new_named_nest_entry(project, "A");
  new_named_nest_entry(project, "B");
  dialogs.job_result = state.job_settings;
  dialogs.job_result.sheet_width_in = 30.0F;
  commands.run_menu_command(MenuCommand::JobSettings);
  ASSERT_EQ(dialogs.job_requests.size(), 1U);
  EXPECT_EQ(dialogs.job_requests[0].mode, JobSettingsDialogMode::Defaults);
  EXPECT_FALSE(dialogs.job_requests[0].item_override);
  EXPECT_FLOAT_EQ(state.job_settings.sheet_width_in, 30.0F);
  EXPECT_FLOAT_EQ(state.rip_settings.sheet_width_in, 30.0F);
  EXPECT_TRUE(saved("job_settings.json"));
  EXPECT_TRUE(saved("settings.json"));
  EXPECT_EQ(relayouts.size(), 2U);
  EXPECT_EQ(list_refreshes, 1);
  EXPECT_EQ(preview_erases, std::vector<bool>{true});
  EXPECT_EQ(port.statuses.back(), "Default job settings updated.");

  // Cancelling leaves relayouts and statuses at their earlier counts.
  dialogs.accept = false;
  commands.run_menu_command(MenuCommand::JobSettings);
  EXPECT_EQ(relayouts.size(), 2U);
  EXPECT_EQ(port.statuses.size(), 1U);
}

// Each case blocks one settings file. The new values must still reach the state, while the status
// and a single "[WARN] " log line say they were not saved.
TEST_F(MainCommandsTest, AFailedSaveKeepsTheValuesAndSaysTheyWereNotSaved) {
  struct Case {
    MenuCommand command;
    const char *blocked;
    std::string status;
  };
  const std::vector<Case> cases = {
      {MenuCommand::JobSettings, "job_settings.json", "Default job settings could not be saved."},
      {MenuCommand::JobSettings, "settings.json", "Default job settings could not be saved."},
      {MenuCommand::PrinterSettings, "settings.json",
       "Default printer settings could not be saved."},
      {MenuCommand::LanguageUnits, "settings.json", "Language settings could not be saved."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status + " " + c.blocked);
    // The settings folder is rebuilt per case so the previous case's blocked file cannot leak in.
    fs::remove_all(home.settings_dir());
    fs::create_directories(home.settings_dir());
    block(c.blocked);
    log.clear();
    dialogs.job_result = state.job_settings;
    // Adds 1 inch so an applied value differs from the current one and the check below can tell.
    dialogs.job_result.max_length_in += 1.0F;
    dialogs.printer_output = state.job_settings;
    dialogs.printer_output.print_head = PrintHead::i1600;
    // The language case expects French stored as its code "fr" even though the save fails.
    dialogs.language_choice = {UiLanguage::French, "cm"};
    const float length = dialogs.job_result.max_length_in;
    commands.run_menu_command(c.command);
    EXPECT_EQ(port.statuses.back(), c.status);
    EXPECT_EQ(log, std::vector<std::string>{"[WARN] " + c.status});
    if (c.command == MenuCommand::JobSettings) {
      EXPECT_FLOAT_EQ(state.job_settings.max_length_in, length);
    } else if (c.command == MenuCommand::PrinterSettings) {
      EXPECT_EQ(state.job_settings.print_head, PrintHead::i1600);
    } else {
      EXPECT_EQ(state.rip_settings.ui_language, "fr");
      EXPECT_EQ(state.ui_language, UiLanguage::French);
    }
  }
}

// An accepted choice is stored with its markers passed through normalize_filename_copies_markers,
// and reports a status plus an "[INFO] " log line.
TEST_F(MainCommandsTest, FilenameCopiesReportsItsSaveAndAppliesOnlyAnAcceptedChoice) {
  dialogs.copies_output.enabled = true;
  dialogs.copies_output.markers = {" Copies ", "copies", ""};
  commands.run_menu_command(MenuCommand::FilenameCopies);
  EXPECT_TRUE(state.rip_settings.filename_copies.enabled);
  EXPECT_EQ(state.rip_settings.filename_copies.markers,
            normalize_filename_copies_markers({" Copies ", "copies", ""}));
  EXPECT_EQ(port.statuses.back(), "Filename copies extraction enabled.");
  EXPECT_EQ(log, std::vector<std::string>{"[INFO] Filename copies settings updated."});

  // Cancelled, or ended without a form while the program closes: nothing changes.
  log.clear();
  const std::size_t statuses = port.statuses.size();
  dialogs.copies_output.enabled = false;
  // FallBack is treated like Cancelled: the disabled output is ignored, and no status or log line
  // appears.
  for (const PageDialogResult ended : {PageDialogResult::Cancelled, PageDialogResult::FallBack}) {
    dialogs.copies_result = ended;
    commands.run_menu_command(MenuCommand::FilenameCopies);
    EXPECT_TRUE(state.rip_settings.filename_copies.enabled);
  }
  EXPECT_EQ(port.statuses.size(), statuses);
  EXPECT_TRUE(log.empty());

  // With the save blocked, the accepted change still applies and the warning is logged before the
  // "updated" line.
  block("settings.json");
  dialogs.copies_result = PageDialogResult::Accepted;
  commands.run_menu_command(MenuCommand::FilenameCopies);
  EXPECT_FALSE(state.rip_settings.filename_copies.enabled);
  EXPECT_EQ(port.statuses.back(), "Filename copies settings could not be saved.");
  EXPECT_EQ(log, (std::vector<std::string>{"[WARN] Filename copies settings could not be saved.",
                                           "[INFO] Filename copies settings updated."}));
}

// File overrides open the dialog in FileOverride mode, labelled with the file's name, and are
// stored on the file entry only; they erase nothing in the preview and lay out no nest.
TEST_F(MainCommandsTest, FileOverridesAreAppliedOrRemoved) {
  FileEntry file;
  file.id = "f7";
  file.name = "logo.png";
  project.file_entries.push_back(file);
  JobSettingsOverride narrow;
  narrow.sheet_width_in = 12.0F;
  dialogs.override_result = narrow;
  commands.edit_file_job_settings("f7");
  ASSERT_TRUE(project.file_entries[0].job_settings_override);
  EXPECT_EQ(project.file_entries[0].job_settings_override->sheet_width_in, 12.0F);
  EXPECT_EQ(port.statuses.back(), "File override settings applied.");
  EXPECT_EQ(dialogs.job_requests.back().mode, JobSettingsDialogMode::FileOverride);
  EXPECT_EQ(dialogs.job_requests.back().target_label, "logo.png");

  // The second edit sends the stored override back into the dialog, so the user edits the current
  // values.
  commands.edit_file_job_settings("f7");
  EXPECT_TRUE(dialogs.job_requests.back().item_override); // the stored one goes in

  // Turning the override off in the dialog removes it from the file, giving the "using defaults"
  // status.
  dialogs.override_enabled = false;
  commands.edit_file_job_settings("f7");
  EXPECT_FALSE(project.file_entries[0].job_settings_override);
  EXPECT_EQ(port.statuses.back(), "File override removed (using defaults).");
  EXPECT_EQ(preview_erases, std::vector<bool>(3, false));
  EXPECT_TRUE(relayouts.empty()); // nothing is saved or laid out for a file

  // An unknown id opens no dialog, so the request count stays at 3.
  commands.edit_file_job_settings("missing");
  EXPECT_EQ(dialogs.job_requests.size(), 3U);
}

// Of two nests, only the one whose override changed is laid out again, once for applying and once
// for removing, each time with a preview erase.
TEST_F(MainCommandsTest, NestOverridesLayOutThatNestOnly) {
  new_named_nest_entry(project, "Other");
  const std::string id = new_named_nest_entry(project, "Shirts").id;
  JobSettingsOverride gap;
  gap.nesting_gap_in = 1.0F;
  dialogs.override_result = gap;
  commands.edit_nest_job_settings(id);
  EXPECT_EQ(find_nest_entry(project, id)->job_settings_override->nesting_gap_in, 1.0F);
  EXPECT_EQ(relayouts, std::vector<std::string>{id});
  EXPECT_EQ(port.statuses.back(), "Nest override settings applied.");
  dialogs.override_enabled = false;
  commands.edit_nest_job_settings(id);
  EXPECT_FALSE(find_nest_entry(project, id)->job_settings_override);
  EXPECT_EQ(port.statuses.back(), "Nest override removed (using defaults).");
  EXPECT_EQ(relayouts.size(), 2U);
  EXPECT_EQ(preview_erases, std::vector<bool>(2, true));
}

// The unit text " MM " is stored trimmed and lower-cased as "mm". The status comes from the
// language just chosen, so es.json's LanguageSaved text shows immediately.
TEST_F(MainCommandsTest, LanguageIsAppliedAtOnceAndStoredAsItsCode) {
  langs.write_file("es.json", R"({"LanguageSaved": "Idioma guardado."})");
  dialogs.language_choice = {UiLanguage::Spanish, " MM "};
  commands.run_menu_command(MenuCommand::LanguageUnits);
  EXPECT_EQ(state.rip_settings.ui_language, "es");
  EXPECT_EQ(state.rip_settings.display_units, "mm");
  EXPECT_EQ(language_applied, 1);
  EXPECT_EQ(current_ui_language(state), UiLanguage::Spanish);
  EXPECT_EQ(port.statuses.back(), "Idioma guardado.");
  EXPECT_TRUE(saved("settings.json"));

  // "system" is stored as that word. With no locale set it resolves to English, so the English
  // status appears.
  dialogs.language_choice = {UiLanguage::System, "in"};
  commands.run_menu_command(MenuCommand::LanguageUnits);
  EXPECT_EQ(state.rip_settings.ui_language, "system");
  EXPECT_EQ(state.ui_language, UiLanguage::System);
  EXPECT_EQ(language_applied, 2);
  EXPECT_EQ(port.statuses.back(), "Language setting saved. Reopen dialogs to see updated wording.");
}

// The langs folder is empty here, so any non-English choice is stored but the active language
// stays English, and the status names the missing language. For "system", the language named is
// the one LANG resolves to.
TEST_F(MainCommandsTest, ALanguageWithoutItsTextsIsStoredButNeverReportedAsApplied) {
  struct Case {
    UiLanguage choice;
    const char *locale; // for "system"
    const char *code;
    const char *status;
  };
  const Case cases[] = {
      {UiLanguage::French, nullptr, "fr",
       "Language setting saved. French texts are not installed; English stays in use."},
      {UiLanguage::Russian, nullptr, "ru",
       "Language setting saved. Russian texts are not installed; English stays in use."},
      {UiLanguage::Chinese, nullptr, "zh",
       "Language setting saved. Chinese texts are not installed; English stays in use."},
      {UiLanguage::System, "es_ES.UTF-8", "system",
       "Language setting saved. Spanish texts are not installed; English stays in use."},
      {UiLanguage::English, nullptr, "en",
       "Language setting saved. Reopen dialogs to see updated wording."},
  };
  for (const Case &c : cases) {
    // Scoped per iteration, so each case's locale is restored before the next.
    test::ScopedEnv system_language("LANG",
                                    c.locale ? std::optional<std::string>(c.locale) : std::nullopt);
    dialogs.language_choice = {c.choice, "in"};
    commands.run_menu_command(MenuCommand::LanguageUnits);
    EXPECT_EQ(state.rip_settings.ui_language, c.code);
    EXPECT_EQ(port.statuses.back(), c.status);
    EXPECT_EQ(current_ui_language(state), UiLanguage::English) << c.code;
  }
}

// Only the print head and print mode are taken from the dialog's output; the sheet width of 99 is
// ignored and stays at 23. The mode id is also copied into the rip settings, and the one nest is
// laid out again.
TEST_F(MainCommandsTest, PrinterSettingsTakeOnlyThePrinterPart) {
  new_named_nest_entry(project, "A");
  dialogs.printer_output = state.job_settings;
  dialogs.printer_output.print_head = PrintHead::i1600;
  dialogs.printer_output.print_mode = PrintMode{"m1", "M1", 360, 720, 4, 2};
  dialogs.printer_output.sheet_width_in = 99.0F; // not the printer's to change
  commands.run_menu_command(MenuCommand::PrinterSettings);
  EXPECT_EQ(state.job_settings.print_head, PrintHead::i1600);
  EXPECT_EQ(state.job_settings.print_mode.id, "m1");
  EXPECT_FLOAT_EQ(state.job_settings.sheet_width_in, 23.0F);
  EXPECT_EQ(state.rip_settings.print_mode_id, "m1");
  EXPECT_EQ(relayouts.size(), 1U);
  EXPECT_EQ(port.statuses.back(), "Default printer settings updated.");

  // A page that could not run was reported by the dialog; cancelled or not, nothing is applied.
  const std::size_t statuses = port.statuses.size();
  dialogs.printer_output.print_head = PrintHead::i3200;
  // Neither FallBack nor Cancelled applies the i3200 head. No message box, status or relayout
  // follows, as the dialog reported its own failure.
  for (const PageDialogResult ended : {PageDialogResult::FallBack, PageDialogResult::Cancelled}) {
    dialogs.printer_result = ended;
    commands.run_menu_command(MenuCommand::PrinterSettings);
    EXPECT_EQ(state.job_settings.print_head, PrintHead::i1600);
  }
  EXPECT_TRUE(port.messages.empty());
  EXPECT_EQ(port.statuses.size(), statuses);
  EXPECT_EQ(relayouts.size(), 1U);
}

// A loader error is shown verbatim as an information message. A failure with no error text gets a
// generic message. Present notes open the dialog, and their key is stored and saved so the notes
// count as seen.
TEST_F(MainCommandsTest, WhatsNewShowsTheNotesOrSaysWhyNot) {
  notes_error = "Release notes do not match current app build: current=1.0 (b1)";
  commands.run_menu_command(MenuCommand::WhatsNew);
  ASSERT_EQ(port.messages.size(), 1U);
  EXPECT_EQ(port.messages[0].text, notes_error);
  EXPECT_EQ(port.messages[0].kind, MessageKind::Information);

  notes_error.clear();
  commands.run_menu_command(MenuCommand::WhatsNew);
  EXPECT_EQ(port.messages[1].text, "Release notes are not available for this build.");

  notes = {true, "", "Faster sheets.", "2.0|b7"};
  commands.run_menu_command(MenuCommand::WhatsNew);
  ASSERT_EQ(dialogs.whats_new_models.size(), 1U);
  // The notes' title field is empty, so the dialog gets the fallback title.
  EXPECT_EQ(dialogs.whats_new_models[0].title,
            ui_text(UiStringId::WhatsNewFallbackTitle, UiLanguage::English));
  EXPECT_EQ(dialogs.whats_new_models[0].body, "Faster sheets.");
  EXPECT_EQ(state.rip_settings.last_seen_release_notes_key, "2.0|b7");
  EXPECT_TRUE(saved("settings.json"));
}

// The About model must start its version line with "Version: " and separate its channel parts with
// " | ". Update returns false from run_menu_command because the main window handles it, so the
// dialog is opened directly and must get the current language.
TEST_F(MainCommandsTest, AboutAndUpdateStatusGetTheirModels) {
  state.ui_language = UiLanguage::English;
  commands.run_menu_command(MenuCommand::About);
  ASSERT_EQ(dialogs.abouts.size(), 1U);
  EXPECT_EQ(dialogs.abouts[0].version_line.rfind("Version: ", 0), 0U);
  EXPECT_NE(dialogs.abouts[0].channel_line.find(" | "), std::string::npos);
  langs.write_file("es.json", R"({"CommonOk": "Aceptar"})");
  state.ui_language = UiLanguage::Spanish;
  EXPECT_FALSE(commands.run_menu_command(MenuCommand::Update)); // the main window's own path
  commands.show_update_status_dialog();
  EXPECT_EQ(dialogs.update_dialogs, 1);
  EXPECT_EQ(dialogs.update_language, UiLanguage::Spanish);
}

// The About line ends with the stored language and, when it differs, the language actually in use.
// Only French texts exist here, so any other language falls back to English labels and names.
TEST_F(MainCommandsTest, AboutNamesTheStoredLanguageAndTheOneInUse) {
  langs.write_file("fr.json", R"({"AboutDialogLabelLanguage": "Langue",
                                  "LanguageFrench": "Fran\u00e7ais"})");
  struct Case {
    UiLanguage stored;
    const char *locale; // for "system"
    const char *tail;
  };
  const Case cases[] = {
      {UiLanguage::English, nullptr, "| Language: English"},
      {UiLanguage::French, nullptr,
       "| Langue: Fran\xC3\xA7"
       "ais"},
      {UiLanguage::Spanish, nullptr, "| Language: Spanish (in use: English)"},
      {UiLanguage::Russian, nullptr, "| Language: Russian (in use: English)"},
      {UiLanguage::System, nullptr, "| Language: System default (in use: English)"},
      {UiLanguage::System, "zh_CN.UTF-8", "| Language: System default (in use: English)"},
      {UiLanguage::System, "fr_FR.UTF-8",
       "| Langue: System default (in use: Fran\xC3\xA7"
       "ais)"},
  };
  for (const Case &c : cases) {
    test::ScopedEnv system_language("LANG",
                                    c.locale ? std::optional<std::string>(c.locale) : std::nullopt);
    state.ui_language = c.stored;
    commands.run_menu_command(MenuCommand::About);
    const std::string &line = dialogs.abouts.back().channel_line;
    // A suffix check: the line must be at least as long as the tail and end with it.
    EXPECT_TRUE(line.size() >= std::string(c.tail).size() &&
                line.compare(line.size() - std::string(c.tail).size(), std::string::npos, c.tail) ==
                    0)
        << line;
  }
}

// An existing file gets override and edit-size items ahead of the common ones, with 0 ids between
// groups. An unknown id gets only add-to-nest and remove.
TEST_F(MainCommandsTest, LooseFileMenuOffersFileItemsOnlyForAnExistingFile) {
  FileEntry file;
  file.id = "f1";
  project.file_entries.push_back(file);
  const auto ids = [](const std::vector<ContextMenuItem> &items) {
    std::vector<std::uint32_t> out;
    for (const ContextMenuItem &item : items) {
      out.push_back(item.id);
    }
    return out;
  };
  EXPECT_EQ(ids(commands.loose_file_menu_items("f1")),
            (std::vector<std::uint32_t>{command_id(MenuCommand::FileJobSettingsOverride),
                                        command_id(MenuCommand::FileEditSize), 0,
                                        command_id(MenuCommand::FileAddToNest), 0,
                                        command_id(MenuCommand::FileRemove)}));
  EXPECT_EQ(ids(commands.loose_file_menu_items("gone")),
            (std::vector<std::uint32_t>{command_id(MenuCommand::FileAddToNest), 0,
                                        command_id(MenuCommand::FileRemove)}));
  // Running the override item by its command id opens the job settings dialog for that file.
  commands.run_loose_file_command(command_id(MenuCommand::FileJobSettingsOverride), "f1");
  EXPECT_EQ(dialogs.job_requests.size(), 1U);
}

// With the custom folder off the probe passes. A whitespace-only path fails with a message
// pointing to the Output settings. A padded path is trimmed, and its missing folders are created.
// A path below a regular file fails with some error.
TEST_F(MainCommandsTest, OutputPolicyProbeChecksTheCustomFolder) {
  std::string error;
  EXPECT_TRUE(commands.probe_output_policy(error));
  state.rip_settings.custom_output_folder_enabled = true;
  state.rip_settings.custom_output_folder_path = "   ";
  EXPECT_FALSE(commands.probe_output_policy(error));
  EXPECT_EQ(error,
            "Custom output folder is enabled, but folder path is empty. Open Settings > Output...");

  test::TempFolder folder;
  const std::string fresh = folder.file("out/new");
  state.rip_settings.custom_output_folder_path = "  " + fresh + " ";
  EXPECT_TRUE(commands.probe_output_policy(error)) << error;
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_TRUE(error.empty());

  const std::string file = folder.write_file("plain.txt", "x");
  state.rip_settings.custom_output_folder_path = file + "/below";
  EXPECT_FALSE(commands.probe_output_policy(error));
  EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace pelmo
