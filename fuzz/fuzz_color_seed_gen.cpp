// Writes the seed corpus of fuzz_color_packages: fuzz_color_seed_gen <folder>.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "color/color_config_package.h"
#include "color/rxf_fixture.h"
#include "foundation/logger.h"
#include "settings/job_settings_override.h"

namespace {

namespace fs = std::filesystem;

// True only when the stream opened and took the whole text.
bool write(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Gives a reading that falls in a straight line with the tone, more steeply for each later ink: at
// tone 100, ink 0 gives 94 - 60 = 34 and ink 3 gives 94 - 75 = 19.
float falling(int ink, float tone) {
  return 94.0F - tone * (0.6F + 0.05F * static_cast<float>(ink));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_color_seed_gen <folder>\n";
    return 2;
  }
  pelmo::Logger::instance().set_sink([](pelmo::LogLevel, const std::string &) {});
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  using pelmo::test::RxfObject;

  // Six tones from 0 to 100 in steps of 20, the same for each of the four inks.
  const std::vector<float> tones = {0, 20, 40, 60, 80, 100};
  bool ok = write(dir / "ramps.rxf", pelmo::test::make_rxf_document(pelmo::test::rxf_ramps(
                                         {tones, tones, tones, tones}, falling)));
  std::vector<RxfObject> odd = {pelmo::test::rxf_target("A", 1, {0, 0, 0, 0}),
                                pelmo::test::rxf_measurement("A", 1, 95, "M0"),
                                pelmo::test::rxf_measurement("A", 1, 93, "M2"),
                                pelmo::test::rxf_target("A", 2, {50, 0.1F, 0, 0}),
                                pelmo::test::rxf_measurement("A", 2, 60, "M1"),
                                pelmo::test::rxf_target("A", 3, {120, 0, 0, 0}),
                                pelmo::test::rxf_measurement("A", 3, 30)};
  // Entries 3 and 4 lose their last tag and take the same id and name, and entry 6 is written
  // under another element, so the reader meets objects unlike the ones the fixture builds; the
  // list also gives target A 1 two measurements and has a target whose first value is 120.
  odd[3].tags.pop_back();
  odd[3].id = "5";
  odd[3].name = "p";
  odd[4].tags.pop_back();
  odd[4].id = "5";
  odd[4].name = "p";
  odd[6].element = "i1:Object";
  ok = ok && write(dir / "fallbacks.rxf", pelmo::test::make_rxf_document(odd));

  // Packages in the stored format, written by the exporters themselves.
  const fs::path scratch = dir / ".scratch";
  fs::create_directories(scratch);
  std::string profile(160, 'p');
  // The ICC signature acsp goes at offset 36, where the ICC header places it; the other bytes are
  // filler.
  profile.replace(36, 4, "acsp");
  ok = ok && write(scratch / "out.icc", profile);
  pelmo::RipSettings rip;
  rip.channels[1].lut.assign(256, 128.0F);
  pelmo::JobSettings job = pelmo::apply_job_settings_override(pelmo::JobSettings{}, std::nullopt);
  job.icc.enabled = true;
  job.icc.output_profile = (scratch / "out.icc").string();
  std::string error;
  // Each && skips the later exports after a failure, so error holds the message of the export that
  // failed.
  ok = ok && pelmo::ColorConfigPackage::export_color_config((dir / "setup.pelmocolor").string(),
                                                            rip, job, &error);
  ok = ok && pelmo::ColorConfigPackage::export_linearization((dir / "curves.pelmolin").string(),
                                                             rip, &error);
  fs::remove_all(scratch);
  if (!ok) {
    std::cerr << "fuzz_color_seed_gen: cannot write the seeds " << error << "\n";
    return 1;
  }
  return 0;
}
