/*
 * Runs run_wizard_print with default_wizard_print_seams on a real PNG and TIFF, so the actual
 * ripper writes the device files. First a scoped settings home is set up and seeded with a
 * random-mask cache. The test then checks numbering across two runs and the extension chosen by
 * the print head. Last, it checks that a source that cannot be decoded fails the call while the
 * earlier file stays.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/random_masks.h"
#include "gui/dialogs/linearization/wizard_prints.h"
#include "image/fixtures.h"
#include "image/tiff_fixtures.h"
#include "linearization_fixtures.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::name_of;

// The single-file job runner itself: device files beside the sources, never overwritten.
TEST(WizardRealPrint, TwoSourcesOfOneStemThenAgain) {
  test::ScopedSettingsHome home;
  // Seeds the random-mask cache under the scoped settings folder before any rip runs.
  test::write_random_mask_cache(home.settings_dir() + "/bn_cache");
  test::TempFolder folder;
  const std::string png = folder.file("a.png");
  test::write_png(png, 8, 8, test::rgba_pattern(8, 8, false));
  test::TiffLayout layout;
  layout.width = 8;
  layout.height = 8;
  layout.x_resolution = 300.0F;
  layout.y_resolution = 300.0F;
  // TIFF resolution unit 2 means inches, so this source is 300 by 300 dpi.
  layout.resolution_unit = 2;
  const std::string tif = folder.file("a.tif");
  test::write_tiff(tif, layout);

  JobSettings job;
  job.sheet_width_in = 1.0F; // a small sheet keeps the device files small
  job.icc.enabled = true; // off for the print, whatever the settings say
  std::vector<std::string> outputs;
  std::string error;
  const WizardPrintSeams seams = default_wizard_print_seams();
  ASSERT_TRUE(run_wizard_print({png, tif}, RipSettings{}, job, kWizardDraftSuffix, seams, outputs,
                               error))
      << error;
  ASSERT_EQ(outputs.size(), 2U);
  EXPECT_EQ(name_of(outputs[0]), "a_wiz_draft.prt");
  EXPECT_EQ(name_of(outputs[1]), "a_wiz_draft_2.prt");
  // A non-empty first file shows that the real ripper wrote device data rather than an empty
  // placeholder.
  EXPECT_GT(std::filesystem::file_size(outputs[0]), 0U);
  // The same sources and suffix again: both names move on to _3 and _4 because the earlier device
  // files are still there.
  ASSERT_TRUE(run_wizard_print({png, tif}, RipSettings{}, job, kWizardDraftSuffix, seams, outputs,
                               error))
      << error;
  EXPECT_EQ(name_of(outputs[0]), "a_wiz_draft_3.prt");
  EXPECT_EQ(name_of(outputs[1]), "a_wiz_draft_4.prt");

  job.print_head = PrintHead::i1600;
  // With head i1600 and the final suffix, the single source comes out as a .prn file.
  ASSERT_TRUE(run_wizard_print({png}, RipSettings{}, job, kWizardFinalSuffix, seams, outputs,
                               error))
      << error;
  EXPECT_EQ(name_of(outputs[0]), "a_wiz_final.prn");

  // A second input that cannot be ripped: the first file stays, no list comes back.
  const std::string broken = folder.write_file("b.png", "not a png");
  // With head i3200 the final name ends in .prt, which is what the last existence check relies on.
  job.print_head = PrintHead::i3200;
  EXPECT_FALSE(run_wizard_print({png, broken}, RipSettings{}, job, kWizardFinalSuffix,
                                seams, outputs, error));
  EXPECT_TRUE(outputs.empty());
  // Only the prefix is checked, because the rest of the message comes from the real decoder.
  EXPECT_EQ(error.rfind("Wizard print failed for '" + broken + "': ", 0), 0U) << error;
  // The device file for the first source of this failed run remains beside it.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "a_wiz_final.prt"));
}

} // namespace
} // namespace pelmo
