// The real benchmark program, once: a custom folder holding one small generated image.

#include <gtest/gtest.h>

#include <filesystem>

#include "autotune_fixture.h"
#include "engine/random_masks.h"
#include "gui/dialogs/performance/autotune.h"
#include "gui/dialogs/performance/bench_process.h"
#include "gui/dialogs/performance/synthetic_workload.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Runs the real benchmark program, through a headless dialog, on one generated PNG in a custom
// folder with a 4x6 inch job. run_autotune is expected to leave exactly one run folder in the temp
// folder.
TEST(RealBenchmark, SmokeRunOnOneSmallImage) {
  const test::ScopedSettingsHome home;
  // The program finds its masks in the settings folder instead of generating them.
  test::write_random_mask_cache(home.settings_dir() + "/bn_cache");
  test::TempFolder folder;
  const std::string art = folder.file("art");
  fs::create_directories(art);
  SyntheticImageSpec shape{"small.png", 240, 180, 300.0, 7, false};
  std::vector<std::uint8_t> pixels;
  render_synthetic_image(shape, pixels);
  std::string error;
  ASSERT_TRUE(write_synthetic_png(art + "/small.png", shape, pixels, &error)) << error;

  RipPerformanceDialogInput input;
  input.performance.autotune_inputs = {"custom", art, "smoke", 1};
  input.job.sheet_width_in = 4.0F;
  input.job.max_length_in = 6.0F;
  test::HeadlessAutotuneDialog dialog(input);
  AutotuneSeams seams;
  seams.program_folder = PELMO_REAL_BENCH_DIR;
  seams.temp_folder = folder.file("tmp");
  fs::create_directories(seams.temp_folder);
  run_autotune(dialog, seams);

  const RipPerformanceDialogState &state = dialog.state();
  // With a single small image, Auto is recommended; the process log is printed if it is not.
  EXPECT_EQ(state.working.autotune.case_, "auto") << state.process_log;
  EXPECT_EQ(state.status_text.rfind("Autotune done. Recommendation: keep Auto. Auto measured ", 0),
            0U)
      << state.process_log;
  // Each entry in the temp folder is a run folder, and exactly one is expected.
  std::vector<fs::path> runs;
  for (const auto &entry : fs::directory_iterator(seams.temp_folder)) {
    runs.push_back(entry.path());
  }
  ASSERT_EQ(runs.size(), 1U);
  const std::string summary = test::read_whole_file(runs[0] / "summary.txt");
  // The summary starts with the auto case and its exit code 0 and holds no n/a entry.
  EXPECT_EQ(summary.rfind("auto exit=0 elapsed=", 0), 0U) << summary;
  EXPECT_EQ(summary.find("n/a"), std::string::npos) << summary;
  EXPECT_TRUE(fs::exists(runs[0] / "auto" / "profile.jsonl")) << state.process_log;
  // No .prt or .prn device file is left anywhere in the run folder.
  for (const auto &entry : fs::recursive_directory_iterator(runs[0])) {
    const std::string ext = entry.path().extension().string();
    EXPECT_TRUE(ext != ".prt" && ext != ".prn") << entry.path();
  }
}

} // namespace
} // namespace pelmo
