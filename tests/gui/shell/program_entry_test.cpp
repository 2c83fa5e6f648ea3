#include "gui/shell/program_entry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

TEST(ProgramEntry, Switches) {
  struct Case {
    std::vector<std::string> args;
    bool version_mode;
    bool probe_page;
    bool probe_persistence;
    bool show_update_status;
    std::string path;
  };
  const Case cases[] = {
      {{}, false, false, false, false, ""},
      {{"--write-app-version-json"}, false, false, false, false, ""}, // last: no path
      {{"--print-app-version-json", "--write-app-version-json", "v.json"},
       true,
       false,
       false,
       false,
       "v.json"},
      {{"--write-app-version-json", "--show-update-status"},
       true,
       false,
       false,
       false,
       "--show-update-status"}, // the next argument is always the path
      {{"--probe-filename-copies-sciter-json", "--probe-filename-copies-full-persistence-json"},
       false,
       true,
       true,
       false,
       ""},
      {{"--Show-Update-Status", "--show-update-status=1", "x"}, false, false, false, false, ""},
      {{"--show-update-status"}, false, false, false, true, ""},
  };
  for (const Case &c : cases) {
    const GuiArguments a = parse_gui_arguments(c.args);
    EXPECT_EQ(is_version_mode(a), c.version_mode);
    EXPECT_EQ(a.probe_page, c.probe_page);
    EXPECT_EQ(a.probe_persistence, c.probe_persistence);
    EXPECT_EQ(a.show_update_status, c.show_update_status);
    EXPECT_EQ(a.version_path, c.path);
  }
}

TEST(ProgramEntry, VersionModePrintsAndWrites) {
  test::TempFolder folder;
  GuiArguments args;
  args.print_version = true;
  args.version_path = folder.file("version.json");
  std::vector<std::string> printed;
  EXPECT_EQ(run_version_mode(args, [&](const std::string &text) { printed.push_back(text); }), 0);
  ASSERT_EQ(printed.size(), 1u);
  const std::string written = test::read_whole_file(args.version_path);
  EXPECT_EQ(written, printed[0]); // the file has no trailing newline
  EXPECT_EQ(nlohmann::json::parse(written)["platform"], "linux");

  args.version_path = folder.path().string(); // a folder where the file must go
  EXPECT_EQ(run_version_mode(args, [](const std::string &) {}), 1);
}

class ScriptedProbes final : public FilenameCopiesProbes {
public:
  PageProbeReport page_probe() override { return {true, "ok", R"({"enabled":true})"}; }
  PageProbeReport dialog_probe(const FilenameCopiesSettings &settings, UiLanguage) override {
    seen_markers = settings.markers;
    return {true, "ok", model};
  }
  PageProbeReport reload_page_probe(const FilenameCopiesSettings &, UiLanguage) override {
    return {true, "ok", "{}"};
  }
  std::string model =
      R"({"enabled":true,"position":"number_before_marker","markers":["copies","batch"]})";
  std::vector<std::string> seen_markers;
};

TEST(ProgramEntry, PersistenceProbeRoundTripsThroughAPrivateFolder) {
  test::ScopedSettingsHome home;
  test::TempFolder tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScriptedProbes probes;
  std::string printed;
  const auto print = [&](const std::string &text) { printed = text; };
  EXPECT_EQ(run_persistence_probe(probes, UiLanguage::English, print), 0);
  const nlohmann::json report = nlohmann::json::parse(printed);
  EXPECT_EQ(report["details"], "ok");
  EXPECT_EQ(probes.seen_markers, std::vector<std::string>{"copies"});
  EXPECT_EQ(report["reloaded"]["markers"], nlohmann::json::array({"copies", "batch"}));
  const std::filesystem::path saved = report["saved_file"].get<std::string>();
  EXPECT_EQ(saved.parent_path().parent_path(), tmp.path());
  EXPECT_FALSE(std::filesystem::exists(saved.parent_path())); // removed when done

  probes.model = R"({"enabled":true,"position":"number_before_marker","markers":"copies"})";
  EXPECT_EQ(run_persistence_probe(probes, UiLanguage::English, print), 1);
  EXPECT_NE(nlohmann::json::parse(printed)["details"].get<std::string>().find("array"),
            std::string::npos);
  probes.model = R"({"enabled":false,"position":"number_before_marker","markers":["copies"]})";
  EXPECT_EQ(run_persistence_probe(probes, UiLanguage::English, print), 1);
  EXPECT_EQ(nlohmann::json::parse(printed)["details"],
            "reloaded settings did not match dialog model");

  EXPECT_EQ(report_failed_probe("no display: cannot open", print), 1);
  EXPECT_EQ(nlohmann::json::parse(printed),
            nlohmann::json({{"ok", false}, {"details", "no display: cannot open"}}));
  EXPECT_EQ(run_page_probe(probes, print), 0);
  EXPECT_EQ(nlohmann::json::parse(printed)["model"]["enabled"], true);
}

TEST(ProgramEntry, PersistenceProbeWithoutATemporaryFolderFailsTheFirstSave) {
  test::ScopedSettingsHome home;
  test::TempFolder tmp;
  const std::filesystem::path file = tmp.write_file("plain", "x");
  test::ScopedEnv tmpdir("TMPDIR", (file / "below").string());
  ScriptedProbes probes;
  std::string printed;
  EXPECT_EQ(run_persistence_probe(probes, UiLanguage::English,
                                  [&](const std::string &text) { printed = text; }),
            1);
  EXPECT_EQ(nlohmann::json::parse(printed),
            nlohmann::json({{"ok", false}, {"details", "initial save_to_file failed"}}));
}

TEST(ProgramEntry, StartUpNormalisesTheLanguageSetting) {
  test::ScopedSettingsHome home;
  ShellState state;
  load_shell_settings(state);
  EXPECT_EQ(state.rip_settings.ui_language, ui_language_code(state.ui_language));
  EXPECT_EQ(state.rip_settings.sheet_width_in, state.job_settings.sheet_width_in);
}

TEST(ProgramEntry, CommandSocketPath) {
  test::ScopedSettingsHome home;
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(command_socket_path(), "/run/user/4242/PELMO_RIP_Main.sock");
  }
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(command_socket_path(), home.settings_dir() + "/PELMO_RIP_Main.sock");
}

} // namespace
} // namespace pelmo
