#include "image/pdf_spot_rewrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "image/pdf_object_reader.h"
#include "image/pdf_spot_colour.h"
#include "image/pdf_spot_painters.h"
#include "image/pdf_spot_white.h"

namespace pelmo {

namespace {

constexpr std::string_view kPaperFill = " 1 g";
constexpr std::string_view kPaperStroke = " 1 G";

struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

std::string number_text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// One pass over the page's content streams, in order, with the graphics state carried from one
// stream to the next as the renderers do.
class WhiteRewriter {
public:
  WhiteRewriter(const SpotColourSpaceTable &spaces,
                const std::map<std::string, PdfOverprintSetting> &overprint,
                const std::set<std::string> &white_images,
                const std::set<std::string> &unreadable_images,
                const std::set<std::string> &white_forms)
      : spaces_(spaces), overprint_(overprint), white_images_(white_images),
        unreadable_images_(unreadable_images), white_forms_(white_forms) {}

  // The stream with its white paints rewritten; nothing when it needs no change.
  std::optional<std::string> run(std::string_view data) {
    const PdfTokens tokens = tokenize_pdf(data);
    data_ = data;
    tokens_ = &tokens;
    edits_.clear();
    operands_.clear();
    previous_end_ = 0;
    for (std::size_t i = 0; i < tokens.size() && !aborted_; ++i) {
      const PdfToken &t = tokens[i];
      if (t.kind == PdfTokenKind::Word && t.text != "true" && t.text != "false" &&
          t.text != "null") {
        if (t.text == "BI") {
          i = skip_inline_image(i);
        } else {
          execute(t);
        }
        operands_.clear();
        previous_end_ = std::min(end_of(tokens[i]), data.size());
        continue;
      }
      if (operands_.size() >= kPainterMaxOperands) {
        aborted_ = true;
        break;
      }
      operands_.push_back(i);
    }
    tokens_ = nullptr;
    if (aborted_ || edits_.empty()) {
      return std::nullopt;
    }
    std::string out;
    out.reserve(data.size() + edits_.size() * 8);
    std::size_t at = 0;
    for (const Edit &edit : edits_) {
      if (edit.begin < at || edit.end < edit.begin || edit.end > data.size()) {
        continue; // edits come in order; one that does not is left out
      }
      out.append(data.substr(at, edit.begin - at));
      out += edit.text;
      at = edit.end;
    }
    out.append(data.substr(at));
    return out;
  }

  bool aborted() const { return aborted_; }
  const std::set<std::string> &unreached() const { return unreached_; }

private:
  struct State {
    std::string fill_space;
    std::string stroke_space;
    bool fill_overprint = false;
    bool stroke_overprint = false;
    double text_mode = 0.0;
  };

  static std::size_t end_of(const PdfToken &t) { return t.offset + t.text.size(); }

  const SpotColourSpace *space_of(const std::string &name) const {
    const auto it = spaces_.find(name);
    return it == spaces_.end() ? nullptr : &it->second;
  }
  // A space whose only colourant is white ink: it paints nothing in colour.
  bool plain_white(const std::string &name) const {
    const SpotColourSpace *space = space_of(name);
    return space != nullptr && space->colorant_count <= 1;
  }

  std::string last_name() const {
    for (auto it = operands_.rbegin(); it != operands_.rend(); ++it) {
      if ((*tokens_)[*it].kind == PdfTokenKind::Name) {
        return decode_pdf_name((*tokens_)[*it].text);
      }
    }
    return {};
  }

  // Replaces the operator and its operands.
  void replace_call(const PdfToken &op, std::string_view text) {
    edits_.push_back(Edit{previous_end_, end_of(op), std::string(text)});
  }
  void replace_operator(const PdfToken &op, std::string_view text) {
    edits_.push_back(Edit{op.offset, end_of(op), std::string(text)});
  }

  void set_colour(const PdfToken &op, bool fill) {
    const std::string &name = fill ? state_.fill_space : state_.stroke_space;
    if (plain_white(name)) {
      replace_call(op, fill ? kPaperFill : kPaperStroke);
      return;
    }
    const SpotColourSpace *space = space_of(name);
    if (space == nullptr) {
      return;
    }
    std::vector<std::size_t> numbers;
    for (const std::size_t index : operands_) {
      if ((*tokens_)[index].kind == PdfTokenKind::Number) {
        numbers.push_back(index);
      }
    }
    if (numbers.size() != space->colorant_count || space->white_index < 0 ||
        static_cast<std::size_t>(space->white_index) >= numbers.size()) {
      unreached_.insert("a DeviceN colour whose tints do not match its colourants");
      return;
    }
    const PdfToken &tint = (*tokens_)[numbers[static_cast<std::size_t>(space->white_index)]];
    edits_.push_back(Edit{tint.offset, end_of(tint), "0"});
  }

  void execute(const PdfToken &op) {
    const std::string &o = op.text;
    if (o == "q") {
      if (saved_.size() >= kPainterMaxSavedStates) {
        aborted_ = true;
      } else {
        saved_.push_back(state_);
      }
    } else if (o == "Q") {
      if (!saved_.empty()) {
        state_ = std::move(saved_.back());
        saved_.pop_back();
      }
    } else if (o == "gs") {
      const auto it = overprint_.find(last_name());
      if (it != overprint_.end()) {
        state_.fill_overprint = it->second.fill.value_or(state_.fill_overprint);
        state_.stroke_overprint = it->second.stroke.value_or(state_.stroke_overprint);
      }
    } else if (o == "cs" || o == "CS") {
      const bool fill = o == "cs";
      (fill ? state_.fill_space : state_.stroke_space) = last_name();
      if (plain_white(fill ? state_.fill_space : state_.stroke_space)) {
        replace_call(op, fill ? kPaperFill : kPaperStroke);
      }
    } else if (o == "sc" || o == "scn") {
      set_colour(op, true);
    } else if (o == "SC" || o == "SCN") {
      set_colour(op, false);
    } else if (o == "g" || o == "rg" || o == "k") {
      state_.fill_space.clear();
    } else if (o == "G" || o == "RG" || o == "K") {
      state_.stroke_space.clear();
    } else if (o == "Tr") {
      for (auto it = operands_.rbegin(); it != operands_.rend(); ++it) {
        if ((*tokens_)[*it].kind == PdfTokenKind::Number) {
          state_.text_mode = (*tokens_)[*it].value;
          break;
        }
      }
    } else if (o == "Do") {
      draw(op);
    } else {
      paint(op);
    }
  }

  void paint(const PdfToken &op) {
    const std::string &o = op.text;
    const bool fill_gone = plain_white(state_.fill_space) && state_.fill_overprint;
    const bool stroke_gone = plain_white(state_.stroke_space) && state_.stroke_overprint;
    if (o == "f" || o == "F" || o == "f*") {
      if (fill_gone) {
        replace_operator(op, "n");
      }
    } else if (o == "S" || o == "s") {
      if (stroke_gone) {
        replace_operator(op, "n");
      }
    } else if (o == "B" || o == "B*" || o == "b" || o == "b*") {
      if (plain_white(state_.fill_space) || plain_white(state_.stroke_space)) {
        unreached_.insert("a path filled and stroked at once, which the white mask leaves out");
      }
      const bool even_odd = o.back() == '*';
      const bool close = o.front() == 'b';
      if (fill_gone && stroke_gone) {
        replace_operator(op, "n");
      } else if (fill_gone) {
        replace_operator(op, close ? "s" : "S");
      } else if (stroke_gone) {
        replace_operator(op, even_odd ? "f*" : "f");
      }
    } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"") {
      if (plain_white(state_.fill_space)) {
        unreached_.insert("text, which the white mask leaves out");
      }
      // Text drawn in white under overprint is drawn invisibly; the mode set before it returns.
      if (fill_gone && state_.text_mode == 0.0) {
        edits_.push_back(Edit{previous_end_, previous_end_, " 3 Tr "});
        edits_.push_back(Edit{end_of(op), end_of(op), " " + number_text(state_.text_mode) + " Tr"});
      }
    }
  }

  void draw(const PdfToken &op) {
    const std::string name = last_name();
    if (white_images_.count(name) != 0) {
      // The image's own unit square: paper white without overprint, nothing with it.
      replace_call(op, state_.fill_overprint ? " " : " q 1 g 0 0 1 1 re f Q");
    } else if (unreadable_images_.count(name) != 0) {
      unreached_.insert("a white image whose samples cannot be read");
    } else if (white_forms_.count(name) != 0) {
      unreached_.insert("a form XObject");
    }
  }

  // Inline image data is not PDF syntax; its tokens are skipped up to the EI that ends it.
  std::size_t skip_inline_image(std::size_t at) {
    const PdfTokens &tokens = *tokens_;
    std::size_t id = at + 1;
    while (id < tokens.size() &&
           !(tokens[id].kind == PdfTokenKind::Word && tokens[id].text == "ID")) {
      ++id;
    }
    for (std::size_t k = at + 1; k < id; ++k) {
      const PdfToken &t = tokens[k];
      const bool stencil = (t.text == "/IM" || t.text == "/ImageMask") && k + 1 < id &&
                           tokens[k + 1].text == "true" && space_of(state_.fill_space) != nullptr;
      if (t.kind == PdfTokenKind::Name &&
          (space_of(decode_pdf_name(t.text)) != nullptr || stencil)) {
        unreached_.insert("an inline image");
      }
    }
    if (id >= tokens.size()) {
      return tokens.size() - 1;
    }
    std::size_t search = end_of(tokens[id]);
    std::size_t ei = std::string_view::npos;
    while ((search = data_.find("EI", search)) != std::string_view::npos) {
      const bool before = search > 0 && skip_pdf_space(data_, search - 1) != search - 1;
      const bool after =
          search + 2 >= data_.size() || skip_pdf_space(data_, search + 2) != search + 2;
      if (before && after) {
        ei = search;
        break;
      }
      search += 2;
    }
    if (ei == std::string_view::npos) {
      return tokens.size() - 1;
    }
    std::size_t k = id;
    while (k + 1 < tokens.size() && tokens[k + 1].offset <= ei) {
      ++k;
    }
    return k;
  }

  const SpotColourSpaceTable &spaces_;
  const std::map<std::string, PdfOverprintSetting> &overprint_;
  const std::set<std::string> &white_images_;
  const std::set<std::string> &unreadable_images_;
  const std::set<std::string> &white_forms_;
  State state_;
  std::vector<State> saved_;
  std::string_view data_;
  const PdfTokens *tokens_ = nullptr;
  std::vector<std::size_t> operands_;
  std::vector<Edit> edits_;
  std::size_t previous_end_ = 0;
  bool aborted_ = false;
  std::set<std::string> unreached_;
};

std::optional<std::int32_t> page_object(std::string_view bytes, const PdfObjectTable &table,
                                        std::uint32_t page_index) {
  std::vector<std::int32_t> pages = pdf_page_tree_order(bytes, table);
  if (pages.empty()) {
    for (const auto &[number, object] : table.objects) {
      const PdfTokens &tokens = table.tokens_of(number);
      for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].text == "/Type" && tokens[i + 1].text == "/Page") {
          pages.push_back(number);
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

std::vector<std::int32_t> content_objects(const PdfObjectTable &table, std::int32_t page) {
  const PdfTokens &tokens = table.tokens_of(page);
  const auto value = find_dict_value(tokens, "/Contents");
  if (!value) {
    return {};
  }
  if (is_reference_at(tokens, value->first)) {
    return {reference_number(tokens[value->first])};
  }
  std::vector<std::int32_t> objects;
  if (tokens[value->first].kind != PdfTokenKind::ArrayOpen) {
    return objects;
  }
  for (std::size_t k = value->first + 1; k < value->last; ++k) {
    if (is_reference_at(tokens, k)) {
      objects.push_back(reference_number(tokens[k]));
      k += 2;
    }
  }
  return objects;
}

// The form's dictionary, its resources and what they refer to, and its content, lower-cased:
// enough to tell whether white may be drawn inside it.
bool form_may_draw_white(const PdfObjectTable &table, std::int32_t form) {
  const PdfIndirectObject *object = table.find(form);
  if (object == nullptr) {
    return false;
  }
  std::string text = object->body.substr(0, object->body.find("stream"));
  const PdfTokens &tokens = table.tokens_of(form);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_reference_at(tokens, i)) {
      if (const PdfIndirectObject *ref = table.find(reference_number(tokens[i]))) {
        text += ' ' + ref->body.substr(0, ref->body.find("stream"));
      }
      i += 2;
    }
  }
  if (const auto data = extract_stream_data(object->body, kSpotWhiteContentCap)) {
    text += ' ' + *data;
  }
  return has_spot_white_candidate(to_lower_copy(text));
}

struct Trailer {
  std::string root;
  std::int64_t size = 0;
  std::size_t previous_xref = 0;
};

std::optional<Trailer> read_trailer(std::string_view bytes) {
  const auto startxref = bytes.rfind("startxref");
  if (startxref == std::string_view::npos) {
    return std::nullopt;
  }
  const PdfTokens after = tokenize_pdf(bytes.substr(startxref + 9, 32));
  if (after.empty() || after[0].kind != PdfTokenKind::Number || !(after[0].value >= 0.0) ||
      after[0].value >= static_cast<double>(bytes.size())) {
    return std::nullopt;
  }
  Trailer result;
  result.previous_xref = static_cast<std::size_t>(after[0].value);
  // An update chains only onto a cross-reference table.
  if (bytes.substr(result.previous_xref, 4) != "xref") {
    return std::nullopt;
  }
  // A linearized file names its catalog in the first page's trailer, not in the last one.
  std::size_t end = startxref;
  for (int seen = 0; seen < 4 && result.root.empty(); ++seen) {
    const auto trailer = bytes.rfind("trailer", end);
    if (trailer == std::string_view::npos) {
      break;
    }
    const PdfTokens tokens =
        tokenize_pdf(bytes.substr(trailer, std::min<std::size_t>(end - trailer, 4096)));
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].kind != PdfTokenKind::Name) {
        continue;
      }
      if (tokens[i].text == "/Root" && is_reference_at(tokens, i + 1) && result.root.empty()) {
        result.root = tokens[i + 1].text + " " + tokens[i + 2].text + " R";
      } else if (tokens[i].text == "/Size" && tokens[i + 1].kind == PdfTokenKind::Number) {
        result.size = std::max(
            result.size, static_cast<std::int64_t>(std::clamp(tokens[i + 1].value, 0.0, 1e9)));
      } else if (tokens[i].text == "/Encrypt") {
        return std::nullopt;
      }
    }
    if (trailer == 0) {
      break;
    }
    end = trailer - 1;
  }
  if (result.root.empty()) {
    return std::nullopt;
  }
  return result;
}

std::string
append_update(std::string_view bytes, const Trailer &trailer,
              const std::map<std::int32_t, std::pair<std::int32_t, std::string>> &streams) {
  std::string out(bytes);
  if (out.empty() || out.back() != '\n') {
    out += '\n';
  }
  std::map<std::int32_t, std::pair<std::size_t, std::int32_t>> offsets;
  std::int64_t size = trailer.size;
  for (const auto &[number, stream] : streams) {
    offsets[number] = {out.size(), stream.first};
    out += std::to_string(number) + " " + std::to_string(stream.first) + " obj\n<< /Length " +
           std::to_string(stream.second.size()) + " >>\nstream\n" + stream.second +
           "\nendstream\nendobj\n";
    size = std::max<std::int64_t>(size, std::int64_t{number} + 1);
  }
  const std::size_t xref = out.size();
  out += "xref\n";
  for (const auto &[number, entry] : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu %05d n \n", entry.first, entry.second);
    out += std::to_string(number) + " 1\n" + line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + trailer.root + " /Prev " +
         std::to_string(trailer.previous_xref) + " >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

std::string join(const std::set<std::string> &items) {
  std::string out;
  for (const std::string &item : items) {
    out += (out.empty() ? "" : ", ") + item;
  }
  return out;
}

} // namespace

PdfWhiteRewrite rewrite_white_out_of_colour(std::string_view bytes, std::uint32_t page_index) {
  PdfWhiteRewrite result;
  const std::string lower = to_lower_copy(bytes);
  if (lower.find("/objstm") != std::string::npos ||
      lower.find("/type /xref") != std::string::npos ||
      lower.find("/type/xref") != std::string::npos) {
    result.unreached = "the file keeps objects in object streams";
    return result;
  }
  const auto trailer = read_trailer(bytes);
  if (!trailer) {
    result.unreached = "the file has no readable cross-reference table or is encrypted";
    return result;
  }
  const PdfObjectTable table = scan_indirect_objects(bytes);
  const auto page = page_object(bytes, table, page_index);
  if (!page) {
    result.unreached = "the page cannot be found";
    return result;
  }
  const std::string &page_body = table.find(*page)->body;
  const auto resources = find_inherited_dict_text(page_body, table, "/Resources");
  if (!resources) {
    result.unreached = "the page resources cannot be read";
    return result;
  }
  const SpotColourSpaceTable spaces = build_spot_colour_space_table(*resources, table);
  std::set<std::string> white_images;
  std::set<std::string> unreadable_images;
  for (const auto &[name, number] : build_image_xobject_table(*resources, table)) {
    const auto space = find_image_colour_space(table.tokens_of(number), table, *resources);
    if (!space || !space->is_separation) {
      continue;
    }
    // Only images whose white reaches the mask leave the colour render.
    if (load_white_image(number, table, *resources)) {
      white_images.insert(name);
    } else if (space->is_white) {
      unreadable_images.insert(name);
    }
  }
  std::set<std::string> white_forms;
  for (const auto &[name, number] : build_form_xobject_table(*resources, table)) {
    if (form_may_draw_white(table, number)) {
      white_forms.insert(name);
    }
  }
  const auto overprint = build_overprint_table(*resources, table);
  const std::vector<std::int32_t> objects = content_objects(table, *page);
  if (objects.empty()) {
    result.unreached = "the page content cannot be read";
    return result;
  }
  WhiteRewriter rewriter(spaces, overprint, white_images, unreadable_images, white_forms);
  std::map<std::int32_t, std::pair<std::int32_t, std::string>> streams;
  std::size_t total = 0;
  for (const std::int32_t number : objects) {
    const PdfIndirectObject *object = table.find(number);
    const auto data = object == nullptr
                          ? std::nullopt
                          : extract_stream_data(object->body, kSpotWhiteContentCap - total);
    if (!data) {
      result.unreached = "a content stream cannot be read";
      return result;
    }
    total += data->size();
    if (auto rewritten = rewriter.run(*data)) {
      streams[number] = {object->generation, std::move(*rewritten)};
    }
    if (rewriter.aborted()) {
      result.unreached = "the page content is too complex";
      return result;
    }
  }
  result.unreached = join(rewriter.unreached());
  if (!streams.empty()) {
    result.bytes = append_update(bytes, *trailer, streams);
  }
  return result;
}

} // namespace pelmo
