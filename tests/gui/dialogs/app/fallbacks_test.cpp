/*
 * Drives the form-based fallback dialogs for output, language, about, what's new, update and hot
 * folder through FakeDialogPort. Each test queues scripts that play the operator's clicks,
 * toggles, typing and selections on the forms in the order they open, then runs the fallback and
 * checks its result, the output settings and what the port recorded, such as message boxes, folder
 * choosers and form owners.
 */
#include <gtest/gtest.h>

#include "gui/dialogs/app/about_dialog.h"
#include "gui/dialogs/app/hotfolder_dialog.h"
#include "gui/dialogs/app/language_dialog.h"
#include "gui/dialogs/app/output_dialog.h"
#include "gui/dialogs/app/update_dialog.h"

#include "support/fake_dialog_port.h"

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::FakeForm;
using Chooser = FakeDialogPort::Chooser;

// The operator's steps on the next form.
void script(FakeDialogPort &port, std::function<void(FakeForm &)> steps) {
  // Queued scripts attach to forms in the order the forms are opened.
  port.queue_form().then(std::move(steps));
}

constexpr UiLanguage kEn = UiLanguage::English;
// The owner the tests expect the fallbacks to hand on to the forms they open.
const DialogOwner kOwner(5);

TEST(OutputFallback, BlankCustomFolderIsRefusedThenAccepted) {
  FakeDialogPort port;
  // The first chooser call is cancelled and the second returns /picked.
  port.chooser_answers = {std::nullopt, std::string("/picked")};
  script(port, [](FakeForm &form) {
    EXPECT_FALSE(form.enabled(1002));
    EXPECT_EQ(form.text(1005), "Using source folder for output.");
    form.toggle(1001);
    EXPECT_TRUE(form.enabled(1002));
    EXPECT_EQ(form.text(1005), "Custom output folder is enabled.");
    // A path of spaces counts as blank, so Save keeps the form open, shows the status text and
    // raises one message box.
    form.type(1002, "   ");
    form.click(1006);
    EXPECT_FALSE(form.ended());
    EXPECT_EQ(form.text(1005), "Select an output folder before saving.");
    form.click(1003); // picker cancelled: the field keeps its text
    EXPECT_EQ(form.text(1002), "   ");
    form.click(1003);
    EXPECT_EQ(form.text(1002), "/picked");
    form.click(1006);
  });
  OutputDialogSettings in, out;
  // The stale input path is not carried into the output once a folder is picked.
  in.custom_folder_path = "stale";
  EXPECT_TRUE(run_output_fallback(port, kOwner, in, out, kEn));
  EXPECT_TRUE(out.custom_folder_enabled);
  EXPECT_EQ(out.custom_folder_path, "/picked");
  ASSERT_EQ(port.boxes.size(), 1U);
  EXPECT_EQ(port.boxes[0].text, "Please select an output folder path.");
  EXPECT_EQ(port.boxes[0].caption, "Output Settings");
  ASSERT_EQ(port.choosers[0].kind, Chooser::Kind::Folder);
  EXPECT_EQ(port.choosers[0].title, "Select Output Folder");
  EXPECT_EQ(port.forms[0].owner, kOwner);
}

TEST(OutputFallback, EscapeLeavesTheOutputAsTheInput) {
  FakeDialogPort port;
  script(port, [](FakeForm &form) {
    form.type(1002, "/elsewhere");
    form.cancel();
  });
  OutputDialogSettings in, out;
  // Starting the output equal to the input shows that Escape returns false and writes nothing of
  // the typed path.
  out = in;
  EXPECT_FALSE(run_output_fallback(port, kOwner, in, out, kEn));
  EXPECT_EQ(out.custom_folder_path, "");
}

TEST(LanguageFallback, OpensOnTheSettingAndReturnsTheChoice) {
  FakeDialogPort port;
  script(port, [](FakeForm &form) {
    EXPECT_EQ(form.selection(1122), 0); // system
    EXPECT_EQ(form.controls.at(1122).items[0], "System default");
    EXPECT_EQ(form.selection(1126), 1); // mm
    // Index 2 of the language list gives Russian and index 3 of the units list gives "m".
    form.select(1122, 2);
    form.select(1126, 3);
    form.click(1123);
  });
  LanguageDialogValues out;
  EXPECT_TRUE(run_language_fallback(port, kOwner, {UiLanguage::System, "mm"}, kEn, out));
  EXPECT_EQ(out.language, UiLanguage::Russian);
  EXPECT_EQ(out.units, "m");
}

TEST(AboutAndWhatsNewFallbacks, CloseEndsThem) {
  FakeDialogPort port;
  port.screen_answer.work_area = {0, 0, 1920, 1080};
  script(port, [](FakeForm &form) {
    EXPECT_EQ(form.text(1142), "Version: 1");
    form.cancel();
  });
  // Second script, for the what's new form; Close (1133) ends it accepted.
  script(port, [](FakeForm &form) { form.click(1133); });
  run_about_fallback(port, kOwner, {"About", "T", "Version: 1", "", "", "", "Close"});
  EXPECT_TRUE(run_whats_new_fallback(port, kOwner, {"What's New", "", "", "Close"}));
  port.form_creation_fails = true; // the form could not be shown
  EXPECT_FALSE(run_whats_new_fallback(port, kOwner, {"What's New", "", "", "Close"}));
  // An empty body gets the minimum notes height.
  EXPECT_EQ(port.forms[1].layout.controls[0].height, 66);
}

TEST(UpdateFallback, CheckAndUpdateFailuresRefreshAndStay) {
  int models = 0;
  UpdateDialogContext context;
  // Each call counts up, so the details show pass 1, 2, 3 on each refresh, and the update button
  // is enabled only from the second model on.
  context.view_model = [&models] {
    UpdateDialogViewModel model;
    model.detailsText = "pass " + std::to_string(++models);
    model.showReleaseNotes = false;
    model.canUpdateNow = models > 1;
    return model;
  };
  // The check fails without error text, so it refreshes the form but shows no box.
  context.check_now = [](std::string *) { return false; };
  context.update_now = [](std::string *error) {
    *error = "Run update check first.";
    return false;
  };
  FakeDialogPort port;
  script(port, [](FakeForm &form) {
    EXPECT_FALSE(form.enabled(1109));
    EXPECT_FALSE(form.visible(1118));
    EXPECT_FALSE(form.visible(1119));
    // A failed update shows its error in a box, refreshes and keeps the form open until Escape,
    // which returns false.
    form.click(1108);
    EXPECT_EQ(form.text(1107), "pass 2");
    EXPECT_TRUE(form.enabled(1109));
    form.click(1109);
    EXPECT_FALSE(form.ended());
    EXPECT_EQ(form.text(1107), "pass 3");
    form.cancel();
  });
  EXPECT_FALSE(run_update_fallback(port, kOwner, context));
  ASSERT_EQ(port.boxes.size(), 1U); // the failed check had no text
  EXPECT_EQ(port.boxes[0].text, "Run update check first.");
  EXPECT_EQ(port.boxes[0].caption, "Update");
}

TEST(UpdateFallback, UpdateNowEndsAccepted) {
  UpdateDialogContext context;
  // No view model is given, so the form is never refreshed.
  context.update_now = [](std::string *) { return true; };
  FakeDialogPort port;
  script(port, [](FakeForm &form) { form.click(1109); });
  EXPECT_TRUE(run_update_fallback(port, kOwner, context));
  // Without a provider the controls keep their template state.
  EXPECT_TRUE(port.forms[0].layout.controls.size() > 10);
}

TEST(HotFolderFallback, ValidatesAndWritesTheOutputOnlyOnOk) {
  FakeDialogPort port;
  script(port, [](FakeForm &form) {
    EXPECT_EQ(form.text(958), "1");
    EXPECT_EQ(form.text(959), "0");
    EXPECT_FALSE(form.enabled(952));
    EXPECT_TRUE(form.enabled(988));
    form.toggle(951);
    EXPECT_TRUE(form.enabled(952));
    form.click(962);
    // The first OK with the folder enabled and an empty path stays open, shows this status and
    // raises the one box checked below.
    EXPECT_EQ(form.text(961), "Hot Folder is enabled, but folder path is empty.");
    form.type(952, " /hot ");
    // "12s" is read as 12; the path keeps its surrounding spaces.
    form.type(958, "12s");
    form.select(954, 1);
    form.click(962);
  });
  HotFolderSettings in, out;
  // An interval of 0 is shown as "1" and a settle time of -4 as "0", and those shown values are
  // what end up in the output.
  in.scan_interval_seconds = 0;
  in.settle_seconds = -4;
  in.max_files_per_scan = 9;
  EXPECT_TRUE(run_hotfolder_fallback(port, kOwner, in, out, nullptr, kEn));
  EXPECT_TRUE(out.enabled);
  EXPECT_EQ(out.folder_path, " /hot ");
  EXPECT_EQ(out.scan_interval_seconds, 12);
  EXPECT_EQ(out.settle_seconds, 0);
  EXPECT_EQ(out.incoming_file_mode, HotFolderIncomingFileMode::auto_rip);
  EXPECT_EQ(out.max_files_per_scan, 9);
  ASSERT_EQ(port.boxes.size(), 1U);
  EXPECT_EQ(port.boxes[0].caption, "Hot Folder Settings");
}

// Two forms open: the second is owned by the settings form, and the max files typed on it reaches
// the output.
TEST(HotFolderFallback, MaintenanceSitsOnTheFormAndReportsToItsStatusLine) {
  HotFolderDialogCallbacks callbacks;
  callbacks.scan_now = [](std::string *) { return true; };
  callbacks.diagnostics = [] {
    HotFolderDialogDiagnostics d;
    d.running = true;
    return d;
  };
  FakeDialogPort port;
  script(port, [](FakeForm &form) {
    form.toggle(951);
    form.type(952, "/typed");
    form.click(988);
    EXPECT_EQ(form.text(961), "Hot Folder scan requested.");
    form.click(962);
  });
  script(port, [](FakeForm &form) {
    form.click(964);
    form.type(975, "33");
    form.click(962);
  });
  HotFolderSettings in, out;
  EXPECT_TRUE(run_hotfolder_fallback(port, kOwner, in, out, &callbacks, kEn));
  ASSERT_EQ(port.forms.size(), 2U);
  EXPECT_EQ(port.forms[1].owner, DialogOwner(100)); // the settings form
  EXPECT_EQ(out.folder_path, "/typed");
  EXPECT_EQ(out.max_files_per_scan, 33);
}

// Cancel (963) after a browse leaves the caller's output, including its path, untouched.
TEST(HotFolderFallback, CancelAfterBrowseLeavesTheOutput) {
  FakeDialogPort port;
  port.chooser_answers = {std::string("/chosen")};
  script(port, [](FakeForm &form) {
    form.toggle(951);
    form.click(953);
    EXPECT_EQ(form.text(952), "/chosen");
    form.click(963);
  });
  HotFolderSettings in, out;
  out.folder_path = "kept";
  EXPECT_FALSE(run_hotfolder_fallback(port, kOwner, in, out, nullptr, kEn));
  EXPECT_EQ(out.folder_path, "kept");
  ASSERT_EQ(port.choosers[0].kind, Chooser::Kind::Folder);
  EXPECT_EQ(port.choosers[0].title, "Select Hot Folder");
}

} // namespace
} // namespace pelmo
