/*
 * Tests for run_page_dialog, which loads a packed page through PageHost, pushes a model with
 * setModelJson, and runs a ScriptedPageChannel's queued ready, click and failure events until the
 * dialog is accepted, cancelled or falls back. On OK it reads the model with getModelJson and runs
 * the request's validate callback; any error goes to setStatus and the dialog stays open. Failures
 * before the page runs give FallBack, with a stage, details and a debug log line. The last test
 * checks place_page_dialog, which sizes a dialog for the DPI and fits it inside a work area.
 */
#include "gui/shell/page_dialog.h"

#include <gtest/gtest.h>

#include "gui/shell/page_archive.h"
#include "support/log_capture.h"
#include "support/scripted_page_channel.h"

namespace pelmo {
namespace {

class PageDialogTest : public ::testing::Test {
protected:
  // The archive holds only output_settings.html, so any other page is missing from it.
  static std::string packed() {
    std::string block;
    EXPECT_TRUE(pack_page_archive({{"output_settings.html", "<html></html>", true}}, block));
    return block;
  }
  PageDialogRequest request() {
    PageDialogRequest s;
    s.tag = "OutputDialog";
    s.page = "output_settings.html";
    // The folder path holds a backslash, a space and a quote, so the JSON pushed to the page must
    // escape them and still parse back to the same model.
    s.model = {{"customFolderPath", "C:\\out \"x\""}};
    return s;
  }
  // block_ is declared before host_, so it is built first and host_ can be built from it.
  std::string block_ = packed();
  PageHost host_{block_};
  test::ScriptedPageChannel page_;
  nlohmann::json accepted_;
  PageDialogFailure failure_;
};

TEST_F(PageDialogTest, PushesTheModelOnceThenAcceptsOnOk) {
  page_.answers["getModelJson"] = [](const auto &) {
    return std::pair{true, std::string(R"({"customFolderPath":"D:\\new"})")};
  };
  page_.ready();
  // setModelJson is pushed once no matter how many ready events arrive.
  page_.ready();                          // a second ready does not push again
  page_.click({"", "ok_btn", "buttons"}); // a span inside the button
  EXPECT_EQ(run_page_dialog(host_, page_, request(), accepted_, failure_),
            PageDialogResult::Accepted);
  EXPECT_EQ(page_.loaded, std::vector<std::string>{"this://app/output_settings.html"});
  ASSERT_EQ(page_.calls_named("setModelJson").size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(page_.calls_named("setModelJson")[0]), request().model);
  EXPECT_EQ(accepted_["customFolderPath"], "D:\\new");
}

TEST_F(PageDialogTest, ReadAndValidationFailuresStayOnThePage) {
  int reads = 0;
  // The first read returns the page's own error; later reads return an empty folder, which
  // validate refuses.
  page_.answers["getModelJson"] = [&](const auto &) {
    ++reads;
    return reads == 1 ? std::pair{true, std::string("error:missing element folder_path")}
                      : std::pair{true, std::string(R"({"customFolderPath":""})")};
  };
  PageDialogRequest s = request();
  s.validate = [](const nlohmann::json &model) -> std::optional<std::string> {
    if (model["customFolderPath"] == "") {
      return "Select a folder.";
    }
    return std::nullopt;
  };
  page_.ready();
  // Each OK stays on the page: the first shows the read error, the second the validation message.
  page_.click({"ok_btn"});
  page_.click({"ok_btn"});
  page_.click({"cancel_btn"});
  // Cancel ends the dialog, and accepted_ is never written, so it stays null.
  EXPECT_EQ(run_page_dialog(host_, page_, s, accepted_, failure_), PageDialogResult::Cancelled);
  EXPECT_EQ(page_.calls_named("setStatus"),
            (std::vector<std::string>{"error:missing element folder_path", "Select a folder."}));
  EXPECT_TRUE(accepted_.is_null());
}

TEST_F(PageDialogTest, FallsBackWithTheStageAndADebugLine) {
  struct Case {
    std::string page;
    std::function<std::pair<bool, std::string>(const test::ScriptedPageChannel::Call &)> push;
    bool ready;
    PageDialogStage stage;
    std::string details;
  };
  // Each case shows one failure stage: a page name that is not registered, a registered page
  // missing from this archive, and a setModelJson call that fails or returns an error status.
  const Case cases[] = {
      {"edit_size", nullptr, true, PageDialogStage::SciterLoadHtmlFailed,
       "Embedded HTML asset is not registered: edit_size"},
      {"edit_size.html", nullptr, true, PageDialogStage::SciterLoadHtmlFailed,
       "Embedded HTML asset is missing from the packaged Sciter archive: edit_size.html"},
      {"output_settings.html",
       [](const auto &) {
         return std::pair{false, std::string()};
       },
       true, PageDialogStage::PushModelFailed, "SciterCall(setModelJson) failed"},
      {"output_settings.html",
       [](const auto &) {
         return std::pair{true, std::string("error:missing element x")};
       },
       true, PageDialogStage::PushModelFailed,
       "setModelJson returned error status: error:missing element x"},
  };
  for (const Case &c : cases) {
    test::ScriptedPageChannel page;
    if (c.push) {
      page.answers["setModelJson"] = c.push;
    }
    if (c.ready) {
      page.ready();
    }
    test::LogCapture log;
    // The fallback line is logged at debug level, so the level is lowered for the run and set back
    // to info afterwards.
    Logger::instance().set_min_level(LogLevel::Debug);
    PageDialogRequest s = request();
    s.page = c.page;
    EXPECT_EQ(run_page_dialog(host_, page, s, accepted_, failure_), PageDialogResult::FallBack);
    Logger::instance().set_min_level(LogLevel::Info);
    EXPECT_EQ(failure_.stage, c.stage);
    EXPECT_EQ(failure_.details, c.details);
    // The log line joins the request's tag, the stage name and the details.
    EXPECT_TRUE(log.contains("[OutputDialog] Sciter fallback stage=" + failure_.stage_name +
                             " details=" + c.details));
  }
  test::ScriptedPageChannel no_view;
  // Without a view the dialog falls back at the first stage, before any page is loaded.
  no_view.view_created = false;
  EXPECT_EQ(run_page_dialog(host_, no_view, request(), accepted_, failure_),
            PageDialogResult::FallBack);
  EXPECT_EQ(failure_.stage, PageDialogStage::CreateSciterWindowFailed);
  EXPECT_TRUE(no_view.loaded.empty());
  // Stage numbers map to names: 9 is PushModelFailed, while 10 and -1 are out of range and give
  // Unknown.
  EXPECT_EQ(page_dialog_stage_name(9), "PushModelFailed");
  EXPECT_EQ(page_dialog_stage_name(10), "Unknown");
  EXPECT_EQ(page_dialog_stage_name(-1), "Unknown");
}

TEST_F(PageDialogTest, ACrashedPageFallsBackAndOtherButtonsGoToTheDialog) {
  page_.ready();
  page_.click({"browse_btn"});
  // The page's failure event comes after the browse click, so the click is handled first and the
  // failure then ends the dialog.
  page_.events.push_back({PageEvent::Kind::Failed, {}, {}, "web process terminated"});
  std::vector<std::string> clicked;
  PageDialogRequest s = request();
  // Ids other than ok_btn and cancel_btn go to on_click; returning nullopt keeps the dialog
  // running.
  s.on_click = [&](const std::string &id, PageChannel &) -> std::optional<PageDialogResult> {
    clicked.push_back(id);
    return std::nullopt;
  };
  EXPECT_EQ(run_page_dialog(host_, page_, s, accepted_, failure_), PageDialogResult::FallBack);
  EXPECT_EQ(clicked, std::vector<std::string>{"browse_btn"});
  EXPECT_EQ(failure_.details, "web process terminated");
}

TEST(PageDialogPlacement, SizedForTheDpiInsideTheWorkArea) {
  // Fits: centred.
  const Rect fits = place_page_dialog(600, 400, 300, 200, 96, {0, 0, 1920, 1040});
  EXPECT_EQ(fits.left, 660);
  EXPECT_EQ(fits.top, 320);
  EXPECT_EQ(fits.right - fits.left, 600);
  // Too big: the work area less a margin on each side, at least one margin in.
  const Rect small = place_page_dialog(900, 700, 300, 200, 96, {0, 0, 800, 600});
  EXPECT_EQ(small.left, 12);
  EXPECT_EQ(small.top, 12);
  EXPECT_EQ(small.right, 788);
  // High DPI with a minimum larger than the screen: the minimum wins, kept a margin in.
  const Rect tiny = place_page_dialog(900, 700, 600, 500, 192, {0, 0, 800, 600});
  EXPECT_EQ(tiny.right - tiny.left, 1200);
  EXPECT_EQ(tiny.left, 24);
  EXPECT_EQ(tiny.top, 24);
}

} // namespace
} // namespace pelmo
