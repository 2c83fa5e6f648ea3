/*
 * Drives each application dialog runner against FakeDialogPort, whose ScriptedPageChannel replays
 * a script of ready, function answers, clicks and close requests queued before the runner starts.
 * Each test queues the page first, then calls run_*_dialog, and afterwards checks what the port
 * recorded: opened pages, message boxes, folder choosers, fallback forms, and the calls the runner
 * made on the page such as setModelJson or setStatus. The fallback test crosses every dialog with
 * three failure stages. The other tests cover trimming, checks that keep a page open, unknown
 * tokens, and the update and hot folder actions.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/dialogs/app/about_dialog.h"
#include "gui/dialogs/app/hotfolder_dialog.h"
#include "gui/dialogs/app/language_dialog.h"
#include "gui/dialogs/app/output_dialog.h"
#include "gui/dialogs/app/update_dialog.h"
#include "support/fake_dialog_port.h"
#include "foundation/logger.h"
#include "support/log_capture.h"

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::ScriptedPageChannel;

constexpr UiLanguage kEn = UiLanguage::English;
// Wraps the fake's main window so tests can compare it with the owner each page or form was opened
// over.
const DialogOwner kMain(FakeDialogPort::kMainWindow);

// Parses the model the runner sent with the index-th setModelJson call; at() throws if fewer
// pushes were made, so the test fails instead of reading past the end.
nlohmann::json pushed(const ScriptedPageChannel &page, std::size_t index = 0) {
  return nlohmann::json::parse(page.calls_named("setModelJson").at(index));
}

TEST(OutputPage, AcceptsTheTrimmedFolder) {
  FakeDialogPort port;
  port.screen_answer = {Rect{0, 0, 1920, 1080}, 96};
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  // The page reports the folder with spaces around it; the expectation below shows the runner
  // accepts it as "/out".
  page.answer("getModelJson", true, R"({"useCustom":true,"folderPath":"  /out  "})");
  page.click({"", "ok_btn"});
  page.close_request(); // a second close counts for nothing
  OutputDialogSettings in, out;
  in.custom_folder_path = "/old";
  EXPECT_TRUE(run_output_dialog(port, kMain, in, out, kEn));
  EXPECT_TRUE(out.custom_folder_enabled);
  EXPECT_EQ(out.custom_folder_path, "/out");
  EXPECT_EQ(page.loaded, std::vector<std::string>{"this://app/output_settings.html"});
  // The page is first given the input settings, so the first push carries "/old", not the value
  // read back on OK.
  EXPECT_EQ(pushed(page)["folderPath"], "/old");
  EXPECT_EQ(port.opened_pages[0].request.caption, "Output Settings");
  EXPECT_EQ(port.opened_pages[0].owner, kMain);
  // The page was shown, so no fallback form opened.
  EXPECT_TRUE(port.forms.empty());
}

TEST(OutputPage, BlankFolderBrowseAndReadErrorsKeepItOpen) {
  FakeDialogPort port;
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  int reads = 0;
  // Successive reads answer a blank folder, an empty string, then an error string; each OK click
  // fails in its own way and the page stays open until the close request.
  page.answers["getModelJson"] = [&reads](const ScriptedPageChannel::Call &) {
    ++reads;
    if (reads == 1) {
      return std::pair<bool, std::string>{true, R"({"useCustom":true,"folderPath":"   "})"};
    }
    if (reads == 2) {
      return std::pair<bool, std::string>{true, ""};
    }
    return std::pair<bool, std::string>{true, "error:missing element folder_path"};
  };
  // The first browse is cancelled and leaves the field alone; the second picks "/picked", which
  // gives the one setFieldValue call checked below.
  port.chooser_answers = {std::nullopt, std::string("/picked")};
  page.click({"ok_btn"});
  page.click({"ok_btn"});
  page.click({"ok_btn"});
  page.click({"browse_btn"});
  page.click({"browse_btn"});
  page.close_request();
  OutputDialogSettings in, out;
  EXPECT_FALSE(run_output_dialog(port, kMain, in, out, kEn));
  EXPECT_EQ(out.custom_folder_path, "");
  // A blank folder gives a status line and a message box; an empty answer gets the runner's own
  // error text; an "error:" answer is passed on to setStatus unchanged.
  EXPECT_EQ(page.calls_named("setStatus"),
            (std::vector<std::string>{"Select an output folder before saving.",
                                      "error:getModelJson() returned empty",
                                      "error:missing element folder_path"}));
  ASSERT_EQ(port.boxes.size(), 1U);
  EXPECT_EQ(port.boxes[0].text, "Please select an output folder path.");
  // The message box is owned by the page window, not by the main window.
  EXPECT_EQ(port.boxes[0].owner, port.opened_pages[0].window);
  ASSERT_EQ(port.choosers.size(), 2U);
  EXPECT_EQ(port.choosers[0].title, "Select Output Folder");
  const auto sets = page.calls_named("setFieldValue");
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_EQ(sets[0], "folder_path");
}

// Each dialog falls back at each stage the runner records, writes its line once, and opens its
// fallback form over the same owner.
TEST(AppPages, EachDialogFallsBackAtEachStage) {
  // arrange makes a fresh port fail at one point; line is the log text expected after the dialog's
  // tag.
  struct Stage {
    const char *name;
    std::function<void(FakeDialogPort &)> arrange;
    const char *line;
  };
  const Stage stages[] = {
      {"missing window", [](FakeDialogPort &p) { p.page_creation_error = "no display"; },
       "Sciter fallback stage=CreateSciterWindowFailed"},
      {"failed load", [](FakeDialogPort &p) { p.queue_page().load_result = false; },
       "Sciter fallback stage=SciterLoadHtmlFailed"},
      {"refused push",
       [](FakeDialogPort &p) {
         ScriptedPageChannel &page = p.queue_page();
         page.ready();
         // The call itself succeeds, but its answer starts with "error:", which the runner counts
         // as a refused push.
         page.answer("setModelJson", true, "error:missing element title");
       },
       "Sciter fallback stage=PushModelFailed details=setModelJson returned error status: "
       "error:missing element title"},
  };
  struct Dialog {
    const char *tag;
    const char *caption;
    std::function<void(FakeDialogPort &)> run;
  };
  const Dialog dialogs[] = {
      {"[OutputDialog]", "Output Settings",
       [](FakeDialogPort &p) {
         OutputDialogSettings in, out;
         run_output_dialog(p, kMain, in, out, kEn);
       }},
      {"[LanguageDialog]", "Language / Units",
       [](FakeDialogPort &p) {
         LanguageDialogValues out;
         run_language_dialog(p, kMain, UiLanguage::System, "mm", kEn, out);
       }},
      {"[AboutDialog]", "About",
       [](FakeDialogPort &p) {
         run_about_dialog(p, kMain, {"About", "T", "", "", "", "", "Close"});
       }},
      {"[WhatsNewDialog]", "What's New",
       [](FakeDialogPort &p) { run_whats_new_dialog(p, kMain, {"What's New", "", "b", "Close"}); }},
      {"[UpdateDialog]", "Update Status",
       [](FakeDialogPort &p) { run_update_dialog(p, kMain, UpdateDialogContext{}); }},
      {"[HotFolderDialog]", "Hot Folder Settings",
       [](FakeDialogPort &p) {
         HotFolderSettings in, out;
         run_hotfolder_dialog(p, kMain, in, out, nullptr, kEn);
       }},
  };
  // Six dialogs times three stages gives eighteen runs, each with its own port, so no recorded
  // state carries over.
  for (const Dialog &dialog : dialogs) {
    for (const Stage &stage : stages) {
      SCOPED_TRACE(std::string(dialog.tag) + " " + stage.name);
      FakeDialogPort port;
      stage.arrange(port);
      // The capture starts before the level drops to Debug, so the fallback line is caught at any
      // level; the level is set back to Info afterwards.
      test::LogCapture log;
      Logger::instance().set_min_level(LogLevel::Debug);
      dialog.run(port);
      Logger::instance().set_min_level(LogLevel::Info);
      // Exactly one matching line: a stage must not be logged twice.
      EXPECT_EQ(log.count_containing(std::string(dialog.tag) + " " + stage.line), 1U);
      ASSERT_EQ(port.forms.size(), 1U);
      EXPECT_EQ(port.forms[0].layout.caption, dialog.caption);
      EXPECT_EQ(port.forms[0].owner, kMain);
    }
  }
}

// With shutdown set, a failed page creation ends the dialog with false and opens no fallback form.
TEST(AppPages, NoFallbackOnceTheProgramCloses) {
  FakeDialogPort port;
  port.page_creation_error = "gone";
  port.shutdown = true;
  OutputDialogSettings in, out;
  EXPECT_FALSE(run_output_dialog(port, kMain, in, out, kEn));
  EXPECT_TRUE(port.forms.empty());
}

TEST(AppPages, EmptyPushAnswerCountsAsShown) {
  FakeDialogPort port;
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  // An empty answer, unlike an "error:" answer, counts as a push that worked: there is no fallback
  // and the close returns true.
  page.answer("setModelJson", true, "");
  page.click({"close_btn"});
  EXPECT_TRUE(run_whats_new_dialog(port, kMain, {"What's New", "", "notes", "Close"}));
  EXPECT_EQ(pushed(page)["title"], "What's New");
  EXPECT_TRUE(port.forms.empty());
}

TEST(LanguagePage, UnknownTokensAndReadErrors) {
  FakeDialogPort port;
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  int reads = 0;
  // The first read is an error string, shown with showError while the page stays open; the second
  // holds the unknown tokens "xx" and "yard", which come out as System and "in".
  page.answers["getModelJson"] = [&reads](const ScriptedPageChannel::Call &) {
    return ++reads == 1
               ? std::pair<bool, std::string>{true, "error:missing element units_select"}
               : std::pair<bool, std::string>{true, R"({"selectedLanguage":"xx","selectedUnits":"yard"})"};
  };
  page.click({"ok_btn"});
  page.click({"ok_btn"});
  LanguageDialogValues out;
  EXPECT_TRUE(run_language_dialog(port, kMain, UiLanguage::French, "cm", kEn, out));
  EXPECT_EQ(out.language, UiLanguage::System);
  EXPECT_EQ(out.units, "in");
  EXPECT_EQ(page.calls_named("showError"),
            std::vector<std::string>{"error:missing element units_select"});
  // The input language French is pushed as "fr".
  EXPECT_EQ(pushed(page)["selectedLanguage"], "fr");
}

TEST(AboutPage, EveryCloseShowsItOnce) {
  // Both close buttons end the dialog with no fallback form.
  for (const char *id : {"close_btn", "window_close_btn"}) {
    FakeDialogPort port;
    ScriptedPageChannel &page = port.queue_page();
    page.ready();
    page.click({id});
    run_about_dialog(port, kMain, {"About", "T", "V", "B", "C", "", "Close"});
    EXPECT_EQ(pushed(page)["vendorLine"], "");
    EXPECT_TRUE(port.forms.empty());
  }
}

TEST(UpdatePage, CheckRefreshesAndUpdateFailuresStayOpen) {
  int models = 0, checks = 0;
  UpdateDialogContext context;
  // Each view-model build counts itself, so the n-th push carries "pass n".
  context.view_model = [&models] {
    UpdateDialogViewModel model;
    model.detailsText = "pass " + std::to_string(++models);
    return model;
  };
  // Both checks fail. The first gives an empty error and no box; the second gives a message that
  // becomes the first box.
  context.check_now = [&checks](std::string *error) {
    *error = ++checks == 1 ? "" : "Update check is not available in this build.";
    return false;
  };
  context.update_now = [](std::string *error) {
    *error = "Run update check first.";
    return false;
  };
  FakeDialogPort port;
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  int pushes = 0;
  // There are four pushes in all: the opening one and one after each of the three clicks. The
  // third is refused, and the dialog still runs on.
  page.answers["setModelJson"] = [&pushes](const ScriptedPageChannel::Call &) {
    // The refresh after the second check is refused: nothing changes.
    return std::pair<bool, std::string>{true, ++pushes == 3 ? "error:boom" : "ok"};
  };
  page.click({"check_now_btn"});
  page.click({"check_now_btn"});
  page.click({"update_now_btn"});
  page.close_request();
  // Closing without a successful update returns false.
  EXPECT_FALSE(run_update_dialog(port, kMain, context));
  EXPECT_TRUE(port.forms.empty());
  EXPECT_EQ(pushed(page, 1)["detailsText"], "pass 2");
  EXPECT_EQ(page.calls_named("setModelJson").size(), 4U);
  ASSERT_EQ(port.boxes.size(), 2U);
  EXPECT_EQ(port.boxes[0].text, "Update check is not available in this build.");
  EXPECT_EQ(port.boxes[1].text, "Run update check first.");
  EXPECT_EQ(port.boxes[1].caption, "Update");
}

TEST(UpdatePage, UpdateNowEndsAccepted) {
  UpdateDialogContext context;
  context.update_now = [](std::string *) { return true; };
  FakeDialogPort port;
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"update_now_btn"});
  // A successful update_now ends the dialog accepted with no close request.
  EXPECT_TRUE(run_update_dialog(port, kMain, context));
}

TEST(HotFolderPage, MaintenanceOnThePageAndValidationOnOk) {
  HotFolderDialogCallbacks callbacks;
  callbacks.scan_now = [](std::string *) { return true; };
  FakeDialogPort port;
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  int reads = 0;
  // The counts only fit if the Maintenance click reads the page once. Then read 2 has an empty
  // folder for the first OK, and read 3 turns the feature off for the second.
  page.answers["getModelJson"] = [&reads](const ScriptedPageChannel::Call &) {
    ++reads;
    const bool enabled = reads != 3;
    // The out-of-range texts "-5" and "99999999999" come back as 1 and 3 in the result.
    nlohmann::json form = {{"enabled", true}, {"folderPath", reads == 2 ? "" : "/hot"},
                           {"incomingMode", "auto_rip"}, {"archiveMode", "import_to_list"},
                           {"successHandling", "delete_source"}, {"archiveAutoRip", true},
                           {"scanInterval", "-5"}, {"settleSeconds", "99999999999"}};
    form["enabled"] = enabled;
    return std::pair<bool, std::string>{true, form.dump()};
  };
  // The form script is for the maintenance form that advanced_btn opens; the "77" typed there is
  // expected back as max_files_per_scan.
  port.queue_form().click(964).type(975, "77").click(962);
  page.click({"advanced_btn"});
  page.click({"ok_btn"}); // enabled without a folder
  page.click({"ok_btn"});
  HotFolderSettings in, out;
  EXPECT_TRUE(run_hotfolder_dialog(port, kMain, in, out, &callbacks, kEn));
  ASSERT_EQ(port.forms.size(), 1U);
  // The maintenance form is owned by the page window.
  EXPECT_EQ(port.forms[0].owner, port.opened_pages[0].window);
  EXPECT_EQ(port.forms[0].layout.caption, "Hot Folder Maintenance / Diagnostics");
  EXPECT_EQ(out.max_files_per_scan, 77);
  EXPECT_FALSE(out.enabled);
  EXPECT_EQ(out.scan_interval_seconds, 1);
  EXPECT_EQ(out.settle_seconds, 3);
  EXPECT_EQ(out.incoming_file_mode, HotFolderIncomingFileMode::auto_rip);
  EXPECT_EQ(page.calls_named("setStatus"),
            std::vector<std::string>{"Hot Folder is enabled, but folder path is empty."});
  // Opened from the page, the maintenance texts show only in failure boxes.
  ASSERT_EQ(port.boxes.size(), 1U);
  EXPECT_EQ(port.boxes[0].caption, "Hot Folder Settings");
}

} // namespace
} // namespace pelmo
