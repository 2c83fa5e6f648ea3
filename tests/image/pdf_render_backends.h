#pragma once

// Both PDF renderers, each as the program calls it when it is the one in use (PDFium only where
// its library loads), for tests that hold every renderer to the same page.

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image/pdf_render_bounds.h"
#include "image/pdf_renderer.h"
#include "image/pdfium_backend.h"

namespace pelmo::test {

inline std::vector<std::pair<std::string, std::function<PdfRenderResult(const std::string &)>>>
pdf_render_backends() {
  std::vector<std::pair<std::string, std::function<PdfRenderResult(const std::string &)>>> list;
  if (PdfiumLibrary::instance().available()) {
    list.emplace_back("PDFium", [](const std::string &path) {
      return PdfRenderer::render_pdfium(PdfiumLibrary::instance(), path, 0, 72.0F);
    });
  }
  list.emplace_back("poppler", [](const std::string &path) {
    return PdfRenderer::render_system(path, 0, 72.0F);
  });
  return list;
}

// What a call threw: "refused: <text>" for a refusal, "other: <text>" for any other error, or
// "passed".
inline std::string refusal_outcome(const std::function<void()> &call) {
  try {
    call();
  } catch (const PdfRefusedError &e) {
    return std::string("refused: ") + e.what();
  } catch (const std::exception &e) {
    return std::string("other: ") + e.what();
  }
  return "passed";
}

} // namespace pelmo::test
