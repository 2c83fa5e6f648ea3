#include "support/pdf_writer.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>

namespace pelmo::test {

std::string zlib_compress(const std::string &data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef *>(out.data()), &size,
           reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

PdfWriter::PdfWriter() = default;

int PdfWriter::reserve() { return next_++; }

void PdfWriter::set(int number, std::string body) { objects_[number] = std::move(body); }

int PdfWriter::add(std::string body) {
  const int number = reserve();
  set(number, std::move(body));
  return number;
}

std::string PdfWriter::stream_body(const std::string &dictionary, const std::string &data,
                                   bool flate) {
  const std::string payload = flate ? zlib_compress(data) : data;
  std::string body = "<< " + dictionary;
  if (flate) {
    body += " /Filter /FlateDecode";
  }
  body += " /Length " + std::to_string(payload.size()) + " >>\nstream\n" + payload + "\nendstream";
  return body;
}

int PdfWriter::add_stream(const std::string &dictionary, const std::string &data, bool flate) {
  return add(stream_body(dictionary, data, flate));
}

int PdfWriter::add_page(const std::string &attributes, const std::string &content, bool flate) {
  const int contents = add_stream("", content, flate);
  const int page =
      add("<< /Type /Page /Parent 2 0 R " + attributes + " /Contents " + ref(contents) + " >>");
  pages_.push_back(page);
  return page;
}

std::string PdfWriter::bytes() const {
  std::map<int, std::string> all = objects_;
  if (!omit_tree_) {
    all[1] = "<< /Type /Catalog /Pages 2 0 R " +
             (catalog_attributes_.empty() ? "" : catalog_attributes_ + " ") + ">>";
    const std::vector<int> &kids = kids_.empty() ? pages_ : kids_;
    std::string list;
    for (int k : kids) {
      list += ref(k) + " ";
    }
    all[2] = "<< /Type /Pages /Kids [" + list + "] /Count " + std::to_string(kids.size()) + " " +
             root_attributes_ + " >>";
  } else {
    // Pages still name a parent; give them one without a /Kids list.
    all[2] = "<< /Type /Pages " + root_attributes_ + " >>";
  }
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  int highest = all.empty() ? 0 : all.rbegin()->first;
  std::vector<long> offsets(static_cast<std::size_t>(highest) + 1, -1);
  for (const auto &[number, body] : all) {
    offsets[static_cast<std::size_t>(number)] = static_cast<long>(out.size());
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(highest + 1) + "\n0000000000 65535 f \n";
  for (int n = 1; n <= highest; ++n) {
    char line[32];
    const long offset = offsets[static_cast<std::size_t>(n)];
    std::snprintf(line, sizeof line, "%010ld %05d %c \n", offset < 0 ? 0 : offset,
                  offset < 0 ? 65535 : 0, offset < 0 ? 'f' : 'n');
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(highest + 1);
  if (!omit_tree_) {
    out += " /Root 1 0 R";
  }
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

bool PdfWriter::save(const std::string &path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string data = bytes();
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

} // namespace pelmo::test
