/*
 * Builds a white-ink mask for one rendered PDF page from the file's raw bytes, and reports in a
 * status string why it found none. extract_pdf_spot_white reads the file under a size cap and
 * hands it to extract_pdf_spot_white_from_bytes. That function lowercases the text, runs a cheap
 * name heuristic and a check for object or cross-reference streams, and scans the indirect objects
 * into one table. extract_from_table then picks the page from the page tree, reads its inherited
 * MediaBox, Resources, CropBox and Rotate, and gathers the content streams. A vector pass and an
 * image pass share one work budget and one hidden-content set, and their masks merge pixel by
 * pixel. classify_page_white is a lighter, separate pass that only says whether the page uses
 * white at all.
 */
#include "image/pdf_spot_white.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "image/pdf_spot_colour.h"
#include "image/pdf_spot_painters.h"

namespace pelmo {

namespace {

// Appended to the status only when structure streams were seen and the page or its white stayed
// out of reach.
constexpr const char *kStructureNote = "; PDF object streams/xref streams are unsupported";
// Caps on the page-tree walk: collection stops once this many pages are found, and a node deeper
// than kMaxTreeDepth is ignored.
constexpr std::size_t kMaxTreePages = 100'000;
constexpr int kMaxTreeDepth = 64;

// Needs two adjacent Name tokens, as in "/Type /Page". The comparison is exact, so "/Pages" never
// matches "/Page". A pair inside a nested dictionary matches too.
bool has_name_pair(const PdfTokens &tokens, std::string_view first, std::string_view second) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::Name && tokens[i].text == first &&
        tokens[i + 1].kind == PdfTokenKind::Name && tokens[i + 1].text == second) {
      return true;
    }
  }
  return false;
}

// Any Name token anywhere in the list counts, nested dictionaries included.
bool has_name(const PdfTokens &tokens, std::string_view name) {
  return std::any_of(tokens.begin(), tokens.end(), [&](const PdfToken &t) {
    return t.kind == PdfTokenKind::Name && t.text == name;
  });
}

// Whether an object's text holds `name` at all. A search of every object for one of a type
// looks at their text first: the table keeps the token list of every object it tokenises, and
// those of every object of a large file would fill the memory.
bool may_hold(const PdfIndirectObject &object, std::string_view name) {
  // A hit is only a prefilter: "/Page" is also found inside "/Pages", so callers confirm on the
  // tokens.
  return object.body.find(name) != std::string::npos;
}

// Walks the page and at most 15 ancestors; `probe` returns true to stop at a dictionary.
void walk_inheritance(std::string_view page_body, const PdfObjectTable &table,
                      const std::function<bool(std::string_view)> &probe) {
  std::string_view current = page_body;
  // The level bound also ends the walk on a /Parent cycle.
  for (int level = 0; level < kSpotWhiteInheritanceDepth; ++level) {
    if (probe(current)) {
      return;
    }
    // A missing /Parent, or one naming an object not in the table, ends the walk without `probe`
    // having stopped it. Callers then keep whatever their probe last set.
    const auto parent = read_ref_key(current, "/Parent");
    if (!parent) {
      return;
    }
    const PdfIndirectObject *object = table.find(*parent);
    if (object == nullptr) {
      return;
    }
    current = object->body;
  }
}

// The page's display frame as the renderers see it: CropBox clipped to MediaBox, and the
// rotation. Nothing when either is present but cannot be read.
struct PageFrame {
  PdfMediaBox box;
  // Once set from /Rotate, this is normalised to 0, 90, 180 or 270.
  int rotate = 0;
};

// There are two walks. Each stops at the nearest dictionary naming its key, so a page's own
// CropBox or Rotate overrides an ancestor's. Example: a CropBox of [0 0 700 900] on a MediaBox of
// [0 0 612 792] clips to [0 0 612 792].
std::optional<PageFrame> page_frame(std::string_view page_body, const PdfObjectTable &table,
                                    const PdfMediaBox &media) {
  PageFrame frame{media, 0};
  bool readable = true;
  walk_inheritance(page_body, table, [&](std::string_view dict) {
    if (!has_name(tokenize_pdf(dict), "/CropBox")) {
      return false;
    }
    const auto crop = read_box_key(dict, "/CropBox");
    if (!crop) {
      readable = false;
      // Stopping here means a parent's readable CropBox never stands in for the page's unreadable
      // one.
      return true;
    }
    frame.box = PdfMediaBox{std::max(crop->x0, media.x0), std::max(crop->y0, media.y0),
                            std::min(crop->x1, media.x1), std::min(crop->y1, media.y1)};
    // A crop that misses the media leaves an empty box. Example: [700 0 800 100] against [0 0 612
    // 792] gives x0 700 > x1 612, so the frame is unreadable.
    readable = frame.box.x1 > frame.box.x0 && frame.box.y1 > frame.box.y0;
    return true;
  });
  if (!readable) {
    return std::nullopt;
  }
  walk_inheritance(page_body, table, [&](std::string_view dict) {
    const PdfTokens tokens = tokenize_pdf(dict);
    if (!has_name(tokens, "/Rotate")) {
      return false;
    }
    const auto rotate = read_int_key(tokens, "/Rotate");
    // A non-integer value, or one off a multiple of 90 such as 45, makes the frame unreadable
    // instead of being rounded.
    if (!rotate || *rotate % 90 != 0) {
      readable = false;
    } else {
      // Folds negatives and full turns. Example: -90 gives -90 % 360 = -90, then +360 = 270, and
      // 270 % 360 = 270. Likewise 450 gives 90.
      frame.rotate = ((*rotate % 360) + 360) % 360;
    }
    return true;
  });
  if (!readable) {
    return std::nullopt;
  }
  return frame;
}

std::optional<std::int32_t> find_catalog(std::string_view text, const PdfObjectTable &table) {
  // Uses the last occurrence of "trailer" in the text, and looks for /Root only in the 4096 bytes
  // after it.
  const auto trailer = text.rfind("trailer");
  if (trailer != std::string_view::npos) {
    if (const auto root = read_ref_key(text.substr(trailer, 4096), "/Root")) {
      return root;
    }
  }
  // Fallback: the first object the table yields whose tokens carry /Type /Catalog.
  for (const auto &[number, object] : table.objects) {
    if (may_hold(object, "/Catalog") &&
        has_name_pair(table.tokens_of(number), "/Type", "/Catalog")) {
      return number;
    }
  }
  return std::nullopt;
}

// The dictionary that is the value of `key`, followed through a reference, as a token list of
// its own.
std::optional<PdfTokens> dictionary_of(const PdfTokens &tokens, std::string_view key,
                                       const PdfObjectTable &table) {
  const auto value = find_dict_value(tokens, key);
  if (!value) {
    return std::nullopt;
  }
  // Only one reference is followed, and the whole referenced object must begin with a dictionary.
  // Its full token list is returned.
  if (is_reference_at(tokens, value->first)) {
    const PdfTokens &body = table.tokens_of(reference_number(tokens[value->first]));
    if (body.empty() || body[0].kind != PdfTokenKind::DictOpen) {
      return std::nullopt;
    }
    return body;
  }
  // An inline value must open a dictionary whose close lies inside the list. The slice runs from
  // that open to its close, inclusive.
  if (tokens[value->first].kind != PdfTokenKind::DictOpen || value->last >= tokens.size()) {
    return std::nullopt;
  }
  return PdfTokens(tokens.begin() + static_cast<std::ptrdiff_t>(value->first),
                   tokens.begin() + static_cast<std::ptrdiff_t>(value->last) + 1);
}

// The objects referred to by the value of `key`: one reference or an array of them.
std::set<std::int32_t> references_of(const PdfTokens &tokens, std::string_view key) {
  std::set<std::int32_t> out;
  const auto value = find_dict_value(tokens, key);
  if (!value) {
    return out;
  }
  // A single reference yields only itself. Any other value is scanned from its first to its last
  // token, so a name or number yields nothing.
  const std::size_t last = is_reference_at(tokens, value->first) ? value->first : value->last;
  for (std::size_t k = value->first; k <= last && k < tokens.size(); ++k) {
    if (is_reference_at(tokens, k)) {
      out.insert(reference_number(tokens[k]));
      // Skips the generation number and the R of the reference just read.
      k += 2;
    }
  }
  return out;
}

// The optional content groups the file's default configuration turns off.
std::set<std::int32_t> groups_turned_off(std::string_view text, const PdfObjectTable &table) {
  // Example: /OCGs [5 0 R 6 0 R 7 0 R] with /BaseState /OFF and /ON [6 0 R] gives {5, 7}. Any
  // other base state, or none, uses the config's /OFF list alone.
  const auto catalog = find_catalog(text, table);
  if (!catalog) {
    return {};
  }
  const auto properties = dictionary_of(table.tokens_of(*catalog), "/OCProperties", table);
  if (!properties) {
    return {};
  }
  const auto config = dictionary_of(*properties, "/D", table);
  if (!config) {
    return {};
  }
  const auto base = find_dict_value(*config, "/BaseState");
  if (base && (*config)[base->first].text == "/OFF") {
    std::set<std::int32_t> off = references_of(*properties, "/OCGs");
    for (const std::int32_t on : references_of(*config, "/ON")) {
      off.erase(on);
    }
    return off;
  }
  return references_of(*config, "/OFF");
}

// A group, or a membership dictionary of groups, that the default configuration hides.
bool content_hidden(std::int32_t object, const std::set<std::int32_t> &off,
                    const PdfObjectTable &table) {
  const PdfTokens &tokens = table.tokens_of(object);
  if (!has_name_pair(tokens, "/Type", "/OCMD")) {
    return off.count(object) != 0;
  }
  const std::set<std::int32_t> groups = references_of(tokens, "/OCGs");
  if (groups.empty()) {
    return false;
  }
  std::size_t hidden = 0;
  for (const std::int32_t group : groups) {
    hidden += off.count(group);
  }
  const auto policy = find_dict_value(tokens, "/P");
  const std::string rule = policy ? tokens[policy->first].text : "/AnyOn";
  if (rule == "/AllOn") {
    return hidden > 0;
  }
  if (rule == "/AnyOff") {
    return hidden == 0;
  }
  if (rule == "/AllOff") {
    return hidden < groups.size();
  }
  return hidden == groups.size();
}

// Collects the resource names whose content the default configuration hides: /Properties names for
// marked content, and image XObject names whose /OC is hidden. Both painters receive the result
// through set_hidden. With nothing turned off, no resource is examined.
PdfHiddenContent hidden_optional_content(std::string_view text, const PdfObjectTable &table,
                                         std::string_view resources) {
  PdfHiddenContent hidden;
  const std::set<std::int32_t> off = groups_turned_off(text, table);
  if (off.empty()) {
    return hidden;
  }
  if (const auto properties = dictionary_of(tokenize_pdf(resources), "/Properties", table)) {
    const PdfTokens &list = *properties;
    // The key/value walk runs between the dictionary's open at index 0 and its matching close. The
    // `close < list.size()` test stops it when no close was found.
    const std::size_t close = matching_close(list, 0);
    for (std::size_t i = 1; i + 1 < close && close < list.size();) {
      if (list[i].kind != PdfTokenKind::Name) {
        ++i;
        continue;
      }
      // Only a value given by reference can be hidden; an inline value is passed over.
      if (is_reference_at(list, i + 1) &&
          content_hidden(reference_number(list[i + 1]), off, table)) {
        // Property names are stored decoded, while XObject names are stored as the image table
        // gives them.
        hidden.properties.insert(decode_pdf_name(list[i].text));
      }
      // Jumping past the whole value keeps names inside a nested value from being read as keys.
      i = object_end(list, i + 1) + 1;
    }
  }
  for (const auto &[name, number] : build_image_xobject_table(resources, table)) {
    if (const auto group = read_ref_key(table.tokens_of(number), "/OC")) {
      if (content_hidden(*group, off, table)) {
        hidden.xobjects.insert(name);
      }
    }
  }
  return hidden;
}

// Depth-first in /Kids order, which yields the document's page order. A node without a /Kids array
// is a leaf, and is counted only when it is /Type /Page. `visited` makes a node reached twice
// count once and ends cycles. Nodes missing from the table are skipped.
void collect_tree_pages(const PdfObjectTable &table, std::int32_t node, int depth,
                        std::set<std::int32_t> &visited, std::vector<std::int32_t> &pages) {
  if (depth > kMaxTreeDepth || pages.size() >= kMaxTreePages || table.find(node) == nullptr ||
      !visited.insert(node).second) {
    return;
  }
  const PdfTokens &tokens = table.tokens_of(node);
  const auto kids = find_dict_value(tokens, "/Kids");
  if (!kids || tokens[kids->first].kind != PdfTokenKind::ArrayOpen) {
    if (has_name_pair(tokens, "/Type", "/Page")) {
      pages.push_back(node);
    }
    return;
  }
  for (std::size_t i = kids->first + 1; i < kids->last; ++i) {
    if (is_reference_at(tokens, i)) {
      collect_tree_pages(table, reference_number(tokens[i]), depth + 1, visited, pages);
      // Skips the generation number and the R.
      i += 2;
    }
  }
}

// Spreads the page choice, the frame and both passes over one object table.
PdfSpotWhiteResult extract_from_table(std::string_view text, const PdfObjectTable &table,
                                      bool candidate, std::uint32_t page_index, std::uint32_t width,
                                      std::uint32_t height) {
  PdfSpotWhiteResult result;
  if (table.empty()) {
    result.status = "parse found no indirect objects supported by the partial parser";
    return result;
  }
  std::vector<std::int32_t> pages = pdf_page_tree_order(text, table);
  if (pages.empty()) {
    // Without a readable tree only a single page object has a known place.
    std::vector<std::int32_t> found;
    for (const auto &[number, object] : table.objects) {
      if (may_hold(object, "/Page") && has_name_pair(table.tokens_of(number), "/Type", "/Page")) {
        found.push_back(number);
      }
    }
    // With several pages and no tree, any choice could be the wrong page, so the extraction fails
    // here.
    if (found.size() > 1) {
      result.status = "parse found several page objects but no readable page tree; page order "
                      "unknown";
      return result;
    }
    pages = std::move(found);
  }
  // page_index is zero-based into the tree order or into the lone fallback page.
  if (page_index >= pages.size()) {
    result.status = "parse found no page object supported by the partial parser";
    return result;
  }
  // Every entry in `pages` came from an object in the table, so find is not null here.
  const std::string &page = table.find(pages[page_index])->body;
  const auto media = find_inherited_media_box(page, table);
  if (!media) {
    result.status = "parse found page object but no supported MediaBox";
    return result;
  }
  const auto resources = find_inherited_dict_text(page, table, "/Resources");
  if (!resources) {
    result.status = "parse found page object but no supported page resources";
    return result;
  }
  const auto frame = page_frame(page, table, *media);
  if (!frame) {
    result.status = "parse found page object but could not read its CropBox or Rotate; "
                    "spot-white mask not mapped";
    return result;
  }
  SpotColourSpaceTable spaces = build_spot_colour_space_table(*resources, table);
  const std::vector<std::string> streams = collect_page_content_streams(page, table);
  if (streams.empty()) {
    result.status = "parse found page/resources but no supported content streams (unsupported "
                    "filters or stream caps may apply)";
    return result;
  }
  // Each stream is tokenised once, and both passes share the lists.
  std::vector<PdfTokens> token_lists;
  token_lists.reserve(streams.size());
  for (const std::string &s : streams) {
    token_lists.push_back(tokenize_pdf(s));
  }
  // One budget, sized from the output pixels, covers both passes. The image pass does not start
  // when the vector pass has used it all.
  PdfWorkBudget budget(default_pdf_work_budget(width, height));
  const PdfHiddenContent hidden = hidden_optional_content(text, table, *resources);
  bool aborted = false;
  bool vector_white = false;
  bool image_white = false;
  // The vector pass runs only when the resources yield spot colour spaces. The table is moved into
  // the painter.
  if (!spaces.empty()) {
    SpotWhiteVectorPainter painter(std::move(spaces), frame->box, width, height, frame->rotate,
                                   &budget);
    painter.set_hidden(hidden);
    for (const PdfTokens &tokens : token_lists) {
      // An abort in one stream also skips the streams after it.
      if (painter.aborted()) {
        break;
      }
      painter.run(tokens);
    }
    // An aborted vector pass keeps no mask at all, and an all-zero mask is not kept either.
    if (painter.aborted()) {
      aborted = true;
    } else if (std::any_of(painter.mask().begin(), painter.mask().end(),
                           [](std::uint8_t v) { return v != 0; })) {
      result.mask = painter.mask();
      vector_white = true;
    }
  }
  const ImageXObjectTable images = build_image_xobject_table(*resources, table);
  if (!images.empty() && !budget.exhausted()) {
    SpotWhiteImagePainter painter(images, table, *resources, frame->box, width, height,
                                  frame->rotate, &budget);
    painter.set_hidden(hidden);
    for (const PdfTokens &tokens : token_lists) {
      if (painter.aborted()) {
        break;
      }
      painter.run(tokens);
    }
    aborted = aborted || painter.aborted();
    // Unlike the vector pass, the image masks are taken even when this pass aborted. The abort
    // then shows only in the status note.
    SpotWhiteImagePainter::Masks masks = painter.take_masks();
    if (!masks.white_mask.empty()) {
      if (result.mask.empty()) {
        result.mask = std::move(masks.white_mask);
      } else {
        for (std::size_t i = 0; i < result.mask.size(); ++i) {
          // The merge takes the per-pixel maximum. Example: vector 128 and image 255 give 255.
          result.mask[i] = std::max(result.mask[i], masks.white_mask[i]);
        }
      }
      image_white = true;
    }
    result.soft_mask_coverage = std::move(masks.soft_mask_coverage);
  }
  // An exhausted budget discards every mask, even a complete vector one.
  if (budget.exhausted()) {
    result.mask.clear();
    result.soft_mask_coverage.clear();
    result.status = "spot-white interpreter stopped: pixel work budget exhausted on too-complex "
                    "content";
    return result;
  }
  const std::string abort_note =
      aborted ? "; one spot-white interpreter aborted on unsupported/too-complex content" : "";
  // Status precedence: a mask wins over an abort, an abort over the candidate heuristic's verdict.
  if (!result.mask.empty()) {
    if (vector_white && image_white) {
      result.status = "extracted vector and image spot-white masks" + abort_note;
    } else if (vector_white) {
      result.status = "extracted vector spot-white mask" + abort_note;
    } else {
      result.status = "extracted image spot-white mask" + abort_note;
    }
  } else if (aborted) {
    result.status = "interpreter aborted on unsupported/too-complex spot-white content";
  } else if (candidate) {
    result.status = "no supported spot-white content found by best-effort parser";
  } else {
    result.status = "no spot-white candidate heuristic detected; extraction not needed";
  }
  return result;
}

} // namespace

// Writers may put any whitespace, line breaks included, or a comment between two names.
bool has_spot_white_candidate(std::string_view text) {
  // Skips PDF whitespace and comments after `at`, then compares the next bytes. The text is
  // expected already lowercased, as both callers pass it.
  const auto followed_by = [&](std::size_t at, std::string_view next) {
    return text.substr(skip_pdf_space(text, at), next.size()) == next;
  };
  static constexpr std::string_view kSeparation = "/separation";
  // Matches "/separation" followed by "/white", or by any name beginning "/spot".
  for (auto at = text.find(kSeparation); at != std::string_view::npos;
       at = text.find(kSeparation, at + 1)) {
    const std::size_t end = at + kSeparation.size();
    if (followed_by(end, "/white") || followed_by(end, "/spot")) {
      return true;
    }
  }
  // The remaining checks need "/devicen" somewhere in the file, not necessarily in the same
  // object.
  if (text.find("/devicen") == std::string_view::npos) {
    return false;
  }
  static constexpr std::string_view kDeviceN[] = {"/spot#20white", "/white_ink", "/white-ink"};
  if (std::any_of(std::begin(kDeviceN), std::end(kDeviceN),
                  [&](std::string_view n) { return text.find(n) != std::string_view::npos; })) {
    return true;
  }
  // "/white" as a whole name: ended by whitespace, a comment or a delimiter that may follow.
  static constexpr std::string_view kWhite = "/white";
  for (auto at = text.find(kWhite); at != std::string_view::npos; at = text.find(kWhite, at + 1)) {
    const std::size_t end = at + kWhite.size();
    // Example: "/white " and "/white]" match, while "/whitecoat" does not. A "/white" at the very
    // end of the text never matches.
    if (end < text.size() && (skip_pdf_space(text, end) != end || text[end] == '/' ||
                              text[end] == ']' || text[end] == '>')) {
      return true;
    }
  }
  for (auto at = text.find("/spot"); at != std::string_view::npos;
       at = text.find("/spot", at + 1)) {
    const std::size_t end = at + 5;
    // Requires at least one space or comment between "/spot" and "white", as in "/spot  white".
    if (skip_pdf_space(text, end) != end && followed_by(end, "white")) {
      return true;
    }
  }
  return false;
}

// Decodes each object stream up to the content cap and runs the same heuristic on its lowercased
// data. A stream that cannot be extracted is passed over.
bool object_streams_have_spot_white_candidate(const PdfObjectTable &table) {
  for (const auto &[number, object] : table.objects) {
    if (!may_hold(object, "/ObjStm") ||
        !has_name_pair(table.tokens_of(number), "/Type", "/ObjStm")) {
      continue;
    }
    const auto data = extract_stream_data(object.body, kSpotWhiteContentCap);
    if (data && has_spot_white_candidate(to_lower_copy(*data))) {
      return true;
    }
  }
  return false;
}

// Unlike CropBox, an unreadable MediaBox lets the walk go on to the parent, and the nearest
// readable one wins.
std::optional<PdfMediaBox> find_inherited_media_box(std::string_view page_body,
                                                    const PdfObjectTable &table) {
  std::optional<PdfMediaBox> box;
  walk_inheritance(page_body, table, [&](std::string_view dict) {
    box = read_media_box(dict);
    return box.has_value();
  });
  return box;
}

// Stops at the nearest dictionary where read_dict_text_key yields text for `key`.
std::optional<std::string> find_inherited_dict_text(std::string_view page_body,
                                                    const PdfObjectTable &table,
                                                    std::string_view key) {
  std::optional<std::string> text;
  walk_inheritance(page_body, table, [&](std::string_view dict) {
    text = read_dict_text_key(dict, table, key);
    return text.has_value();
  });
  return text;
}

// Only the first /Contents given by reference or array is used. A value of any other kind lets the
// scan look for a later /Contents.
std::vector<std::string> collect_page_content_streams(std::string_view page_body,
                                                      const PdfObjectTable &table) {
  const PdfTokens tokens = tokenize_pdf(page_body);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::Name || tokens[i].text != "/Contents") {
      continue;
    }
    if (is_reference_at(tokens, i + 1)) {
      const PdfIndirectObject *object = table.find(reference_number(tokens[i + 1]));
      if (object == nullptr) {
        // A referenced stream that is missing or cannot be extracted empties the whole result;
        // callers get all the page's content or none.
        return {};
      }
      auto data = extract_stream_data(object->body, kSpotWhiteContentCap);
      if (!data) {
        return {};
      }
      return {std::move(*data)};
    }
    if (tokens[i + 1].kind != PdfTokenKind::ArrayOpen) {
      continue;
    }
    std::vector<std::string> streams;
    std::size_t collected = 0;
    const std::size_t close = matching_close(tokens, i + 1);
    for (std::size_t k = i + 2; k < close; ++k) {
      // Skips tokens that are not a reference, and a reference whose tokens would reach past the
      // array's close.
      if (!is_reference_at(tokens, k) || k + 2 >= close + 1) {
        continue;
      }
      const PdfIndirectObject *object = table.find(reference_number(tokens[k]));
      k += 2;
      if (object == nullptr) {
        // A missing object in the array is left out, while an unextractable stream fails the whole
        // list.
        continue;
      }
      // The cap is shared: each stream gets what the earlier ones left. Example: with earlier
      // streams of 300 and 200 bytes, the next gets the cap minus 500.
      auto data = extract_stream_data(object->body, kSpotWhiteContentCap - collected);
      if (!data) {
        return {};
      }
      collected += data->size();
      streams.push_back(std::move(*data));
    }
    return streams;
  }
  return {};
}

// The catalog's /Pages must be a reference; otherwise, as without a catalog, the order is empty.
std::vector<std::int32_t> pdf_page_tree_order(std::string_view text, const PdfObjectTable &table) {
  const auto catalog = find_catalog(text, table);
  if (!catalog) {
    return {};
  }
  const auto root = read_ref_key(table.tokens_of(*catalog), "/Pages");
  if (!root) {
    return {};
  }
  std::set<std::int32_t> visited;
  std::vector<std::int32_t> pages;
  collect_tree_pages(table, *root, 0, visited, pages);
  return pages;
}

namespace {

// Folds only ASCII capitals, so `lower` must itself be lowercase. When `at` equals the text size,
// only an empty pattern matches.
bool starts_with_lower(std::string_view text, std::size_t at, std::string_view lower) {
  if (text.size() - at < lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

// Object streams or a cross-reference stream, named in any case: objects may then be out of the
// scan's sight. Only names are looked at, so a page of paths costs a pass of memchr.
bool has_structure_streams(std::string_view text) {
  for (auto at = text.find('/'); at != std::string_view::npos; at = text.find('/', at + 1)) {
    if (starts_with_lower(text, at, "/objstm")) {
      return true;
    }
    if (starts_with_lower(text, at, "/type") &&
        starts_with_lower(text, skip_pdf_space(text, at + 5), "/xref")) {
      return true;
    }
  }
  return false;
}

} // namespace

std::optional<std::int32_t> pdf_page_object(std::string_view text, const PdfObjectTable &table,
                                            std::uint32_t page_index) {
  // Picks the page the way extract_from_table does: tree order first, else a lone page object.
  // Several pages without a tree give nothing.
  std::vector<std::int32_t> pages = pdf_page_tree_order(text, table);
  if (pages.empty()) {
    for (const auto &[number, object] : table.objects) {
      if (!may_hold(object, "/Page")) {
        continue;
      }
      const PdfTokens &tokens = table.tokens_of(number);
      for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].text == "/Type" && tokens[i + 1].text == "/Page") {
          pages.push_back(number);
          // The break counts an object once, however many such pairs it holds.
          break;
        }
      }
    }
    if (pages.size() > 1) {
      return std::nullopt;
    }
  }
  if (page_index >= pages.size()) {
    return std::nullopt;
  }
  return pages[page_index];
}

PdfPageWhiteUse classify_page_white(std::string_view bytes, std::uint32_t page_index) {
  PdfPageWhiteUse use;
  // With object or cross-reference streams present, the page is left unreadable and no objects are
  // scanned.
  if (has_structure_streams(bytes)) {
    return use;
  }
  const PdfObjectTable table = scan_indirect_objects(bytes);
  const auto page = pdf_page_object(bytes, table, page_index);
  if (!page) {
    return use;
  }
  const auto resources = find_inherited_dict_text(table.find(*page)->body, table, "/Resources");
  if (!resources) {
    return use;
  }
  // `readable` is set only once the page and its resources are found, and before any white is
  // looked for.
  use.readable = true;
  use.forms = !build_form_xobject_table(*resources, table).empty();
  // The vector mask's own table, lone spot colour included.
  if (!build_spot_colour_space_table(*resources, table).empty()) {
    use.white = true;
    return use;
  }
  // An image in a Separation space is white when the image mask takes it: a white colourant,
  // or the page's only spot colour. Its samples are left to the rewrite.
  std::optional<ResourceSeparations> separations;
  for (const auto &[name, number] : build_image_xobject_table(*resources, table)) {
    const auto space = find_image_colour_space(table.tokens_of(number), table, *resources);
    if (!space || !space->is_separation) {
      continue;
    }
    // Separations are counted lazily, at the first non-white Separation image. When is_white is
    // false the count has just been made, so the dereference below always has a value.
    if (!space->is_white && !separations) {
      separations = count_resource_separations(*resources, table);
    }
    // Example: resources with a single non-white separation and no white one make such an image
    // count as white.
    if (space->is_white || (separations->non_white <= 1 && !separations->has_white)) {
      use.white = true;
      return use;
    }
  }
  return use;
}

PdfSpotWhiteResult extract_pdf_spot_white_from_bytes(std::string_view bytes,
                                                     std::uint32_t page_index,
                                                     std::uint32_t width_px,
                                                     std::uint32_t height_px) {
  PdfSpotWhiteResult result;
  // Empty dimensions are rejected before any parsing.
  if (width_px == 0 || height_px == 0) {
    result.status = "skipped: rendered page dimensions are empty";
    return result;
  }
  const std::string lower = to_lower_copy(bytes);
  // This check accepts only one space or none between "/type" and "/xref". has_structure_streams
  // skips any whitespace or comment there.
  const bool structure = lower.find("/objstm") != std::string::npos ||
                         lower.find("/type /xref") != std::string::npos ||
                         lower.find("/type/xref") != std::string::npos;
  const PdfObjectTable table = scan_indirect_objects(bytes);
  // Object streams are searched for a candidate only when structure streams were seen.
  const bool candidate = has_spot_white_candidate(lower) ||
                         (structure && object_streams_have_spot_white_candidate(table));
  result = extract_from_table(bytes, table, candidate, page_index, width_px, height_px);
  // The scan cannot see inside object streams: when the page's structure or its white stayed
  // out of reach, the status (and the loader's warning with it) names the likely reason.
  const bool unreached = result.status.starts_with("parse found") ||
                         result.status == "no supported spot-white content found by best-effort "
                                          "parser";
  // The note goes only on outcomes where the page or its white was not reached and no mask came
  // out.
  if (structure && result.mask.empty() && unreached) {
    result.status += kStructureNote;
  }
  return result;
}

PdfSpotWhiteResult extract_pdf_spot_white(const std::string &path, std::uint32_t page_index,
                                          std::uint32_t width_px, std::uint32_t height_px) {
  PdfSpotWhiteResult result;
  if (width_px == 0 || height_px == 0) {
    result.status = "skipped: rendered page dimensions are empty";
    return result;
  }
  std::error_code ec;
  // The size is checked first, so an oversize file is never read. A size error falls through to
  // the read, which enforces the same cap.
  const auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
  if (!ec && size > kSpotWhiteFileCap) {
    result.status = "skipped: PDF file is over 64 MiB spot-white extractor cap; visual render "
                    "may still work under the 512 MiB PDF render cap";
    return result;
  }
  const auto bytes = read_file_bytes(path, kSpotWhiteFileCap);
  if (!bytes) {
    result.status = "skipped: could not read PDF bytes within the 64 MiB spot-white extractor cap";
    return result;
  }
  return extract_pdf_spot_white_from_bytes(*bytes, page_index, width_px, height_px);
}

} // namespace pelmo
