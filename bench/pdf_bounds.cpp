// The render bounds' pre-scan of a PDF on damaged, heavy and crafted files, each of which should
// cost about one pass over its bytes:
//   0: 40,000 stream objects without endobj (1.9 MB);
//   1: 100,000 inline images without EI in one Flate content stream (3 KB);
//   2: 10,000 pages under one page tree node that holds their resources;
//   3: eight object streams that inflate to 20 MiB each;
//   4, 5, 6: 4,000 streams whose /Length lands in one run of blanks that no endstream follows,
//      4 MB, 22 MB and 24.7 MB of it;
//   7, 8: a form without resources of its own drawn through K names by a page whose resources
//      list M more names, each drawn by the form: K = 2,000 and M = 20,000 (0.34 MB), and
//      K = 4,000 and M = 40,000 (0.7 MB);
//   9: the same with K = 90,000 and M = 95,000, padded to 25 MB with a stream no page uses;
//   10: a page of 100 content streams that inflate to 250 MiB of blanks each (25 MB), which
//      spends the check's work budget.
// The counters give the steps a check spends and whether it finished within its budget. The
// files are made in memory at start-up. Run: bench_pdf_bounds. Instruction counts of one check:
//   valgrind --tool=callgrind --toggle-collect='*check_pdf_render_bounds*' bench_pdf_bounds
//   --benchmark_filter='shape:0' --benchmark_min_time=0

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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

// Catalog, page tree and one page with the given resources; its content comes next.
std::string page_head(const std::string &resources) {
  return "%PDF-1.4\n" + object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
         object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") +
         object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources " + resources +
                       " /Contents 4 0 R >>");
}

std::string lengths_into_blanks(int objects, std::size_t blanks) {
  std::string bytes = page_head("<< >>") + stream(4, "", kDraw);
  const auto head = [](int number, std::size_t length) {
    char text[96];
    std::snprintf(text, sizeof text, "%d 0 obj\n<< /Length %010zu >>\nstream\n", number, length);
    return std::string(text);
  };
  const std::string tail = "x\nendstream\nendobj\n";
  std::size_t run = bytes.size();
  for (int i = 0; i < objects; ++i) {
    run += head(5 + i, 0).size() + tail.size();
  }
  // Each length reaches 1,000 bytes into the run.
  for (int i = 0; i < objects; ++i) {
    const std::size_t data = bytes.size() + head(5 + i, 0).size();
    bytes += head(5 + i, run + 1000 - data) + tail;
  }
  bytes.append(blanks, ' ');
  return bytes + "\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

std::string form_of_inherited_names(int uses, int names, std::size_t padded_to = 0) {
  std::string listed;
  std::string page_draws = kDraw;
  std::string form_draws;
  for (int i = 0; i < uses; ++i) {
    listed += "/F" + std::to_string(i) + " 6 0 R ";
    page_draws += "/F" + std::to_string(i) + " Do\n";
  }
  for (int i = 0; i < names; ++i) {
    listed += "/I" + std::to_string(i) + " 7 0 R ";
    form_draws += "/I" + std::to_string(i) + " Do\n";
  }
  std::string bytes =
      page_head("<< /XObject << " + listed + ">> >>") +
      stream(4, "/Filter /FlateDecode", test::zlib_compress(page_draws)) +
      stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode",
             test::zlib_compress(form_draws));
  if (padded_to > bytes.size() + 100) {
    bytes += stream(8, "", std::string(padded_to - bytes.size() - 100, '%'));
  }
  return bytes + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

std::string content_past_the_work_budget() {
  const std::string data = test::zlib_compress(std::string(250U << 20, ' '));
  std::string contents;
  std::string streams;
  for (int i = 0; i < 100; ++i) {
    contents += std::to_string(10 + i) + " 0 R ";
    streams += stream(10 + i, "/Filter /FlateDecode", data);
  }
  return file(object(1, "<< /Type /Catalog /Pages 2 0 R >>") +
              object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") +
              object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 288] /Contents [" +
                            contents + "] >>") +
              streams);
}

const std::vector<std::string> &shapes() {
  static const std::vector<std::string> files = {
      objects_without_endobj(),
      inline_images_without_ei(),
      pages_under_one_node(),
      object_streams(),
      lengths_into_blanks(4'000, 4'000'000),
      lengths_into_blanks(4'000, 22'000'000),
      lengths_into_blanks(4'000, 24'700'000),
      form_of_inherited_names(2'000, 20'000),
      form_of_inherited_names(4'000, 40'000),
      form_of_inherited_names(90'000, 95'000, 25'000'000),
      content_past_the_work_budget()};
  return files;
}

void BM_PdfBounds(benchmark::State &state) {
  const std::string &bytes = shapes()[static_cast<std::size_t>(state.range(0))];
  PdfRenderBoundsWork work;
  for (auto _ : state) {
    work = check_pdf_render_bounds(bytes, "bench.pdf", 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["steps_per_byte"] =
      static_cast<double>(work.steps) / static_cast<double>(bytes.size());
  state.counters["finished"] = work.finished ? 1.0 : 0.0;
}

BENCHMARK(BM_PdfBounds)->ArgName("shape")->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
