#include "jobs/stream_rip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/rip_fixture.h"
#include "jobs/rip_job_runners.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::ScopedEnv;
using test::TempFolder;
using ::testing::ThrowsMessage;

struct Slots {
  std::uint32_t c, m, y, k, w;
};

// Slot of each channel in the heads' default maps.
Slots slots_of(PrintHead head) {
  return head == PrintHead::xp600 ? Slots{1, 2, 3, 0, 6} : Slots{1, 2, 3, 0, 4};
}

class StreamRipTest : public ::testing::Test {
protected:
  TempFolder dir;
  std::string masks;

  void SetUp() override {
    masks = dir.file("masks");
    fs::create_directories(masks);
    test::write_random_mask_cache(masks);
  }

  StreamRipOptions options_for(const JobSettings &job) const {
    StreamRipOptions options = make_stream_rip_options(job);
    options.mask_cache_dir = masks;
    return options;
  }
};

// Cyan left half, black at half strength right half, 0.2 x 0.1 in at 300 dpi.
void write_two_halves(const std::string &path) {
  test::write_cmyk_tiff(path, 60, 30, 300.0F, [](std::uint32_t x, std::uint32_t) {
    return x < 30 ? test::CmykPixel{255, 0, 0, 0} : test::CmykPixel{0, 0, 0, 128};
  });
}

struct HeadCase {
  PrintHead head;
  const char *mode;
  std::uint32_t x_dpi, y_dpi, head_word, slots, alignment;
  const char *extension;
};

TEST_F(StreamRipTest, RipsAnImageFileIntoADeviceFileOfEveryHead) {
  const std::string art = dir.file("halves.tif");
  write_two_halves(art);
  // C: 255 -> 255 (level 3 everywhere); K: 128 -> 128 x 170 / 255 = 85.3 (about level 1).
  const RipSettings settings = test::linear_curves(255.0F, 255.0F, 255.0F, 170.0F, 255.0F);
  const HeadCase cases[] = {
      {PrintHead::i3200, "720x1800_6pass", 720, 1800, 6, 6, 4, ".prt"},
      {PrintHead::i1600, "i1600_720x1200_observed", 720, 1200, 4, 6, 4, ".prn"},
      {PrintHead::xp600, "xp600_720x720", 720, 720, 0, 7, 8, ".prt"},
  };
  for (const HeadCase &c : cases) {
    SCOPED_TRACE(c.mode);
    JobSettings job = test::job_for(c.head, c.mode);
    job.white_choke_enabled = false;
    const std::string out = dir.file(std::string("halves") + c.extension);
    std::vector<ProgressInfo> reports;
    RipJobCallbacks callbacks;
    callbacks.on_progress = [&](const ProgressInfo &p) { reports.push_back(p); };
    StreamRipContext context{options_for(job), callbacks.on_progress, {}};
    ASSERT_TRUE(StreamRip::rip_single(context, art, out, settings, 0.0F, 0.0F));

    const test::DeviceFile f = test::read_device_file(out);
    const std::uint32_t w = 60 * c.x_dpi / 300;
    const std::uint32_t h = 30 * c.y_dpi / 300;
    const std::uint32_t stride = ((w + 3) / 4 + c.alignment - 1) / c.alignment * c.alignment;
    EXPECT_EQ(f.header, (std::array<std::uint32_t, 12>{0x5555, c.x_dpi, c.y_dpi, stride, h, w, 0,
                                                        c.slots, 2, c.head_word, 0, 0}));
    const Slots s = slots_of(c.head);
    const std::uint32_t mid = w / 2;
    const std::uint32_t pad = c.x_dpi / 100; // keep off the resampled edge between the halves
    EXPECT_NEAR(f.mean_level(s.c, 0, mid - pad, 0, h), 3.0, 0.01);
    EXPECT_EQ(f.mean_level(s.c, mid + pad, w, 0, h), 0.0);
    EXPECT_NEAR(f.mean_level(s.k, mid + pad, w, 0, h), 85.33 / 85.0, 0.05);
    EXPECT_EQ(f.mean_level(s.k, 0, mid - pad, 0, h), 0.0);
    EXPECT_EQ(f.dots(s.m), 0u);
    EXPECT_EQ(f.dots(s.y), 0u);

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().percent, 100.0F);
    EXPECT_EQ(reports.back().text, "Done");
    EXPECT_EQ(reports[reports.size() - 2].text, std::string("Finalizing ") + c.extension);
  }
}

} // namespace
} // namespace pelmo
