#pragma once

// Reads the white underbase of a PDF page back from the file: the areas painted in a white spot
// colour become a coverage mask of the rendered page's size. Never throws for bad input; the
// status text says how far it got.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/pdf_object_reader.h"

namespace pelmo {

struct PdfSpotWhiteResult {
  std::vector<std::uint8_t> mask;
  std::vector<std::uint8_t> soft_mask_coverage;
  std::string status = "spot-white extraction did not complete: unknown reason";
};

inline constexpr std::uint64_t kSpotWhiteFileCap = 67'108'864;
inline constexpr std::size_t kSpotWhiteContentCap = 33'554'432;
inline constexpr int kSpotWhiteInheritanceDepth = 16;

PdfSpotWhiteResult extract_pdf_spot_white(const std::string &path, std::uint32_t page_index,
                                          std::uint32_t width_px, std::uint32_t height_px);
// The same over bytes already in memory (the file cap is the caller's).
PdfSpotWhiteResult extract_pdf_spot_white_from_bytes(std::string_view bytes,
                                                     std::uint32_t page_index,
                                                     std::uint32_t width_px,
                                                     std::uint32_t height_px);

bool has_spot_white_candidate(std::string_view lower_text);
// True when the file's object streams, which the object scan cannot enter, hold a spot-white
// candidate: their data is inflated and tested, nothing in them is parsed.
bool object_streams_have_spot_white_candidate(const PdfObjectTable &table);

std::optional<PdfMediaBox> find_inherited_media_box(std::string_view page_body,
                                                    const PdfObjectTable &table);
std::optional<std::string> find_inherited_dict_text(std::string_view page_body,
                                                    const PdfObjectTable &table,
                                                    std::string_view key);
std::vector<std::string> collect_page_content_streams(std::string_view page_body,
                                                      const PdfObjectTable &table);

// Whether a page draws white ink as the extraction counts it: a colour space of its resources
// that the mask paints (a white colourant, or the lone spot colour that prints as white), or an
// image in one. `readable`: the page and its resources were found in a file without object
// streams; otherwise nothing else is known. `forms`: the page draws form XObjects, whose own
// resources are not looked into.
struct PdfPageWhiteUse {
  bool readable = false;
  bool white = false;
  bool forms = false;
};
PdfPageWhiteUse classify_page_white(std::string_view bytes, std::uint32_t page_index);

// Page objects in display order, from the page tree (/Root, /Pages, /Kids); empty when the
// tree cannot be read.
std::vector<std::int32_t> pdf_page_tree_order(std::string_view text, const PdfObjectTable &table);
// The page at `page_index` in tree order or, without a readable tree, the file's only page
// object; none when the tree is unreadable and several page objects stand in the file.
std::optional<std::int32_t> pdf_page_object(std::string_view text, const PdfObjectTable &table,
                                            std::uint32_t page_index);

} // namespace pelmo
