#include "platform/system_pdf.h"

#include <filesystem>

#include "platform/file_system.h"
#include "platform/system_pdf_library.h"

namespace pelmo::platform {

namespace {

// The module beside the running program, loaded on the first call of any thread. It stays
// loaded to the end of the process, as other threads may still be inside it while it exits.
const SystemPdfLibrary &program_library() {
  static const SystemPdfLibrary *const library = [] {
    const std::string program = program_path();
    const std::string module =
        program.empty()
            ? std::string()
            : (std::filesystem::path(program).parent_path() / kSystemPdfModuleName).string();
    return new SystemPdfLibrary(module);
  }();
  return *library;
}

} // namespace

SystemPdfPage system_pdf_page(const std::string &path, std::uint32_t page_index) {
  return program_library().page(path, page_index);
}

SystemPdfPage system_pdf_render(const std::string &path, std::uint32_t page_index,
                                std::uint32_t width, std::uint32_t height,
                                std::vector<std::uint8_t> &rgba) {
  return program_library().render(path, page_index, width, height, rgba);
}

SystemPdfPage system_pdf_render_data(std::string_view bytes, std::uint32_t page_index,
                                     std::uint32_t width, std::uint32_t height,
                                     std::vector<std::uint8_t> &rgba) {
  return program_library().render_data(bytes, page_index, width, height, rgba);
}

} // namespace pelmo::platform
