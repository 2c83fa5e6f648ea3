// The dialog pages in the real page engine: each takes its model, answers its functions and
// refuses a page that lacks an element. Needs a display (Xvfb) and skips without one.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "gui/dialogs/app/about_dialog.h"
#include "gui/dialogs/app/hotfolder_dialog.h"
#include "gui/dialogs/app/language_dialog.h"
#include "gui/dialogs/app/output_dialog.h"
#include "gui/dialogs/app/update_dialog.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/web_page_channel.h"
#include "platform/gtk/toolkit.h"
#include "support/window_display.h"

namespace pelmo {
namespace {

using test::display_ready;

constexpr UiLanguage kEn = UiLanguage::English;

// Loads each page from the embedded asset archive into a real WebPageChannel. The test is skipped
// before anything is built when no display is ready.
class AppPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!display_ready()) {
      GTEST_SKIP() << "no display";
    }
    install_app_scheme(host_);
    channel_ = std::make_unique<WebPageChannel>(nullptr, "page test", Rect{50, 50, 730, 650});
    ASSERT_TRUE(channel_->valid());
  }
  // Waits through up to 20 events, each up to 15 seconds, for Ready; a Failed event stops the test
  // with its detail.
  void open(const std::string &page) {
    ASSERT_TRUE(channel_->load_uri("this://app/" + page, nullptr));
    for (int i = 0; i < 20; ++i) {
      std::optional<PageEvent> event = channel_->next_event(std::chrono::seconds(15));
      ASSERT_TRUE(event) << page << " never became ready";
      ASSERT_NE(event->kind, PageEvent::Kind::Failed) << event->detail;
      if (event->kind == PageEvent::Kind::Ready) {
        return;
      }
    }
    FAIL() << page << " never became ready";
  }
  // Returns whatever answer came back, even when the call failed, after recording the failure.
  std::string call(const std::string &name, const std::vector<std::string> &arguments = {}) {
    std::string answer;
    EXPECT_TRUE(channel_->call_function(name, arguments, answer)) << name;
    return answer;
  }
  std::string eval(const std::string &script) {
    std::string answer;
    EXPECT_TRUE(channel_->evaluate_script(script, &answer)) << script;
    return answer;
  }
  std::string text_of(const std::string &id) {
    return eval("document.getElementById('" + id + "').textContent");
  }
  nlohmann::json form() { return nlohmann::json::parse(call("getModelJson")); }
  // Takes `id` out of the page and pushes `model`: the page names the element it lacks.
  std::string push_without(const std::string &id, const nlohmann::json &model) {
    // The script ends in 1 so it yields a plain value. The push that follows lets the page report
    // the removed element.
    eval("var e = document.getElementById('" + id + "'); e.parentNode.removeChild(e); 1");
    return call("setModelJson", {model.dump()});
  }

  // host_ is declared before channel_, so the archive is in place when the channel is built.
  PageHost host_{std::string_view(reinterpret_cast<const char *>(ui_asset_archive_data()),
                                  ui_asset_archive_size())};
  std::unique_ptr<WebPageChannel> channel_;
};

TEST_F(AppPageTest, OutputPage) {
  open("output_settings.html");
  EXPECT_EQ(call("bridgeProbe"), "mode=css;probe=css=ok;window_caption=ok");
  // A page given no model reports empty defaults.
  EXPECT_EQ(form(), (nlohmann::json{{"useCustom", false}, {"folderPath", ""}}));
  OutputDialogSettings settings;
  settings.custom_folder_enabled = true;
  // The markup comes back unchanged, so the page stores the path as text.
  settings.custom_folder_path = "/srv/out <b>x</b>";
  EXPECT_EQ(call("setModelJson", {output_page_model(settings, kEn).dump()}), "ok");
  EXPECT_EQ(form(), (nlohmann::json{{"useCustom", true}, {"folderPath", "/srv/out <b>x</b>"}}));
  EXPECT_EQ(text_of("status_text"), "Custom output folder is enabled.");
  EXPECT_EQ(call("setFieldValue", {"folder_path", "/picked"}), "ok");
  EXPECT_EQ(call("setFieldValue", {"use_custom", "x"}), "ok");
  EXPECT_EQ(form()["folderPath"], "/picked");
  EXPECT_EQ(call("setStatus", {"error:bad"}), "ok");
  EXPECT_EQ(text_of("status_text"), "error:bad");
  // Unchecking disables the folder and says so.
  eval("var c = document.getElementById('use_custom'); c.click(); 1");
  EXPECT_EQ(eval("String(document.getElementById('folder_path').disabled)"), "true");
  EXPECT_EQ(text_of("status_text"), "Using source folder for output.");
  // Text that is not JSON gets an answer starting with "error:".
  EXPECT_EQ(call("setModelJson", {"{bad json"}).rfind("error:", 0), 0U);
  EXPECT_EQ(push_without("title", output_page_model(settings, kEn)), "error:missing element title");
}

TEST_F(AppPageTest, LanguagePage) {
  open("language_settings.html");
  EXPECT_EQ(call("setModelJson", {language_page_model({UiLanguage::Russian, "cm"}, kEn).dump()}),
            "ok");
  EXPECT_EQ(form(), (nlohmann::json{{"selectedLanguage", "ru"}, {"selectedUnits", "cm"}}));
  EXPECT_EQ(eval("String(document.getElementById('language_select').options.length)"), "6");
  nlohmann::json unknown = language_page_model({UiLanguage::English, "in"}, kEn);
  // An unknown unit is replaced by "in" when read back.
  unknown["selectedUnits"] = "yard";
  EXPECT_EQ(call("setModelJson", {unknown.dump()}), "ok");
  EXPECT_EQ(form()["selectedUnits"], "in");
  EXPECT_EQ(call("showError", {"error:x"}), "ok");
  EXPECT_EQ(text_of("error_text"), "error:x");
  EXPECT_EQ(push_without("units_select", unknown), "error:missing element units_select");
  // Once the element is gone, reading the form fails with the same message as pushing.
  EXPECT_EQ(call("getModelJson"), "error:missing element units_select");
}

TEST_F(AppPageTest, AboutAndWhatsNewPages) {
  open("about_dialog.html");
  const AboutDialogContent about{"About PELMO RIP",
                                 "PELMO RIP",
                                 "Version: 1.2",
                                 "Build ID: b7",
                                 "Channel: dev | Language: English",
                                 "",
                                 "Close"};
  EXPECT_EQ(call("setModelJson", {about_page_model(about).dump()}), "ok");
  EXPECT_EQ(text_of("build_id_line"), "Build ID: b7");
  EXPECT_EQ(text_of("close_btn"), "Close");
  EXPECT_EQ(form()["versionLine"], "Version: 1.2");

  open("whats_new_dialog.html");
  EXPECT_EQ(call("setModelJson",
                 {whats_new_page_model({"What's New", "", "line 1\nline 2 <i>", "Close"}).dump()}),
            "ok");
  EXPECT_EQ(text_of("title_text"), "What's New");
  // The newline and the <i> tag are shown as literal text.
  EXPECT_EQ(text_of("body_text"), "line 1\nline 2 <i>");
  EXPECT_EQ(push_without("body_text", whats_new_page_model({"c", "t", "b", "x"})),
            "error:missing element body_text");
}

TEST_F(AppPageTest, UpdatePage) {
  open("update_settings.html");
  UpdateDialogContext context;
  context.view_model = [] {
    UpdateDialogViewModel model;
    model.serverUrl = "https://updates.invalid";
    model.latestVersion = "2.0";
    model.showReleaseNotes = false;
    model.canUpdateNow = false;
    return model;
  };
  EXPECT_EQ(call("setModelJson", {update_page_model(context, kEn).dump()}), "ok");
  EXPECT_EQ(text_of("server_value"), "https://updates.invalid");
  EXPECT_EQ(text_of("check_now_btn"), "Check now");
  // canUpdateNow false disables the button, and showReleaseNotes false hides the notes row.
  EXPECT_EQ(eval("String(document.getElementById('update_now_btn').disabled)"), "true");
  EXPECT_EQ(eval("document.getElementById('release_notes_row').style.display"), "none");
  EXPECT_EQ(push_without("policy_value", update_page_model(context, kEn)),
            "error:missing element policy_value");
}

TEST_F(AppPageTest, HotFolderPage) {
  open("hotfolder_settings.html");
  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = " /hot ";
  settings.scan_interval_seconds = 0;
  nlohmann::json model = hotfolder_page_model(settings, kEn);
  // The unknown mode reads back as add_to_rip; interval 0 reads back as "1"; the spaces around the
  // folder are kept on the page.
  model["incomingMode"] = "xyz";
  EXPECT_EQ(call("setModelJson", {model.dump()}), "ok");
  const nlohmann::json back = form();
  EXPECT_EQ(back["incomingMode"], "add_to_rip");
  EXPECT_EQ(back["archiveMode"], "import_to_new_nest");
  EXPECT_EQ(back["folderPath"], " /hot ");
  EXPECT_EQ(back["scanInterval"], "1");
  EXPECT_EQ(back["enabled"], true);
  HotFolderSettings read;
  // apply_hotfolder_form returns false for this form, yet the mode still reaches the output.
  EXPECT_FALSE(apply_hotfolder_form(hotfolder_form_from_page(back), true, kEn, read));
  EXPECT_EQ(read.incoming_file_mode, HotFolderIncomingFileMode::add_to_rip);
  // The page keeps free text such as "12s" as typed.
  EXPECT_EQ(call("setFieldValue", {"settle_seconds", "12s"}), "ok");
  EXPECT_EQ(form()["settleSeconds"], "12s");
  // The model enabled the feature, so this click turns it off. The interval field is then
  // disabled, while Maintenance stays usable.
  eval("document.getElementById('enabled').click(); 1");
  EXPECT_EQ(eval("String(document.getElementById('scan_interval').disabled)"), "true");
  EXPECT_EQ(eval("String(document.getElementById('advanced_btn').disabled)"), "false");
  EXPECT_EQ(push_without("settle_seconds", model), "error:missing element settle_seconds");
  EXPECT_EQ(call("getModelJson"), "error:missing element settle_seconds");
}

} // namespace
} // namespace pelmo
