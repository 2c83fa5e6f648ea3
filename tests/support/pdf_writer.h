#pragma once

// Writes small PDF files for tests: numbered objects, optional Flate streams, a page tree and a
// cross-reference table. Bodies are written exactly as given.

#include <map>
#include <string>
#include <vector>

namespace pelmo::test {

class PdfWriter {
public:
  PdfWriter();

  // Object numbers: 1 is the catalog, 2 the page tree root; new objects count up from 3.
  int reserve();
  void set(int number, std::string body);
  int add(std::string body);
  // A stream object; `dictionary` holds extra entries (without "<<" ">>"); /Length is added,
  // and with `flate` the data is zlib-compressed and /Filter /FlateDecode added.
  int add_stream(const std::string &dictionary, const std::string &data, bool flate = false);
  // A page under the root: "<< /Type /Page /Parent 2 0 R <attributes> /Contents N 0 R >>".
  int add_page(const std::string &attributes, const std::string &content, bool flate = false);
  // Overrides the /Kids order of the root (default: pages in the order they were added).
  void set_kids(std::vector<int> kids) { kids_ = std::move(kids); }
  // Extra entries of the root /Pages dictionary (inherited attributes).
  void set_root_attributes(std::string attributes) { root_attributes_ = std::move(attributes); }
  // Extra entries of the catalog.
  void set_catalog_attributes(std::string attributes) {
    catalog_attributes_ = std::move(attributes);
  }
  // Leaves out the catalog, the page tree root and the trailer's /Root (pages in object order).
  void omit_page_tree() { omit_tree_ = true; }

  std::string bytes() const;
  bool save(const std::string &path) const;

  static std::string ref(int number) { return std::to_string(number) + " 0 R"; }
  static std::string stream_body(const std::string &dictionary, const std::string &data,
                                 bool flate);

private:
  std::map<int, std::string> objects_;
  std::string catalog_attributes_;
  std::vector<int> pages_;
  std::vector<int> kids_;
  std::string root_attributes_;
  bool omit_tree_ = false;
  int next_ = 3;
};

std::string zlib_compress(const std::string &data);

} // namespace pelmo::test
