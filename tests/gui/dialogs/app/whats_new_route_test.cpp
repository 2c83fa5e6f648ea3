/*
 * Wires real MainCommands and UpdateCommands around fakes, with the application dialog family
 * installed on a FakeDialogPort, so both routes to What's New run through the real command code.
 * The release-notes seam in MainCommands calls into updates_commands, and the open_whats_new hook
 * in UpdateCommands calls back into commands. Both objects are therefore built in SetUp before
 * either route is used. The notes are read from release_notes.json beside the executable path that
 * the environment reports.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "gui/dialogs/app/app_dialogs.h"
#include "gui/shell/program_dialogs.h"
#include "queue_fixture.h"
#include "support/fake_dialog_port.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

// What's New as the program reaches it: the menu command and the first start after an update
// both read the running build's notes and show them in the application dialog; the key is
// stored once they were shown.

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::ScriptedPageChannel;

struct WhatsNewRoute : ::testing::Test {
  test::TempFolder folder;
  ShellState state;
  ProjectState project;
  test::QueuePort port;
  test::FakeProject queue_project;
  test::RecordingHotFolder hot_folder;
  test::FakeRunner runner;
  ManagerUpdateService updates{[](const UpdateCheckRequest &) { return UpdateCheckResult{}; },
                               folder.file("latch.json")};
  std::mutex update_lock;
  // queue and send take references to members declared above them, which are therefore built
  // first.
  RipQueue queue{RipQueueEnvironment{state, port, queue_project, hot_folder, runner}};
  SendToRip send{SendToRipEnvironment{state, port, queue_project, queue, [](CheckMode) {}}};
  AppBuildInfo build = app_build_info();
  FakeDialogPort dialogs;
  ProgramDialogs program;
  std::unique_ptr<UpdateCommands> updates_commands;
  std::unique_ptr<MainCommands> commands;
  int saves = 0;

  void SetUp() override {
    std::filesystem::create_directories(folder.file("bin"));
    program.install(std::make_unique<AppDialogFamily>(dialogs, AppDialogEnvironment{}));
    CommandSeams seams;
    // The comma expression counts each save and reports success.
    seams.save_rip_settings = [this](const RipSettings &) { return ++saves, true; };
    seams.load_release_notes = [this](UiLanguage language, ReleaseNotesText &notes,
                                      std::string &error) {
      return current_release_notes_text(*updates_commands, language, notes, error);
    };
    commands = std::make_unique<MainCommands>(state, project, port, program, std::move(seams));
    UpdateCommandsEnvironment env{state, port, updates.manager(), update_lock, send};
    // Placing the executable under bin makes write_notes's bin/release_notes.json the file that is
    // read.
    env.executable_path = [this] { return folder.file("bin/pelmo_rip_gui"); };
    env.build_info = [this] { return build; };
    env.open_whats_new = [this](const ReleaseNotes &) { commands->open_whats_new_dialog(); };
    updates_commands = std::make_unique<UpdateCommands>(std::move(env));
  }
  // The notes count for this build only when version and build_id equal the running build's;
  // titles and bodies are given in English and French.
  void write_notes(const std::string &version, const std::string &build_id) {
    folder.write_file(
        "bin/release_notes.json",
        R"({"schema_version":1,"version":")" + version + R"(","build_id":")" + build_id +
            R"(","title":{"en":"New","fr":"Nouveau"},"body":{"en":"Things","fr":"Choses"}})");
  }
  // Clears the cached language files so the language folder set by one test does not reach the
  // next.
  void TearDown() override { reset_ui_language_files_for_testing(); }
  // The page must be queued before the dialog opens; it closes right after it becomes ready.
  ScriptedPageChannel &page_closed_by_operator() {
    ScriptedPageChannel &page = dialogs.queue_page();
    page.ready();
    page.click({"close_btn"});
    return page;
  }
};

TEST_F(WhatsNewRoute, AfterAnUpdateTheNotesShowOnceInTheLanguage) {
  write_notes(build.version, build.build_id);
  // French is in use only with its texts installed.
  folder.write_file("lang/fr.json", R"({"CommonClose": "Fermer"})");
  test::ScopedEnv lang_dir("PELMO_UI_LANG_DIR", folder.file("lang"));
  // The cache is reset after the variable is set, so the French file is read from the new folder.
  reset_ui_language_files_for_testing();
  state.ui_language = UiLanguage::French;
  ScriptedPageChannel &page = page_closed_by_operator();
  updates_commands->show_whats_new_after_update();
  ASSERT_EQ(dialogs.opened_pages.size(), 1U);
  const nlohmann::json model = nlohmann::json::parse(page.calls_named("setModelJson").at(0));
  EXPECT_EQ(model["title"], "Nouveau");
  EXPECT_EQ(model["body"], "Choses");
  // The stored key is version and build id joined by "|", and it is saved once.
  EXPECT_EQ(state.rip_settings.last_seen_release_notes_key, build.version + "|" + build.build_id);
  EXPECT_EQ(saves, 1);
  // The menu shows them again whenever asked.
  page_closed_by_operator();
  EXPECT_TRUE(commands->run_menu_command(MenuCommand::WhatsNew));
  EXPECT_EQ(dialogs.opened_pages.size(), 2U);
}

TEST_F(WhatsNewRoute, TheMenuSaysWhenThereAreNoNotesOrTheyAreForAnotherBuild) {
  ReleaseNotesText notes;
  std::string error;
  // With no notes file, the read still succeeds but reports nothing present, so the menu shows a
  // message instead of a page.
  EXPECT_TRUE(current_release_notes_text(*updates_commands, UiLanguage::English, notes, error));
  EXPECT_FALSE(notes.present);
  EXPECT_TRUE(commands->run_menu_command(MenuCommand::WhatsNew));
  EXPECT_TRUE(dialogs.opened_pages.empty());
  ASSERT_EQ(port.messages.size(), 1U);

  write_notes("0.0.1", "other");
  // Running SetUp again rebuilds both command objects, so the new notes file is read; the version
  // mismatch then gives a second message and no save.
  SetUp(); // a fresh start reads the file again
  EXPECT_TRUE(commands->run_menu_command(MenuCommand::WhatsNew));
  EXPECT_TRUE(dialogs.opened_pages.empty());
  ASSERT_EQ(port.messages.size(), 2U);
  EXPECT_EQ(port.messages[1].text.rfind("Release notes do not match current app build: ", 0), 0U)
      << port.messages[1].text;
  EXPECT_EQ(saves, 0);
}

} // namespace
} // namespace pelmo
