/*
 * Puts JSON nested far deeper than the loaders allow into each of the three settings files and
 * checks that loading gives the defaults with exactly one log line, that saving over the file
 * succeeds, and that the saved file then loads silently. kFiles ties each file's path, loader and
 * saver together so one loop covers them all, and ScopedSettingsHome points every path at a fresh
 * settings folder per case.
 */
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/settings_folder.h"
#include "settings/icc_settings.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// One settings file: where it lives, whether loading gives its defaults, and a save.
struct SettingsFileCase {
  const char *name;
  std::function<std::string()> path;
  std::function<bool()> loads_defaults;
  std::function<bool()> save;
  // Whether the save is expected to keep the refused text as path + ".rejected"; it is only
  // checked where true.
  bool keeps_rejected;
};

const SettingsFileCase kFiles[] = {
    {"settings.json", [] { return settings_json_path(); },
     [] { return load_rip_settings() == RipSettings{}; },
     [] { return save_rip_settings(RipSettings{}); }, true},
    {"icc_settings.json", [] { return icc_settings_path(); },
     [] { return load_icc_settings() == IccSettings{}; },
     [] { return save_icc_settings(IccSettings{}); }, true},
    {"job_settings.json", [] { return job_settings_path(); },
     [] {
       // Job defaults come from both the application and the ICC settings, so defaults of both are
       // the expected value.
       return load_job_settings(RipSettings{}) ==
              job_settings_defaults_from(RipSettings{}, IccSettings{});
     },
     [] { return save_job_settings(JobSettings{}); }, false},
};

TEST(HostileSettingsFiles, DeeplyNestedFilesAreRefusedAndSavedOverSafely) {
  // 150,000 nested arrays: 300 KB, well under the size cap.
  const std::string deep =
      R"({"ui_language": )" + std::string(150'000, '[') + std::string(150'000, ']') + "}";
  for (const SettingsFileCase &c : kFiles) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    const std::string path = c.path();
    // The folder may not exist yet in a fresh home, and copy_file needs it.
    std::filesystem::create_directories(home.settings_dir());
    test::TempFolder scratch;
    std::filesystem::copy_file(scratch.write_file("deep.json", deep), path);

    test::LogCapture log;
    EXPECT_TRUE(c.loads_defaults());
    // The depth refusal is logged once, as a single message.
    ASSERT_EQ(log.messages().size(), 1U);
    EXPECT_NE(log.messages()[0].find("nested deeper than 64 levels"), std::string::npos)
        << log.messages()[0];

    // Saving must work even though the file on disk could not be read.
    ASSERT_TRUE(c.save());
    if (c.keeps_rejected) {
      EXPECT_EQ(test::read_whole_file(path + ".rejected"), deep);
    }
    // A silent load after the save shows the new file parses and holds defaults.
    log.clear();
    EXPECT_TRUE(c.loads_defaults());
    EXPECT_TRUE(log.messages().empty());
  }
}

} // namespace
} // namespace pelmo
