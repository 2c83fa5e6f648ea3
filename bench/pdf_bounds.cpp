// The render bounds' pre-scan of a PDF on damaged and heavy files, each of which should cost
// about one pass over its bytes: 40,000 stream objects without endobj (1.9 MB), 100,000 inline
// images without EI in one Flate content stream (3 KB), 10,000 pages under one page tree node
// that holds their resources, and eight object streams that inflate to 20 MiB each. The files
// are made in memory at start-up. Run: bench_pdf_bounds. Instruction counts of one check:
//   valgrind --tool=callgrind --toggle-collect='*check_pdf_render_bounds*' bench_pdf_bounds
//   --benchmark_filter='shape:0' --benchmark_min_time=0
// (shape 0 to 3 in the order above).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/pdf_render_bounds.h"
#include "support/pdf_writer.h"

namespace {

using namespace pelmo;

const std::string kDraw = "0.2 0.4 0.8 rg 36 36 216 216 re f\n";

std::string object(int number, const std::string &body, bool end = true) {
  return std::to_string(number) + " 0 obj\n" + body + (end ? "\nendobj\n" : "\n");
}

std::string stream(int number, const std::string &dictionary, const std::string &data) {
  return object(number, "<< " + dictionary + " /Length " + std::to_string(data.size()) +
                            " >>\nstream\n" + data + "\nendstream");
}

std::string file(const std::string &objects) {
  return "%PDF-1.5\n" + objects + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// Catalog, page tree, one page and its content.
std::string one_page(const std::string &resources, const std::string &content) {
  return object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
         object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") +
         object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 288] /Resources " + resources +
                       " /Contents 4 0 R >>") +
         stream(4, "/Filter /FlateDecode", test::zlib_compress(content));
}

std::string objects_without_endobj() {
  std::string objects = one_page("<< >>", kDraw);
  for (int n = 5; n < 40'005; ++n) {
    objects += object(n, "<< /Length 1 >>\nstream\na\nendstream", false);
  }
  return file(objects);
}

std::string inline_images_without_ei() {
  std::string content = kDraw;
  for (int i = 0; i < 100'000; ++i) {
    content += "BI /W 1 /H 1 ID E\n";
  }
  return file(one_page("<< >>", content));
}

std::string pages_under_one_node() {
  constexpr int kPages = 10'000;
  std::string kids;
  std::string pages;
  const std::string content = test::zlib_compress(kDraw + "q 144 0 0 144 72 72 cm /Im1 Do Q\n");
  for (int i = 0; i < kPages; ++i) {
    const int page = 10 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    pages += object(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                              " 0 R >>") +
             stream(page + 1, "/Filter /FlateDecode", content);
  }
  return file(object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
              object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
                            " /MediaBox [0 0 288 288] /Resources << /XObject << /Im1 3 0 R >> "
                            ">> >>") +
              stream(3,
                     "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace "
                     "/DeviceGray /BitsPerComponent 8",
                     std::string(256, 'x')) +
              pages);
}

std::string object_streams() {
  std::string objects = object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                        object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") +
                        object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 288] "
                                  "/Resources 5 0 R /Contents 4 0 R >>") +
                        stream(4, "/Filter /FlateDecode", test::zlib_compress(kDraw));
  std::string filler = "[";
  while (filler.size() < (20U << 20) - 64) {
    filler += "0 ";
  }
  filler += "]";
  for (int s = 0; s < 8; ++s) {
    const std::string first = s == 0 ? "<< /ProcSet [/PDF] >>" : "<< >>";
    const int member = s == 0 ? 5 : 1000 + s;
    const std::string header = std::to_string(member) + " 0 " + std::to_string(2000 + s) + " " +
                               std::to_string(first.size() + 1) + " ";
    objects += stream(100 + s,
                      "/Type /ObjStm /N 2 /First " + std::to_string(header.size()) +
                          " /Filter /FlateDecode",
                      test::zlib_compress(header + first + "\n" + filler));
  }
  return file(objects);
}

const std::vector<std::string> &shapes() {
  static const std::vector<std::string> files = {objects_without_endobj(),
                                                 inline_images_without_ei(), pages_under_one_node(),
                                                 object_streams()};
  return files;
}

void BM_PdfBounds(benchmark::State &state) {
  const std::string &bytes = shapes()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    check_pdf_render_bounds(bytes, "bench.pdf", 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(BM_PdfBounds)->ArgName("shape")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
