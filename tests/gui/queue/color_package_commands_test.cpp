/*
 * Tests the colour-package menu commands against a fake port, project and settings savers, all
 * built around one ShellState. The port supplies the chooser's path and records chooser titles,
 * filters, statuses and messages. The savers record which settings file each import wrote, and the
 * icc saver can be made to fail. Each test exports state to a file, changes that state, and then
 * imports the file to see what comes back.
 */
#include "gui/queue/color_package_commands.h"

#include <gtest/gtest.h>

#include "queue_fixture.h"
#include "support/settings_home.h"

namespace pelmo {
namespace {

struct ColorPackageTest : ::testing::Test {
  test::ScopedSettingsHome home;
  ShellState state;
  test::QueuePort port;
  test::FakeProject project;
  std::vector<std::string> saved;
  bool icc_save_fails = false;
  std::unique_ptr<ColorPackageCommands> commands;

  void SetUp() override {
    SettingsSavers savers;
    // The comma operator logs the saver's name and then yields its result.
    savers.job = [this](const JobSettings &) { return saved.push_back("job"), true; };
    // Returns false while `icc_save_fails` is set, standing in for a failed write.
    savers.icc = [this](const IccSettings &) { return saved.push_back("icc"), !icc_save_fails; };
    savers.rip = [this](const RipSettings &) { return saved.push_back("rip"), true; };
    commands = std::make_unique<ColorPackageCommands>(
        ColorPackageEnvironment{state, port, project, savers});
  }
  // Draining empties the event queue, so each call returns only the events raised since the last
  // call. A payload that is not a TextPayload makes the reference cast throw.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    state.events.drain(
        [&](UiEvent &event) { lines.push_back(dynamic_cast<TextPayload &>(*event.payload).text); });
    return lines;
  }
};

TEST_F(ColorPackageTest, ColorConfigRoundTripsThroughTheCommands) {
  const std::string path = home.folder().file("look.pelmocolor");
  state.job_settings.total_ink_budget_pct = 240.0F;
  state.rip_settings.channels[1].limit = 200.0F;
  port.chosen_path = path;
  ASSERT_TRUE(commands->run_command(MenuCommand::ExportColorConfig));
  EXPECT_EQ(port.last_status(), "Color config exported.");
  EXPECT_EQ(port.chooser_titles.back(), "Export Color Config");
  EXPECT_EQ(port.chooser_filters.back()[0].pattern, "*.pelmocolor");

  // Overwrites the exported values, so the import is proved to bring them back.
  state.job_settings.total_ink_budget_pct = 300.0F;
  state.rip_settings.channels[1].limit = 255.0F;
  // One failing save does not stop the import: all three savers still run, in the order job, icc,
  // rip, and the user is warned once.
  icc_save_fails = true;
  ASSERT_TRUE(commands->run_command(MenuCommand::ImportColorConfig));
  EXPECT_FLOAT_EQ(state.job_settings.total_ink_budget_pct, 240.0F);
  EXPECT_FLOAT_EQ(state.rip_settings.channels[1].limit, 200.0F);
  EXPECT_EQ(saved, (std::vector<std::string>{"job", "icc", "rip"}));
  ASSERT_EQ(port.messages.size(), 1U); // the failed save warns once
  EXPECT_EQ(port.messages[0].text,
            "Color config imported, but one of the settings files could not be saved.");
  EXPECT_EQ(port.last_status(), "Color config imported.");
  EXPECT_EQ(project.relayouts, 1);
  const auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[INFO] Color config imported: " + path);
}

TEST_F(ColorPackageTest, LinearizationFileThroughColorConfigImportChangesNothing) {
  const std::string path = home.folder().file("curves.pelmolin");
  state.rip_settings.channels[0].limit = 100.0F;
  port.chosen_path = path;
  ASSERT_TRUE(commands->run_command(MenuCommand::ExportLinearization));
  EXPECT_EQ(port.last_status(), "Linearization exported.");

  // A snapshot taken before the rejected import, for comparing afterwards.
  const RipSettings before = state.rip_settings;
  ASSERT_TRUE(commands->run_command(MenuCommand::ImportColorConfig));
  ASSERT_EQ(port.messages.size(), 1U);
  EXPECT_EQ(port.messages[0].caption, "Import Color Config");
  EXPECT_EQ(port.messages[0].kind, MessageKind::Error);
  EXPECT_EQ(port.last_status(), "Color config import failed.");
  EXPECT_FLOAT_EQ(state.rip_settings.channels[0].limit, before.channels[0].limit);
  // A rejected file saves nothing.
  EXPECT_TRUE(saved.empty());

  state.rip_settings.channels[0].limit = 255.0F;
  ASSERT_TRUE(commands->run_command(MenuCommand::ImportLinearization));
  EXPECT_FLOAT_EQ(state.rip_settings.channels[0].limit, 100.0F);
  EXPECT_EQ(saved, (std::vector<std::string>{"rip"}));
  EXPECT_EQ(port.last_status(), "Linearization imported.");
}

TEST_F(ColorPackageTest, CancelledChooserDoesNothing) {
  for (const MenuCommand command :
       {MenuCommand::ExportLinearization, MenuCommand::ImportLinearization,
        MenuCommand::ExportColorConfig, MenuCommand::ImportColorConfig}) {
    // No path is chosen here. Each command still reports that it handled the command, yet it sets
    // no status and raises no message.
    ASSERT_TRUE(commands->run_command(command));
  }
  EXPECT_TRUE(port.statuses.empty());
  EXPECT_TRUE(port.messages.empty());
  // A command outside this group is not handled and returns false.
  EXPECT_FALSE(commands->run_command(MenuCommand::FilenameCopies));
}

} // namespace
} // namespace pelmo
