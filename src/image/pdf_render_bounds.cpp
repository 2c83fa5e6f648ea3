#include "image/pdf_render_bounds.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "image/pdf_object_reader.h"
#include "platform/zlib_codec.h"

namespace pelmo {

namespace {

// Inline image dictionaries are short; a "BI" whose "ID" does not come within this many tokens
// is no inline image.
constexpr std::size_t kInlineDictionaryTokens = 4096;

// Forms a page's count may go through; far more than any page draws.
constexpr std::size_t kFormCounts = 100'000;

bool bounds_is_space(char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool bounds_is_delimiter(char c) {
  switch (c) {
  case '(':
  case ')':
  case '<':
  case '>':
  case '[':
  case ']':
  case '{':
  case '}':
  case '/':
  case '%':
    return true;
  default:
    return false;
  }
}

bool bounds_is_regular(char c) { return !bounds_is_space(c) && !bounds_is_delimiter(c); }

// A claimed size as the file gives it, however large.
std::string claim_text(double value) {
  char text[400];
  std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%g", value);
  return text;
}

// "256 MiB", or the bytes of a budget that is no whole number of MiB.
std::string size_text(std::uint64_t bytes) {
  return bytes % (1U << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                 : std::to_string(bytes) + " bytes";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct ScannedObject {
  std::int32_t number = 0;
  std::string_view dictionary; // the whole body of an object without a stream
  std::optional<std::string_view> data;
};

// The first whole word "obj" at or after `pos` that follows "<number> <generation>"; its number.
std::optional<std::size_t> next_object_header(std::string_view text, std::size_t pos,
                                              std::int32_t &number) {
  for (std::size_t at = text.find("obj", pos); at != std::string_view::npos;
       at = text.find("obj", at + 3)) {
    if (at + 3 < text.size() && bounds_is_regular(text[at + 3])) {
      continue;
    }
    std::size_t q = at;
    const auto digits_back = [&](std::size_t &end) {
      std::size_t start = end;
      while (start > 0 && is_digit(text[start - 1])) {
        --start;
      }
      const bool any = start < end;
      end = start;
      return any;
    };
    const auto spaces_back = [&](std::size_t &end) {
      const std::size_t before = end;
      while (end > 0 && bounds_is_space(text[end - 1])) {
        --end;
      }
      return end < before;
    };
    if (!spaces_back(q) || !digits_back(q) || !spaces_back(q)) {
      continue;
    }
    const std::size_t number_end = q;
    if (!digits_back(q) || (q > 0 && bounds_is_regular(text[q - 1]))) {
      continue;
    }
    double value = 0.0;
    for (std::size_t k = q; k < number_end; ++k) {
      value = value * 10.0 + (text[k] - '0');
    }
    number = value > 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(value);
    return at;
  }
  return std::nullopt;
}

// A direct /Length, or none.
std::optional<std::size_t> direct_length(const PdfTokens &tokens) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::Name && tokens[i].text == "/Length" &&
        tokens[i + 1].kind == PdfTokenKind::Number && !is_reference_at(tokens, i + 1) &&
        tokens[i + 1].value >= 0.0 && tokens[i + 1].value < 9e15) {
      return static_cast<std::size_t>(tokens[i + 1].value);
    }
  }
  return std::nullopt;
}

// Every object the scan finds, with each stream's data cut at its /Length where "endstream"
// stands there, else at the next "endstream". Stream data is stepped over, not searched.
std::vector<ScannedObject> scan_objects(std::string_view text) {
  std::vector<ScannedObject> objects;
  std::size_t pos = 0;
  std::int32_t number = 0;
  while (const auto header = next_object_header(text, pos, number)) {
    const std::size_t body = *header + 3;
    const std::size_t endobj = std::min(text.find("endobj", body), text.size());
    // Searched within the object only, so that objects without a stream cost their own length.
    const std::string_view object_text = text.substr(0, endobj);
    std::size_t keyword = object_text.find("stream", body);
    while (keyword != std::string_view::npos && keyword >= 3 &&
           text.substr(keyword - 3, 3) == "end") {
      keyword = object_text.find("stream", keyword + 6);
    }
    ScannedObject object;
    object.number = number;
    if (keyword == std::string_view::npos) {
      object.dictionary = text.substr(body, endobj - body);
      objects.push_back(object);
      pos = endobj;
      continue;
    }
    object.dictionary = text.substr(body, keyword - body);
    std::size_t start = keyword + 6;
    if (start < text.size() && text[start] == '\r') {
      ++start;
    }
    if (start < text.size() && text[start] == '\n') {
      ++start;
    }
    std::size_t end = std::string_view::npos;
    if (const auto length = direct_length(tokenize_pdf(object.dictionary));
        length && *length <= text.size() - start) {
      std::size_t after = start + *length;
      while (after < text.size() && bounds_is_space(text[after])) {
        ++after;
      }
      if (text.substr(after, 9) == "endstream") {
        end = start + *length;
      }
    }
    if (end == std::string_view::npos) {
      end = std::min(text.find("endstream", start), text.size());
    }
    object.data = text.substr(start, end - start);
    objects.push_back(object);
    pos = end;
  }
  return objects;
}

class BoundsCheck {
public:
  BoundsCheck(std::string_view bytes, const std::string &path, const PdfRenderBudget &budget)
      : path_(path), budget_(budget), objects_(scan_objects(bytes)) {
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      by_number_[objects_[i].number] = i; // the last definition wins
    }
    add_object_stream_members();
  }

  void run() {
    for (const ScannedObject &object : objects_) {
      if (!object.data) {
        continue;
      }
      const PdfTokens tokens = tokenize_pdf(object.dictionary);
      if (has_pair(tokens, "/Subtype", "/Image")) {
        check_image(object.number, tokens);
      } else if (is_content(tokens)) {
        check_content(object.number, tokens, *object.data);
      }
    }
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i].data) {
        continue;
      }
      const PdfTokens tokens = tokenize_pdf(objects_[i].dictionary);
      if (has_pair(tokens, "/Type", "/Page")) {
        check_page_draws(objects_[i].number, tokens);
      }
    }
  }

private:
  [[noreturn]] void refuse(const std::string &why) const {
    throw PdfRefusedError("PdfRenderer: refused '" + path_ + "': " + why);
  }

  static bool has_pair(const PdfTokens &tokens, std::string_view key, std::string_view value) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].kind == PdfTokenKind::Name && tokens[i].text == key &&
          tokens[i + 1].text == value) {
        return true;
      }
    }
    return false;
  }

  // A page's content, a form, a tiling pattern, a glyph or an appearance: dictionaries of these
  // keys only (a page's content and a glyph carry no type), or a form or pattern by its type.
  static bool is_content(const PdfTokens &tokens) {
    if (has_pair(tokens, "/Subtype", "/Form") || has_pair(tokens, "/PatternType", "1")) {
      return true;
    }
    static constexpr std::string_view kBare[] = {"/Length", "/Filter", "/DecodeParms", "/F",
                                                 "/DL",     "/BBox",   "/Resources",   "/Matrix"};
    std::size_t depth = 0;
    for (const PdfToken &token : tokens) {
      depth += token.kind == PdfTokenKind::DictOpen ? 1 : 0;
      depth -= token.kind == PdfTokenKind::DictClose && depth > 0 ? 1 : 0;
      if (depth != 1 || token.kind != PdfTokenKind::Name) {
        continue;
      }
      bool bare = false;
      for (const std::string_view key : kBare) {
        bare = bare || token.text == key;
      }
      if (!bare && token.text != "/FlateDecode" && token.text != "/Fl") {
        return false;
      }
    }
    return true;
  }

  // The number a key gives, directly or through a reference to an object holding a number.
  std::optional<double> number_of(const PdfTokens &tokens, std::string_view key) const {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].kind != PdfTokenKind::Name || tokens[i].text != key) {
        continue;
      }
      if (is_reference_at(tokens, i + 1)) {
        return referenced_number(reference_number(tokens[i + 1]));
      }
      if (tokens[i + 1].kind == PdfTokenKind::Number) {
        return tokens[i + 1].value;
      }
    }
    return std::nullopt;
  }

  // The number an object holds; each object is read once, however often it is referred to.
  std::optional<double> referenced_number(std::int32_t number) const {
    if (const auto known = numbers_.find(number); known != numbers_.end()) {
      return known->second;
    }
    std::optional<double> value;
    if (const auto found = by_number_.find(number); found != by_number_.end()) {
      const PdfTokens tokens = tokenize_pdf(objects_[found->second].dictionary);
      if (tokens.size() == 1 && tokens[0].kind == PdfTokenKind::Number) {
        value = tokens[0].value;
      }
    }
    numbers_[number] = value;
    return value;
  }

  void check_pixels(double width, double height, const std::string &what) const {
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1.0 || height < 1.0) {
      return; // no image a renderer would draw
    }
    if (width * height > static_cast<double>(budget_.image_pixels)) {
      refuse(what + " claims " + claim_text(width) + " x " + claim_text(height) +
             " pixels, more than the " + std::to_string(budget_.image_pixels) +
             " a page's raster may hold");
    }
  }

  void check_image(std::int32_t number, const PdfTokens &tokens) const {
    const auto width = number_of(tokens, "/Width");
    const auto height = number_of(tokens, "/Height");
    if (width && height) {
      check_pixels(*width, *height, "image object " + std::to_string(number));
    }
  }

  // Content without a filter or under Flate alone (inflated into `inflated`); nothing for data
  // it cannot decode.
  std::optional<std::string_view> content_text(std::int32_t number, const PdfTokens &tokens,
                                               std::string_view data,
                                               std::vector<std::uint8_t> &inflated) const {
    if (const auto filter = find_dict_value(tokens, "/Filter")) {
      std::size_t flate = 0;
      std::size_t names = 0;
      for (std::size_t k = filter->first; k <= filter->last; ++k) {
        names += tokens[k].kind == PdfTokenKind::Name ? 1 : 0;
        flate += tokens[k].text == "/FlateDecode" || tokens[k].text == "/Fl" ? 1 : 0;
      }
      if (names != 1 || flate != 1) {
        return std::nullopt;
      }
    } else {
      return data;
    }
    const platform::RawInflateResult result =
        platform::zlib_inflate(reinterpret_cast<const std::uint8_t *>(data.data()), data.size(),
                               budget_.content_bytes, inflated);
    if (result.status == platform::RawInflateStatus::output_too_big) {
      refuse("content stream object " + std::to_string(number) + " inflates past " +
             size_text(budget_.content_bytes) + ", more than can be read for its images");
    }
    // A damaged stream gives what it held before the damage, as renderers read it.
    return std::string_view(reinterpret_cast<const char *>(inflated.data()), inflated.size());
  }

  void check_content(std::int32_t number, const PdfTokens &tokens, std::string_view data) {
    std::vector<std::uint8_t> inflated;
    const auto text = content_text(number, tokens, data, inflated);
    if (!text) {
      return;
    }
    if (text->find("Do") != std::string_view::npos) {
      draws_[number] = count_draws(*text);
    }
    // Most content holds no inline image; such content is not lexed for one.
    if (text->find("BI") == std::string_view::npos) {
      return;
    }
    std::size_t pos = 0;
    while (const auto bi = next_inline_image(*text, pos)) {
      pos = check_inline_image(number, *text, *bi);
    }
  }

  // A lexer just good enough to step over strings, comments and names: the position after the
  // next operator "BI", or nothing.
  static std::optional<std::size_t> next_inline_image(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
      const std::size_t word = next_word(text, pos);
      if (word >= text.size()) {
        return std::nullopt;
      }
      pos = word;
      while (pos < text.size() && bounds_is_regular(text[pos])) {
        ++pos;
      }
      if (text.substr(word, pos - word) == "BI") {
        return pos;
      }
    }
    return std::nullopt;
  }

  // The position after the literal string that starts at `pos`.
  static std::size_t string_end(std::string_view text, std::size_t pos) {
    int depth = 0;
    for (; pos < text.size(); ++pos) {
      if (text[pos] == '\\') {
        ++pos;
      } else if (text[pos] == '(') {
        ++depth;
      } else if (text[pos] == ')' && --depth == 0) {
        return pos + 1;
      }
    }
    return text.size();
  }

  // The start of the next run of regular bytes at or after `pos`, past strings and comments.
  static std::size_t next_word(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
      const char c = text[pos];
      if (bounds_is_regular(c)) {
        return pos;
      }
      if (c == '%') {
        while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') {
          ++pos;
        }
      } else if (c == '(') {
        pos = string_end(text, pos);
      } else if (c == '/') {
        ++pos;
        while (pos < text.size() && bounds_is_regular(text[pos])) {
          ++pos;
        }
      } else {
        ++pos;
      }
    }
    return pos;
  }

  static std::optional<double> inline_claim(const PdfTokens &tokens, std::string_view key,
                                            std::string_view long_key) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].kind == PdfTokenKind::Name &&
          (tokens[i].text == key || tokens[i].text == long_key) &&
          tokens[i + 1].kind == PdfTokenKind::Number) {
        return tokens[i + 1].value;
      }
    }
    return std::nullopt;
  }

  // Checks the inline image whose dictionary starts at `start`; the position to go on from.
  std::size_t check_inline_image(std::int32_t number, std::string_view text, std::size_t start) {
    std::size_t pos = start;
    std::size_t id = std::string_view::npos;
    for (std::size_t count = 0; count < kInlineDictionaryTokens; ++count) {
      const std::size_t word = next_word(text, pos);
      if (word >= text.size()) {
        return text.size();
      }
      pos = word;
      while (pos < text.size() && bounds_is_regular(text[pos])) {
        ++pos;
      }
      const std::string_view run = text.substr(word, pos - word);
      if (run == "ID") {
        id = word;
        break;
      }
      if (run == "BI" || run == "EI") {
        return word; // no data here
      }
    }
    if (id == std::string_view::npos) {
      return pos;
    }
    const PdfTokens tokens = tokenize_pdf(text.substr(start, id - start));
    const auto no_names = [](const PdfTokens &, std::size_t, std::size_t) {
      return std::optional<int>();
    };
    const std::size_t data = id + 3;
    const PdfInlineImageMeasure measure =
        tokens.empty() ? PdfInlineImageMeasure{}
                       : measure_inline_image(text, data, tokens, 0, tokens.size() - 1, no_names);
    const std::string what = "an inline image in content stream object " + std::to_string(number);
    // Any number counts here, not only whole ones: a renderer rounds a claim it is given.
    const auto width = inline_claim(tokens, "/W", "/Width");
    const auto height = inline_claim(tokens, "/H", "/Height");
    if (width && height) {
      check_pixels(*width, *height, what);
    }
    if (measure.inflate_overran) {
      refuse("the Flate data of " + what + " gives more than its " + std::to_string(measure.width) +
             " x " + std::to_string(measure.height) + " pixels take (a decompression bomb)");
    }
    inline_inflated_ += measure.inflated;
    if (inline_inflated_ > budget_.inline_inflated_bytes) {
      refuse("the Flate data of the inline images gives more than " +
             size_text(budget_.inline_inflated_bytes) + " together, at " + what);
    }
    return measure.end ? *measure.end + 2 : std::min(data, text.size());
  }

  // The objects kept in object streams (Flate alone), where a page and its resources often
  // stand; an object also written outside them keeps that definition.
  void add_object_stream_members() {
    const std::size_t outside = objects_.size();
    for (std::size_t i = 0; i < outside; ++i) {
      if (!objects_[i].data) {
        continue;
      }
      const PdfTokens tokens = tokenize_pdf(objects_[i].dictionary);
      const auto count = number_of(tokens, "/N");
      const auto first = number_of(tokens, "/First");
      if (!has_pair(tokens, "/Type", "/ObjStm") || !count || !first || *first < 0.0) {
        continue;
      }
      std::vector<std::uint8_t> inflated;
      const auto text = content_text(objects_[i].number, tokens, *objects_[i].data, inflated);
      if (!text || *first > static_cast<double>(text->size())) {
        continue;
      }
      member_texts_.push_back(std::make_unique<std::string>(*text));
      const std::string_view members = *member_texts_.back();
      const auto start = static_cast<std::size_t>(*first);
      const PdfTokens header = tokenize_pdf(members.substr(0, start));
      for (std::size_t k = 0; k + 1 < header.size(); k += 2) {
        const double number = header[k].value;
        const double offset = header[k + 1].value;
        const double next = k + 3 < header.size() ? header[k + 3].value
                                                  : static_cast<double>(members.size() - start);
        if (header[k].kind != PdfTokenKind::Number || !(offset >= 0.0) || !(next >= offset) ||
            start + next > static_cast<double>(members.size()) || !(number >= 0.0) ||
            number > 2147483647.0) {
          break;
        }
        const auto member = static_cast<std::int32_t>(number);
        if (by_number_.count(member) != 0) {
          continue;
        }
        ScannedObject object;
        object.number = member;
        object.dictionary = members.substr(start + static_cast<std::size_t>(offset),
                                           static_cast<std::size_t>(next - offset));
        by_number_[member] = objects_.size();
        objects_.push_back(object);
      }
    }
  }

  const ScannedObject *object_of(std::int32_t number) const {
    const auto found = by_number_.find(number);
    return found == by_number_.end() ? nullptr : &objects_[found->second];
  }

  // The tokens of a dictionary value: inline, or the object a reference names.
  std::optional<PdfTokens> dictionary_of(const PdfTokens &tokens, std::string_view key) const {
    const auto value = find_dict_value(tokens, key);
    if (!value) {
      return std::nullopt;
    }
    if (is_reference_at(tokens, value->first)) {
      const ScannedObject *object = object_of(reference_number(tokens[value->first]));
      if (object == nullptr) {
        return std::nullopt;
      }
      return tokenize_pdf(object->dictionary);
    }
    if (tokens[value->first].kind != PdfTokenKind::DictOpen) {
      return std::nullopt;
    }
    return PdfTokens(tokens.begin() + static_cast<std::ptrdiff_t>(value->first),
                     tokens.begin() + static_cast<std::ptrdiff_t>(value->last) + 1);
  }

  // Names of a resource dictionary's XObjects and the objects they name.
  std::map<std::string, std::int32_t> xobject_names(const PdfTokens &resources) const {
    std::map<std::string, std::int32_t> names;
    const auto xobjects = dictionary_of(resources, "/XObject");
    if (!xobjects) {
      return names;
    }
    std::size_t depth = 0;
    for (std::size_t i = 0; i < xobjects->size(); ++i) {
      const PdfToken &token = (*xobjects)[i];
      depth += token.kind == PdfTokenKind::DictOpen ? 1 : 0;
      depth -= token.kind == PdfTokenKind::DictClose && depth > 0 ? 1 : 0;
      if (depth == 1 && token.kind == PdfTokenKind::Name && is_reference_at(*xobjects, i + 1)) {
        names[token.text] = reference_number((*xobjects)[i + 1]);
      }
    }
    return names;
  }

  // A page's resources, its own or those it inherits.
  std::optional<PdfTokens> page_resources(const PdfTokens &page) const {
    PdfTokens node = page;
    for (int depth = 0; depth < 16; ++depth) {
      if (auto resources = dictionary_of(node, "/Resources")) {
        return resources;
      }
      const auto parent = find_dict_value(node, "/Parent");
      const ScannedObject *object = parent && is_reference_at(node, parent->first)
                                        ? object_of(reference_number(node[parent->first]))
                                        : nullptr;
      if (object == nullptr) {
        return std::nullopt;
      }
      node = tokenize_pdf(object->dictionary);
    }
    return std::nullopt;
  }

  // Pixels a renderer decodes for a page: each image at each draw, through the forms that draw
  // it (the system renderer decodes an image again at every draw). Names that cannot be
  // resolved count nothing.
  void check_page_draws(std::int32_t page, const PdfTokens &tokens) {
    const auto resources = page_resources(tokens);
    const auto names =
        resources ? xobject_names(*resources) : std::map<std::string, std::int32_t>{};
    std::vector<std::int32_t> contents;
    if (const auto value = find_dict_value(tokens, "/Contents")) {
      for (std::size_t k = value->first; k <= value->last; ++k) {
        if (is_reference_at(tokens, k)) {
          contents.push_back(reference_number(tokens[k]));
          k += 2;
        }
      }
    }
    double drawn = 0.0;
    for (const std::int32_t content : contents) {
      drawn += stream_draws(content, names, 0);
    }
    if (drawn > static_cast<double>(budget_.drawn_pixels)) {
      refuse("page object " + std::to_string(page) + " draws images of " + claim_text(drawn) +
             " pixels in all, more than the " + std::to_string(budget_.drawn_pixels) +
             " a page may have decoded (an image is decoded again at each draw)");
    }
  }

  // How often a content stream draws each XObject name.
  static std::map<std::string, std::uint64_t> count_draws(std::string_view text) {
    std::map<std::string, std::uint64_t> draws;
    std::string_view last_name;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '/') {
        const std::size_t name = pos++;
        while (pos < text.size() && bounds_is_regular(text[pos])) {
          ++pos;
        }
        last_name = text.substr(name, pos - name);
        continue;
      }
      if (c == '(') {
        pos = string_end(text, pos);
        continue;
      }
      if (c == '%') {
        while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') {
          ++pos;
        }
        continue;
      }
      if (!bounds_is_regular(c)) {
        ++pos;
        continue;
      }
      const std::size_t word = pos;
      while (pos < text.size() && bounds_is_regular(text[pos])) {
        ++pos;
      }
      const std::string_view run = text.substr(word, pos - word);
      if (run == "Do" && !last_name.empty()) {
        ++draws[std::string(last_name)];
      } else if (run == "ID") {
        // Inline image data is passed by its end marker; its own size is checked elsewhere.
        const std::size_t end = text.find("EI", pos);
        pos = end == std::string_view::npos ? text.size() : end + 2;
      }
      last_name = {};
    }
    return draws;
  }

  // Pixels the images drawn by one content stream claim, each counted at each of its draws.
  double stream_draws(std::int32_t number, const std::map<std::string, std::int32_t> &names,
                      int depth) {
    const auto counted = draws_.find(number);
    if (counted == draws_.end() || depth > 16) {
      return 0.0;
    }
    const std::map<std::string, std::uint64_t> &draws = counted->second;
    double drawn = 0.0;
    for (const auto &[name, count] : draws) {
      const auto found = names.find(name);
      if (found != names.end()) {
        drawn += static_cast<double>(count) * xobject_pixels(found->second, names, depth);
      }
    }
    return drawn;
  }

  // Pixels one draw of an XObject decodes: an image's claim, or what a form draws.
  double xobject_pixels(std::int32_t number, const std::map<std::string, std::int32_t> &names,
                        int depth) {
    const XObjectInfo &info = xobject_info(number);
    if (!info.form) {
      return info.pixels;
    }
    if (forms_in_progress_.count(number) != 0) {
      return 0.0;
    }
    if (const auto known = form_pixels_.find(number); known != form_pixels_.end()) {
      return known->second;
    }
    // Forms without resources of their own are counted anew for each use; nested deep and wide,
    // they could keep the count going for ever.
    if (++form_counts_ > kFormCounts) {
      refuse("its forms draw one another more often than can be counted");
    }
    forms_in_progress_.insert(number);
    // A form without resources of its own uses those of what draws it.
    const double drawn = stream_draws(number, info.names ? *info.names : names, depth + 1);
    forms_in_progress_.erase(number);
    if (info.names) {
      form_pixels_[number] = drawn;
    }
    return drawn;
  }

  // What an XObject is, read once: an image's claimed pixels, or a form and its own names.
  struct XObjectInfo {
    double pixels = 0.0;
    bool form = false;
    std::optional<std::map<std::string, std::int32_t>> names;
  };

  const XObjectInfo &xobject_info(std::int32_t number) {
    if (const auto known = xobjects_.find(number); known != xobjects_.end()) {
      return known->second;
    }
    XObjectInfo info;
    const ScannedObject *object = object_of(number);
    if (object != nullptr && object->data) {
      const PdfTokens tokens = tokenize_pdf(object->dictionary);
      if (has_pair(tokens, "/Subtype", "/Image")) {
        const auto width = number_of(tokens, "/Width");
        const auto height = number_of(tokens, "/Height");
        info.pixels = width && height && *width >= 1.0 && *height >= 1.0 ? *width * *height : 0.0;
      } else if (has_pair(tokens, "/Subtype", "/Form")) {
        info.form = true;
        if (const auto resources = dictionary_of(tokens, "/Resources")) {
          info.names = xobject_names(*resources);
        }
      }
    }
    return xobjects_.emplace(number, std::move(info)).first->second;
  }

  const std::string &path_;
  const PdfRenderBudget &budget_;
  std::vector<ScannedObject> objects_;
  std::unordered_map<std::int32_t, std::size_t> by_number_;
  mutable std::unordered_map<std::int32_t, std::optional<double>> numbers_;
  std::vector<std::unique_ptr<std::string>> member_texts_;
  std::set<std::int32_t> forms_in_progress_;
  std::unordered_map<std::int32_t, double> form_pixels_;
  std::size_t form_counts_ = 0;
  std::unordered_map<std::int32_t, XObjectInfo> xobjects_;
  // How often each content stream draws each XObject name; streams that draw none are absent.
  std::unordered_map<std::int32_t, std::map<std::string, std::uint64_t>> draws_;
  std::uint64_t inline_inflated_ = 0;
};

} // namespace

void check_pdf_render_bounds(std::string_view bytes, const std::string &path,
                             const PdfRenderBudget &budget) {
  BoundsCheck(bytes, path, budget).run();
}

} // namespace pelmo
