/*
 * Checks AppDialogFamily, which opens each command's dialog as a page over the main window through
 * FakeDialogPort and turns the page's model JSON into the shell's records. The Family fixture
 * builds the family with an environment that reports French, an update view model that counts its
 * calls and hot-folder callbacks whose diagnostics count theirs. Each page is queued and marked
 * ready before the family method runs, with scripted answers and clicks that the page replays in
 * order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/dialogs/app/app_dialogs.h"
#include "support/fake_dialog_port.h"

// The family the desktop program installs: each command's dialog over the main window, its
// answer handed back in the shell's records.

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::ScriptedPageChannel;

const DialogOwner kMain(FakeDialogPort::kMainWindow);

// Counters are declared before family so they exist when its lambdas, which capture this, first
// run.
struct Family {
  FakeDialogPort port;
  int view_models = 0;
  int diagnostics = 0;
  AppDialogFamily family{port, AppDialogEnvironment{[] { return UiLanguage::French; },
                                                    [this] {
                                                      ++view_models;
                                                      UpdateDialogViewModel model;
                                                      model.detailsText = "details";
                                                      return model;
                                                    },
                                                    [this] {
                                                      HotFolderDialogCallbacks callbacks;
                                                      callbacks.diagnostics = [this] {
                                                        ++diagnostics;
                                                        return HotFolderDialogDiagnostics{};
                                                      };
                                                      return callbacks;
                                                    }}};

  // Must be called before the family method that opens the page, because pages are handed out in
  // queue order.
  ScriptedPageChannel &page() {
    ScriptedPageChannel &page = port.queue_page();
    page.ready();
    return page;
  }
  // The first address loaded into the page opened at this index.
  const std::string &opened(std::size_t index = 0) const {
    return port.opened_pages.at(index).page->loaded.at(0);
  }
};

TEST(AppDialogFamily, EachDialogOpensItsPageOverTheMainWindow) {
  Family f;
  ScriptedPageChannel &output = f.page();
  // The folder path is trimmed into custom_folder_path, and display_units keeps "cm" because the
  // model does not carry it.
  output.answer("getModelJson", true, R"({"useCustom":true,"folderPath":" /out "})");
  output.click({"ok_btn"});
  OutputDialogSettings settings;
  settings.display_units = "cm";
  EXPECT_EQ(f.family.output(settings), PageDialogResult::Accepted);
  EXPECT_EQ(settings.custom_folder_path, "/out");
  EXPECT_EQ(settings.display_units, "cm");

  ScriptedPageChannel &language = f.page();
  language.answer("getModelJson", true, R"({"selectedLanguage":"es","selectedUnits":"mm"})");
  language.click({"ok_btn"});
  LanguageDialogChoice choice;
  EXPECT_EQ(f.family.language(UiLanguage::System, "in", UiLanguage::English, choice),
            PageDialogResult::Accepted);
  EXPECT_EQ(choice.language, UiLanguage::Spanish);
  EXPECT_EQ(choice.units_token, "mm");
  // Cancelled: the choice is left alone.
  f.page().click({"cancel_btn"});
  LanguageDialogChoice untouched;
  untouched.units_token = "kept";
  EXPECT_EQ(f.family.language(UiLanguage::System, "in", UiLanguage::English, untouched),
            PageDialogResult::Cancelled);
  EXPECT_EQ(untouched.units_token, "kept");

  f.page().click({"close_btn"});
  EXPECT_EQ(f.family.about(
                {"About X", "X", "Version: 1", "Build ID: b", "Channel: c", "Vendor", "Close"}),
            PageDialogResult::Accepted);
  f.page().click({"close_btn"});
  EXPECT_EQ(f.family.whats_new({"What's New", "T", "Body", "Close"}), PageDialogResult::Accepted);

  // Five pages, counting the cancelled language page.
  ASSERT_EQ(f.port.opened_pages.size(), 5U);
  const char *pages[] = {"output_settings.html", "language_settings.html", "language_settings.html",
                         "about_dialog.html", "whats_new_dialog.html"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(f.opened(i), std::string("this://app/") + pages[i]);
    EXPECT_EQ(f.port.opened_pages[i].owner, kMain);
  }
  EXPECT_EQ(f.port.opened_pages[3].request.caption, "About X");
  // The what's new body reaches the page through the first setModelJson call.
  EXPECT_EQ(
      nlohmann::json::parse(f.port.opened_pages[4].page->calls_named("setModelJson").at(0))["body"],
      "Body");
}

TEST(AppDialogFamily, UpdateStatusRunsTheCommandsActions) {
  Family f;
  int checks = 0;
  UpdateDialogActions actions;
  // The comma expression counts the check and still returns true.
  actions.check_now = [&checks](std::string *) { return ++checks, true; };
  actions.language = [] { return UiLanguage::English; };
  ScriptedPageChannel &page = f.page();
  page.click({"check_now_btn"});
  page.click({"close_btn"});
  EXPECT_EQ(f.family.update_status(actions), PageDialogResult::Cancelled); // checked, not updated
  EXPECT_EQ(checks, 1);
  // Two view models: one when the page is shown and one after the check refreshes it.
  EXPECT_EQ(f.view_models, 2); // shown, then refreshed after the check
  // In the command's language, not the environment's (French).
  EXPECT_EQ(f.port.opened_pages[0].request.caption, "Update Status");
}

TEST(AppDialogFamily, HotFolderGetsTheProgramsCallbacks) {
  Family f;
  ScriptedPageChannel &page = f.page();
  page.answer("getModelJson", true, R"({"enabled":false,"folderPath":"/hot"})");
  // The advanced button opens a form over the page, and this queued form is closed with 963.
  f.port.queue_form().click(963);
  page.click({"advanced_btn"});
  page.click({"ok_btn"});
  HotFolderSettings in, out;
  EXPECT_EQ(f.family.hot_folder(in, out, UiLanguage::English), PageDialogResult::Accepted);
  EXPECT_EQ(out.folder_path, "/hot");
  ASSERT_EQ(f.port.forms.size(), 1U);
  EXPECT_EQ(f.port.forms[0].owner, f.port.opened_pages[0].window); // over the running page
  EXPECT_GE(f.diagnostics, 1);
  // Timer 1 must no longer be running once that form has closed.
  EXPECT_EQ(f.port.forms[0].form->timers.count(1), 0U); // stopped on close
}

} // namespace
} // namespace pelmo
