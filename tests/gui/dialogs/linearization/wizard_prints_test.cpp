/*
 * Tests run_wizard_print and wizard_print_output_path through a recording seam that stands in for
 * both the ripper and the pre-RIP guard. Each test writes inputs into a temp folder and calls
 * run_wizard_print with a suffix. The call fills an output list or an error. The recording seam
 * also checks that the job it receives has ICC turned off, and it keeps the settings it was
 * handed. The tests cover name numbering across repeated runs, the failure and refusal paths, and
 * stems that are not ASCII.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "gui/dialogs/linearization/wizard_prints.h"
#include "linearization_fixtures.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// One rip call as run_wizard_print made it: the source path, the chosen device path, and the ICC
// and RIP settings it passed.
struct RecordedRip {
  std::string input, output;
  IccSettings icc;
  RipSettings rip;
};

// Rips nothing: writes a marker where the device file goes and records the call.
struct RecordingRipper {
  // Calls are kept in call order, and only calls that reached the push: a rip that throws adds
  // nothing.
  std::vector<RecordedRip> calls;
  // An input path equal to this makes the rip seam throw instead of writing a device file.
  std::string fail_on;
  // The text the guard seam returns. The refusal test sets it and expects exactly this text back
  // as the error.
  std::string refusal;

  // The lambdas capture this, so the RecordingRipper must outlive every seam set it hands out.
  WizardPrintSeams seams() {
    WizardPrintSeams s;
    s.rip = [this](const std::string &input, const std::string &output, const RipSettings &rip,
                   const IccSettings &icc, const JobSettings &job) {
      // The job reaching the ripper must have ICC off, even though the first test passes a job
      // with ICC enabled.
      EXPECT_FALSE(job.icc.enabled);
      if (input == fail_on) {
        // The throw comes before the push and the file write, so a failing input leaves no record
        // and no device file.
        throw std::runtime_error("decoder refused the file");
      }
      calls.push_back({input, output, icc, rip});
      // Creating the parent first keeps the marker write from failing when the device folder does
      // not exist yet.
      std::filesystem::create_directories(std::filesystem::path(output).parent_path());
      // Leaving a real file here marks the name as taken, which is what makes the next run pick
      // the next number.
      std::ofstream(output) << "device";
    };
    s.guard = [this] { return refusal; };
    return s;
  }
};

using test::name_of;

// Both sources have the stem "a", so the second output gets _2. A second run then continues at _3
// and _4 because the first run's files exist. With the final suffix and head i1600 the name ends
// in .prn.
TEST(WizardPrint, OutputsBesideTheSourcesNeverOverwrite) {
  test::TempFolder folder;
  const std::vector<std::string> inputs{folder.write_file("a.png", "x"), folder.write_file("a.tif", "x")};
  RecordingRipper ripper;
  JobSettings job;
  job.icc.enabled = true;
  job.icc.output_profile = "/p/out.icc";
  job.icc.intent = 3;
  std::vector<std::string> outputs;
  std::string error;
  ASSERT_TRUE(run_wizard_print(inputs, RipSettings{}, job, kWizardDraftSuffix, ripper.seams(),
                               outputs, error)) << error;
  ASSERT_EQ(outputs.size(), 2U);
  EXPECT_EQ(name_of(outputs[0]), "a_wiz_draft.prt");
  EXPECT_EQ(name_of(outputs[1]), "a_wiz_draft_2.prt");
  // The same outputs vector is reused, and outputs[0] is the new first name, so each run replaces
  // the list instead of appending to it.
  ASSERT_TRUE(run_wizard_print(inputs, RipSettings{}, job, kWizardDraftSuffix, ripper.seams(),
                               outputs, error));
  EXPECT_EQ(name_of(outputs[0]), "a_wiz_draft_3.prt");
  EXPECT_EQ(name_of(outputs[1]), "a_wiz_draft_4.prt");
  // ICC is off for the print only; the intent and BPC stay.
  EXPECT_FALSE(ripper.calls[0].icc.enabled);
  // The print copy loses the output profile as well as the enabled flag, but intent 3 comes
  // through unchanged.
  EXPECT_TRUE(ripper.calls[0].icc.output_profile.empty());
  EXPECT_EQ(ripper.calls[0].icc.intent, 3);
  // The caller's job still has ICC on, so the change is made only on what reaches the ripper.
  EXPECT_TRUE(job.icc.enabled);

  job.print_head = PrintHead::i1600;
  ASSERT_TRUE(run_wizard_print({inputs[0]}, RipSettings{}, job, kWizardFinalSuffix,
                               ripper.seams(), outputs, error));
  EXPECT_EQ(name_of(outputs[0]), "a_wiz_final.prn");
}

TEST(WizardPrint, FailingSecondInputKeepsTheFirstFileAndNoList) {
  test::TempFolder folder;
  const std::vector<std::string> inputs{folder.write_file("one.png", "x"),
                                        folder.write_file("two.png", "x")};
  RecordingRipper ripper;
  ripper.fail_on = inputs[1];
  // Starting with a stale entry shows that a failure empties the list rather than leaving old
  // contents in it.
  std::vector<std::string> outputs{"stale"};
  std::string error;
  EXPECT_FALSE(run_wizard_print(inputs, RipSettings{}, JobSettings{}, kWizardDraftSuffix,
                                ripper.seams(), outputs, error));
  // The error has the form "Wizard print failed for '<input>': " followed by the exception's
  // message.
  EXPECT_EQ(error, "Wizard print failed for '" + inputs[1] + "': decoder refused the file");
  EXPECT_TRUE(outputs.empty());
  // The first input's device file stays on disk after the second input fails.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "one_wiz_draft.prt"));
}

TEST(WizardPrint, GuardRefusalPrintsNothing) {
  test::TempFolder folder;
  RecordingRipper ripper;
  ripper.refusal = "Pre-RIP guard blocked RIP [mandatory_update_required]: A mandatory update is "
                   "required before RIP.";
  std::vector<std::string> outputs;
  std::string error;
  EXPECT_FALSE(run_wizard_print({folder.write_file("a.png", "x")}, RipSettings{}, JobSettings{},
                                kWizardDraftSuffix, ripper.seams(), outputs, error));
  // The guard's text comes back verbatim and no rip was recorded, so the guard is checked before
  // any input is ripped.
  EXPECT_EQ(error, ripper.refusal);
  EXPECT_TRUE(ripper.calls.empty());
}

TEST(WizardPrint, NameKeepsNonAsciiStemAndSkipsFolders) {
  test::TempFolder folder;
  // A folder that already holds the first candidate name counts as taken, so the name moves on to
  // _2.
  std::filesystem::create_directory(folder.path() / "\xC3\xA9t\xC3\xA9_wiz_draft.prt");
  std::string output;
  // The stem is given as raw UTF-8 bytes and must reach the output name byte for byte.
  ASSERT_TRUE(wizard_print_output_path(folder.file("\xC3\xA9t\xC3\xA9.png"), kWizardDraftSuffix,
                                       ".prt", output, nullptr));
  EXPECT_EQ(name_of(output), "\xC3\xA9t\xC3\xA9_wiz_draft_2.prt");
}

} // namespace
} // namespace pelmo
