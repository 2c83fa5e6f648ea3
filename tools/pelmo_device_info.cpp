// Prints the size, the raster and the ink coverage of every channel slot of device files.

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "settings/print_modes.h"
#include "tools/device_file.h"

namespace {

constexpr const char *kUsage = "Usage: pelmo_device_info <device file>...\n"
                               "       pelmo_device_info --help\n";

// Picks the head whose channel map names the slots: a slot count equal to the xp600 channel count
// means that head; otherwise a .prn extension means i1600 and anything else i3200.
pelmo::PrintHead head_for(const std::string &path, std::uint32_t slots) {
  if (slots == pelmo::device_channel_count(pelmo::PrintHead::xp600)) {
    return pelmo::PrintHead::xp600;
  }
  return std::filesystem::path(path).extension() == ".prn" ? pelmo::PrintHead::i1600
                                                           : pelmo::PrintHead::i3200;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // Help anywhere on the line wins before any other argument is looked at.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // An option is never taken for a file name; a file whose name starts with '-' is ./-name.
  for (int i = 1; i < argc; ++i) {
    // A lone '-' passes as a file name.
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "pelmo_device_info: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  // A file that fails to read is reported and sets status 2, but the remaining files are still
  // printed.
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    try {
      const auto info = pelmo::tools::read_device_file(path);
      const auto map = pelmo::default_output_channel_map(head_for(path, info.slots));
      // Size in inches is dots over dpi, shown as 0 when the header gives no dpi; 6000 dots at
      // 1200 dpi print as 5.00 in.
      std::printf("%s\n  %llu bytes, %u x %u dots at %u x %u dpi (%.2f x %.2f in), %u slots\n",
                  path.c_str(), static_cast<unsigned long long>(info.file_size), info.width,
                  info.height, info.x_dpi, info.y_dpi,
                  info.x_dpi ? double(info.width) / info.x_dpi : 0.0,
                  info.y_dpi ? double(info.height) / info.y_dpi : 0.0, info.slots);
      for (std::uint32_t s = 0; s < info.slots; ++s) {
        const auto &stats = info.slot_stats[s];
        // Slots beyond the channel map are labelled '?'.
        const std::string name =
            s < map.size() ? pelmo::output_channel_token(map[s]) : std::string("?");
        // Slots are numbered from 1; drop levels 1 to 3 are shown as small, medium and large.
        std::printf("  slot %u %-3s ink coverage %6.2f%%  dots %6.2f%%  (small %llu, medium %llu, "
                    "large %llu)\n",
                    s + 1, name.c_str(), 100.0 * stats.ink_coverage(), 100.0 * stats.dot_share(),
                    static_cast<unsigned long long>(stats.level_counts[1]),
                    static_cast<unsigned long long>(stats.level_counts[2]),
                    static_cast<unsigned long long>(stats.level_counts[3]));
      }
    } catch (const std::exception &e) {
      std::fprintf(stderr, "pelmo_device_info: %s\n", e.what());
      status = 2;
    }
  }
  // 0 when every file was read, 2 if any failed.
  return status;
}
