#include <fstream>

#include <gtest/gtest.h>

#include "hotfolder/hotfolder_scanner.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

TEST(HotFolderLockProbe, AFileStillOpenForWritingIsNotReady) {
  test::TempFolder dir;
  const std::string path = dir.write_file("a.png", "x");
  {
    std::ofstream writer(path, std::ios::app);
    ASSERT_TRUE(writer.is_open());
    EXPECT_FALSE(probe_file_unlocked(path));
  }
  EXPECT_TRUE(probe_file_unlocked(path));
  EXPECT_FALSE(probe_file_unlocked(""));
  EXPECT_FALSE(probe_file_unlocked(dir.file("missing.png")));
}

} // namespace
} // namespace pelmo
