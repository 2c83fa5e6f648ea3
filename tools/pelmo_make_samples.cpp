// Writes the sample artwork into <folder>/artwork and the benchmark artwork into <folder>/bench.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "image/image_loader.h"
#include "tools/sample_art.h"

namespace {

constexpr const char *kUsage =
    "Usage: pelmo_make_samples <folder> [--dpi D] [--no-bench] [--sheet WxH]...\n"
    "       pelmo_make_samples --help\n"
    "\n"
    "Writes the sample artwork into <folder>/artwork and the benchmark artwork into "
    "<folder>/bench.\n"
    "  --dpi D        resolution of the raster samples, 10..1200 (300)\n"
    "  --no-bench     no benchmark artwork\n"
    "  --sheet WxH    also a long benchmark sheet of W by H inches, 1..100 by 1..300\n";

int usage_error(const std::string &message) {
  std::cerr << "pelmo_make_samples: " << message << "\n" << kUsage;
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  // A first pass answers help and rejects unknown options anywhere before the folder is checked,
  // so the second pass only has to read values.
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--dpi" || arg == "--sheet") {
      ++i; // its value may start with '-'
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--no-bench") {
      return usage_error("unknown option " + arg);
    }
  }
  if (args.empty()) {
    return usage_error("no folder given");
  }
  // A first argument such as '--dpi' is refused here rather than being taken as the folder.
  if (args[0].size() > 1 && args[0][0] == '-') {
    return usage_error("the folder comes first, not " + args[0]);
  }
  // argv[1] is args[0], already checked not to be an option.
  const std::filesystem::path folder = argv[1];
  double dpi = 300.0;
  bool bench = true;
  std::vector<std::pair<double, double>> sheets;
  // Options start after the folder; a --dpi or --sheet with no following value falls through to
  // the unknown-argument error.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dpi" && i + 1 < argc) {
      // std::atof yields 0 for text that is not a number, which the range check below then
      // refuses.
      dpi = std::atof(argv[++i]);
    } else if (arg == "--no-bench") {
      bench = false;
    } else if (arg == "--sheet" && i + 1 < argc) {
      // Long benchmark sheets, in inches: --sheet 23x100.
      double w = 0.0;
      double h = 0.0;
      // The ranges are written negated so that a NaN read by sscanf fails them too.
      if (std::sscanf(argv[++i], "%lfx%lf", &w, &h) != 2 || !(w >= 1.0 && w <= 100.0) ||
          !(h >= 1.0 && h <= 300.0)) {
        std::cerr << "pelmo_make_samples: --sheet wants WxH inches, 1..100 by 1..300\n";
        return 1;
      }
      sheets.emplace_back(w, h);
    } else {
      return usage_error("unknown argument " + arg);
    }
  }
  // Bad values exit with 1; usage mistakes and write failures exit with 2.
  if (!(dpi >= 10.0 && dpi <= 1200.0)) {
    std::cerr << "pelmo_make_samples: --dpi must lie between 10 and 1200\n";
    return 1;
  }
  try {
    // The PDF sample joins once PDF artwork can be read.
    const bool with_pdf = pelmo::is_supported_image_file("sample.pdf");
    for (const auto &sample : pelmo::tools::sample_set(with_pdf)) {
      std::cout << pelmo::tools::write_sample(sample, (folder / "artwork").string(), dpi) << "\n";
    }
    if (bench) {
      // Each written path is printed on its own line, as are the sample paths above.
      for (const auto &path : pelmo::tools::write_bench_artwork((folder / "bench").string())) {
        std::cout << path << "\n";
      }
    }
    // Each --sheet given adds its own pair of files to the bench folder.
    for (const auto &[w, h] : sheets) {
      for (const auto &path :
           pelmo::tools::write_sheet_artwork((folder / "bench").string(), w, h)) {
        std::cout << path << "\n";
      }
    }
  } catch (const std::exception &e) {
    std::cerr << "pelmo_make_samples: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
