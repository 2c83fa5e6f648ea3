// Build tool: packs the given files into the page archive and writes it as a C++ source that
// defines ui_asset_archive_data() and ui_asset_archive_size().

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/durable_file.h"
#include "gui/shell/page_archive.h"

// Turns the files named after the output path into a C++ source file: each file is read whole in
// binary, paired with its bare filename and a flag set only for .html, .js and .css, packed by
// pack_page_archive, and the packed bytes written as a decimal unsigned char array with the two
// accessor functions. Exit code 2 means too few arguments; 1 means a file, the packing or the
// write failed; 0 means the source was written.
int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: pelmo_pack_pages <output.cpp> <file>...\n";
    return 2;
  }
  std::vector<pelmo::PageArchiveInput> members;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      std::cerr << "pelmo_pack_pages: cannot read " << path << "\n";
      return 1;
    }
    const std::string ext = path.extension().string();
    members.push_back(
        {path.filename().string(), bytes.str(), ext == ".html" || ext == ".js" || ext == ".css"});
  }
  std::string archive;
  std::string error;
  if (!pelmo::pack_page_archive(std::move(members), archive, &error)) {
    std::cerr << "pelmo_pack_pages: " << error << "\n";
    return 1;
  }
  std::string source = "#include \"gui/shell/ui_asset_archive.h\"\n\nnamespace pelmo {\nnamespace "
                       "{\nconst unsigned char kArchive[] = {";
  for (std::size_t i = 0; i < archive.size(); ++i) {
    // A line break goes before every twentieth byte, the first included, so 45 bytes give lines of
    // 20, 20 and 5 values, each followed by a comma.
    source += (i % 20 == 0) ? "\n" : "";
    source += std::to_string(static_cast<unsigned char>(archive[i])) + ",";
  }
  source += "\n};\n} // namespace\n\nconst unsigned char *ui_asset_archive_data() { return "
            "kArchive; }\nstd::size_t ui_asset_archive_size() { return sizeof kArchive; }\n\n} "
            "// namespace pelmo\n";
  // The whole source is built in memory first and written in one call, so a failure here leaves no
  // half-written output from this run.
  if (!pelmo::write_file_atomic(argv[1], source, &error)) {
    std::cerr << "pelmo_pack_pages: " << error << "\n";
    return 1;
  }
  return 0;
}
