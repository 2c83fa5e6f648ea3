// Loading a PDF page of 20,000 filled paths at 300 dpi, as the loader does (render plus the white
// extraction), with and without two small spot colours that are not white ("Gold", "Varnish"):
// the spots should cost next to nothing. With spots:2 a White spot colour knocks out part of the
// art, so that the colour render is read and rewritten for its white paints. Each backend in turn:
// PDFium when it sits beside the program, and the system renderer. Files go to PELMO_BENCH_DIR
// (default: the current folder). Run: bench_pdf_load (--benchmark_filter=backend:0 for PDFium,
// backend:1 for the system one) Instruction counts of the three measured loads of one page:
//   valgrind --tool=callgrind --toggle-collect='*load_page*' bench_pdf_load
//   --benchmark_filter='backend:0/spots:1'
// These count this process only: the renderers run in the PDF worker, a process of its own per
// call, which the wall time includes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "image/pdf_renderer.h"
#include "image/pdfium_backend.h"
#include "platform/file_system.h"
#include "support/pdf_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pelmo;

constexpr int kPaths = 20'000;
constexpr float kDpi = 300.0F;

std::string bench_folder() {
  const auto env = platform::environment_value("PELMO_BENCH_DIR");
  const fs::path folder = fs::path(env && !env->empty() ? *env : ".") / "bench_pdf_load_files";
  fs::create_directories(folder);
  return folder.string();
}

std::string number(std::uint32_t v, std::uint32_t range) { return std::to_string(v % range); }

// The same art every time: a fixed sequence of small triangles in many colours over 6 x 4 in.
std::string path_content() {
  std::string out;
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525U + 1013904223U;
    return seed >> 8;
  };
  for (int i = 0; i < kPaths; ++i) {
    const std::uint32_t x = next() % 420;
    const std::uint32_t y = next() % 276;
    out += "0." + number(next(), 10) + " 0." + number(next(), 10) + " 0." + number(next(), 10) +
           " rg " + std::to_string(x) + " " + std::to_string(y) + " m " +
           std::to_string(x + 4 + next() % 8) + " " + std::to_string(y + next() % 6) + " l " +
           std::to_string(x + next() % 6) + " " + std::to_string(y + 4 + next() % 8) + " l h f\n";
  }
  return out;
}

std::string spot(const std::string &name, const std::string &alternate) {
  return "[/Separation /" + name +
         " /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 " + alternate +
         " /N 1 >>]";
}

std::string write_page(int spots) {
  const char *const names[] = {"/paths.pdf", "/paths_spots.pdf", "/paths_white.pdf"};
  const std::string path = bench_folder() + names[spots];
  test::PdfWriter w;
  std::string content = path_content();
  std::string resources = "<< >>";
  if (spots == 1) {
    resources = "<< /ColorSpace << /CsG " + spot("Gold", "[0 0.2 0.8 0.1]") + " /CsV " +
                spot("Varnish", "[0 0 0 0.1]") + " >> >>";
    content += "/CsG cs 1 scn 20 20 12 12 re f /CsV cs 1 scn 40 20 12 12 re f\n";
  } else if (spots == 2) {
    resources = "<< /ColorSpace << /CsW " + spot("White", "[0 1 0 0]") + " >> >>";
    content += "/CsW cs 1 scn 200 100 200 150 re f\n";
  }
  w.add_page("/MediaBox [0 0 432 288] /Resources " + resources, content, true);
  if (!w.save(path)) {
    throw std::runtime_error("cannot write " + path);
  }
  return path;
}

PdfRenderResult render(bool pdfium, const std::string &path) {
  return pdfium ? PdfRenderer::render_pdfium(PdfiumLibrary::instance(), path, 0, kDpi)
                : PdfRenderer::render_system(path, 0, kDpi);
}

// The measured load, apart from the warm-up render, so that an instruction count can take it
// alone (the renderers set themselves up on their first page).
[[gnu::noinline]] void load_page(bool pdfium, const std::string &path) {
  const PdfRenderResult r = render(pdfium, path);
  benchmark::DoNotOptimize(r.rgba.size());
}

void BM_PdfLoad(benchmark::State &state) {
  const bool pdfium = state.range(0) == 0;
  const std::string path = write_page(static_cast<int>(state.range(1)));
  if (pdfium && !PdfiumLibrary::instance().available()) {
    state.SkipWithError("PDFium is not beside the program");
    return;
  }
  benchmark::DoNotOptimize(render(pdfium, path).rgba.size());
  for (auto _ : state) {
    load_page(pdfium, path);
  }
}
BENCHMARK(BM_PdfLoad)
    ->ArgNames({"backend", "spots"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
