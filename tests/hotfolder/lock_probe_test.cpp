/*
 * Checks probe_source_hold on a real file: held while an append stream has it open, free once the
 * scope closes the stream, and held for an empty path or a missing file.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "hotfolder/hotfolder_scanner.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using platform::FileHold;

TEST(HotFolderLockProbe, AFileStillOpenForWritingIsHeldAndAClosedOneFree) {
  test::TempFolder dir;
  const std::string path = dir.write_file("a.png", "x");
  {
    std::ofstream writer(path, std::ios::app);
    ASSERT_TRUE(writer.is_open());
    EXPECT_EQ(probe_source_hold(path), FileHold::held);
  }
  EXPECT_EQ(probe_source_hold(path), FileHold::free);
  // What cannot be read is never ready.
  EXPECT_EQ(probe_source_hold(""), FileHold::held);
  EXPECT_EQ(probe_source_hold(dir.file("missing.png")), FileHold::held);
}

} // namespace
} // namespace pelmo
