#include "image/pdf_spot_rewrite.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "image/pdf_object_reader.h"
#include "image/pdf_spot_colour.h"
#include "image/pdf_spot_painters.h"
#include "image/pdf_spot_white.h"

namespace pelmo {

namespace {

constexpr std::string_view kPaperFill = "1 g";
constexpr std::string_view kWholePageEffect =
    "the page renders as the file is, its white ink in its preview colour too";
constexpr std::string_view kObjectEffect =
    "it prints its preview colour; its white comes from the artwork's coverage";
constexpr std::string_view kObjectEffectBesideMask =
    "it prints its preview colour and gets no white ink";
constexpr std::string_view kKnockoutEffect =
    "it knocks out what lies below and prints no colour; its white comes from the artwork's "
    "coverage";
constexpr std::string_view kKnockoutEffectBesideMask =
    "it knocks out what lies below, prints no colour and gets no white ink";
constexpr std::string_view kPaperStroke = "1 G";
std::string token_cap_fault() {
  return "a content stream of more than the reader's limit of " + std::to_string(kPdfMaxTokens) +
         " tokens";
}

struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

bool is_path_operator(std::string_view op) {
  return op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h" || op == "re" ||
         op == "W" || op == "W*";
}

// What the page's resources say about white beyond its colour spaces.
struct WhiteResources {
  const std::string *text = nullptr; // the resources these were read from
  std::map<std::string, PdfOverprintSetting> overprint;
  std::map<std::string, std::int32_t> white_images;      // the white mask takes them
  std::map<std::string, std::int32_t> unreadable_images; // white, samples beyond the reader
  std::set<std::string> stencils;                        // image masks, drawn in the fill colour
  std::map<std::string, std::int32_t> white_forms;
  std::map<std::string, std::int32_t> forms; // every form, for a white colour set before its Do
  std::set<std::string> white_shadings;
  std::map<std::string, std::int32_t> plain_shadings; // in white alone, given by reference
  // White mixed with other colourants, by reference: the copy with its white tint at zero.
  std::map<std::string, std::pair<std::int32_t, std::string>> mixed_shadings;
  std::set<std::string> white_pattern_spaces; // uncoloured patterns in white ink
  std::set<std::string> white_patterns;       // patterns whose cells may draw white
};

// The page's or a form's resources, as the rewrite reads them.
struct WhiteScope {
  std::string resources;
  SpotColourSpaceTable spaces;
  WhiteResources found;
};

std::unique_ptr<WhiteScope> white_scope(const PdfObjectTable &table, std::string resources);
std::optional<std::string> readable_stream(const PdfObjectTable &table, std::int32_t number,
                                           std::size_t cap, std::string &fault);

// The forms the page draws, each read once with its own resources; a form drawn again must
// change alike at each drawing.
struct FormRewrites {
  // What one drawing of a form, from one overprint state, made of it.
  struct Outcome {
    bool preview = false;
    bool knocked_out = false;
    std::set<std::int32_t> paper_images;
    std::set<std::int32_t> paper_shadings;
    std::set<std::int32_t> overprinted_shadings;
    std::map<std::int32_t, std::string> mixed_shadings;
  };
  const PdfObjectTable &table;
  const std::string &page_resources;
  std::map<std::int32_t, std::unique_ptr<WhiteScope>> scopes;
  std::map<std::int32_t, std::string> texts;
  std::set<std::int32_t> changed;
  // Forms changed where they paint in a white colour set before they are drawn.
  std::set<std::int32_t> changed_by_caller;
  // Forms without white of their own drawn in no white colour: left unread, as the file has them.
  std::set<std::int32_t> unread;
  // By form and the state it is drawn in (overprint, colours, text mode): a form drawn again
  // from the same state is not read again.
  std::map<std::pair<std::int32_t, std::string>, Outcome> drawn;
  std::size_t bytes_read = 0; // of all forms together, within the content cap
};

inline constexpr int kMaxFormDepth = 8;

// One pass over the page's content streams, in order, with the graphics state carried from one
// stream to the next as the renderers do. A paint changes only where the white mask takes that
// same paint; everything else the page draws, white or not, is left as the file has it.
class WhiteRewriter {
public:
  WhiteRewriter(const SpotColourSpaceTable &spaces, const WhiteResources &resources,
                PdfColourComponents components, FormRewrites *forms = nullptr, int depth = 0)
      : spaces_(spaces), resources_(resources), components_(std::move(components)), forms_(forms),
        depth_(depth) {}

  // The stream with the paints the white mask takes rewritten; nothing when it needs no change
  // or when the reader gave up on it (see `fault`).
  std::optional<std::string> run(std::string_view data) {
    data_ = data;
    edits_.clear();
    operands_.clear();
    previous_end_ = 0;
    paint_point_ = 0;
    std::size_t cursor = 0;
    tokens_ = tokenize_pdf(data);
    if (tokens_.empty() && skip_pdf_space(data, 0) < data.size()) {
      fault_ = token_cap_fault();
      return std::nullopt;
    }
    for (std::size_t i = 0; i < tokens_.size() && fault_.empty(); ++i) {
      const PdfToken &t = tokens_[i];
      if (t.offset < cursor) {
        continue; // inside a hexadecimal string
      }
      if (!place_gap(cursor, t.offset)) {
        break;
      }
      if (t.offset < cursor) {
        continue;
      }
      cursor = end_of(t);
      if (t.kind == PdfTokenKind::Word && t.text != "true" && t.text != "false" &&
          t.text != "null") {
        if (t.text == "BI") {
          cursor = skip_inline_image(i);
          if (!fault_.empty()) {
            break;
          }
          i = resync(cursor);
          operands_.clear();
          previous_end_ = cursor;
          paint_point_ = cursor;
          continue;
        }
        if (!is_pdf_content_operator(t.text) && compatibility_ == 0) {
          fault_ = "an operator the reader does not know (" + t.text.substr(0, 16) + ")";
          break;
        }
        execute(t);
        operands_.clear();
        previous_end_ = end_of(t);
        if (!is_path_operator(t.text)) {
          paint_point_ = previous_end_;
        }
        continue;
      }
      if (operands_.size() >= kPainterMaxOperands) {
        fault_ = "the page content is too complex";
        break;
      }
      operands_.push_back(i);
    }
    if (fault_.empty()) {
      place_gap(cursor, data.size());
    }
    if (!fault_.empty() || edits_.empty()) {
      return std::nullopt;
    }
    std::stable_sort(edits_.begin(), edits_.end(),
                     [](const Edit &a, const Edit &b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(data.size() + edits_.size() * 16);
    std::size_t at = 0;
    for (const Edit &edit : edits_) {
      if (edit.begin < at || edit.end < edit.begin || edit.end > data.size()) {
        fault_ = "two changes to the content overlap";
        return std::nullopt;
      }
      out.append(data.substr(at, edit.begin - at));
      out += edit.text;
      at = edit.end;
    }
    out.append(data.substr(at));
    return out;
  }

  // Why the page cannot be rewritten; empty while it can.
  const std::string &fault() const { return fault_; }
  const std::set<std::string> &unreached() const { return unreached_; }
  const std::set<std::string> &knocked_out() const { return knocked_out_; }
  // White images drawn without overprint, to be drawn in paper white.
  const std::set<std::int32_t> &paper_images() const { return paper_images_; }
  const std::set<std::int32_t> &paper_shadings() const { return paper_shadings_; }
  const std::set<std::int32_t> &overprinted_shadings() const { return overprinted_shadings_; }
  const std::map<std::int32_t, std::string> &mixed_shadings() const { return mixed_shadings_; }
  bool took_white() const { return took_white_; }

private:
  // One colour, as the white mask sees it and as the file set it.
  struct Colour {
    std::string space;
    bool white = false;           // the mask paints with it
    std::string set_space;        // the file's own text that chose the space ("/CsW cs")
    std::string set_colour;       // and the colour after it ("1 scn"), when one followed
    std::string knockout;         // what paints it without its white: paper, or white tint 0
    bool plain = false;           // white is its only colourant
    bool spot = false;            // the space is one the mask paints with
    bool pattern = false;         // a pattern that paints white ink, which the mask leaves out
    bool pattern_space = false;   // the space is an uncoloured pattern in white ink
    std::uint32_t colorants = 0;  // of the spot space
    std::int32_t white_index = 0; // of the spot space
    // Set before the form that paints with it.
    bool inherited = false;
    // And its space's name may mean nothing in the form's resources, so only a colour without
    // names sets it again.
    bool foreign = false;
    // A foreign colour painted in its knockout colour, which the form cannot set back: what is
    // set now is paper.
    bool displaced = false;
  };
  struct State {
    Colour fill;
    Colour stroke;
    bool fill_overprint = false;
    bool stroke_overprint = false;
    int text_mode = 0;
  };
  // What becomes of one colour of a paint.
  enum class Act {
    Keep,     // not white ink: as the file has it
    Vanish,   // under overprint: paints nothing
    Knockout, // paints its knockout colour: paper, or its other colourants
    Preview,  // under overprint, beyond the mask: its preview colour, with the warning
  };

  std::size_t end_of(const PdfToken &t) const { return t.offset + t.text.size(); }

  const SpotColourSpace *space_of(const std::string &name) const {
    const auto it = spaces_.find(name);
    return it == spaces_.end() ? nullptr : &it->second;
  }

  std::string last_name() const {
    for (auto it = operands_.rbegin(); it != operands_.rend(); ++it) {
      if (tokens_[*it].kind == PdfTokenKind::Name) {
        return decode_pdf_name(tokens_[*it].text);
      }
    }
    return {};
  }

  // The operator with its operands, as written.
  std::string call_text(const PdfToken &op) const {
    const std::size_t begin = operands_.empty() ? op.offset : tokens_[operands_.front()].offset;
    return std::string(data_.substr(begin, end_of(op) - begin));
  }

  // White space, comments and strings between tokens; anything else is a byte the reader
  // cannot place. A hexadecimal string moves `cursor` past it.
  bool place_gap(std::size_t &cursor, std::size_t until) {
    std::size_t pos = cursor;
    while (true) {
      pos = skip_pdf_space(data_, pos);
      if (pos >= until) {
        cursor = std::max(cursor, pos);
        return true;
      }
      const char c = data_[pos];
      if (c == '(') {
        int depth = 0;
        for (; pos < data_.size(); ++pos) {
          if (data_[pos] == '\\') {
            ++pos;
          } else if (data_[pos] == '(') {
            ++depth;
          } else if (data_[pos] == ')' && --depth == 0) {
            break;
          }
        }
        if (pos >= data_.size()) {
          fault_ = "a string that does not end";
          return false;
        }
        ++pos;
      } else if (c == '<' && (pos + 1 >= data_.size() || data_[pos + 1] != '<')) {
        const std::size_t close = data_.find('>', pos);
        if (close == std::string_view::npos) {
          fault_ = "a hexadecimal string that does not end";
          return false;
        }
        for (std::size_t k = pos + 1; k < close; ++k) {
          const auto b = static_cast<unsigned char>(data_[k]);
          if (!std::isxdigit(b) && b != 0 && b != 9 && b != 10 && b != 12 && b != 13 && b != 32) {
            fault_ = "a hexadecimal string the reader cannot place";
            return false;
          }
        }
        pos = close + 1;
        if (pos > until) {
          cursor = pos;
          return true;
        }
      } else {
        fault_ = "a byte the reader cannot place";
        return false;
      }
      cursor = pos;
    }
  }

  // Index of the token before the first one at or after `at`; the list is read again from
  // there when the bytes of an inline image left it out of step.
  std::size_t resync(std::size_t at) {
    const std::size_t next = skip_pdf_space(data_, at);
    auto it = std::lower_bound(tokens_.begin(), tokens_.end(), at,
                               [](const PdfToken &t, std::size_t o) { return t.offset < o; });
    if (next >= data_.size() || (it != tokens_.end() && it->offset == next)) {
      return static_cast<std::size_t>(it - tokens_.begin()) - 1;
    }
    PdfTokens rest = tokenize_pdf(data_.substr(at));
    if (rest.empty()) {
      fault_ = token_cap_fault();
      return tokens_.size();
    }
    for (PdfToken &t : rest) {
      t.offset += static_cast<std::uint32_t>(at);
    }
    const auto kept = static_cast<std::size_t>(it - tokens_.begin());
    tokens_.erase(it, tokens_.end());
    tokens_.insert(tokens_.end(), std::make_move_iterator(rest.begin()),
                   std::make_move_iterator(rest.end()));
    return kept - 1;
  }

  // A spot colour space starts at tint 1 in each colourant, so it paints white until a colour
  // operator says otherwise.
  void set_space(const PdfToken &op, Colour &colour, bool fill) {
    colour = Colour{};
    colour.space = last_name();
    colour.set_space = call_text(op);
    colour.pattern_space = resources_.white_pattern_spaces.count(colour.space) != 0;
    colour.pattern = colour.pattern_space;
    const SpotColourSpace *space = space_of(colour.space);
    if (space == nullptr) {
      return;
    }
    colour.spot = true;
    colour.colorants = space->colorant_count;
    colour.white_index = space->white_index;
    colour.white = true;
    colour.plain = space->colorant_count <= 1;
    if (colour.plain) {
      colour.knockout = fill ? kPaperFill : kPaperStroke;
      return;
    }
    if (space->white_index < 0 ||
        static_cast<std::uint32_t>(space->white_index) >= space->colorant_count ||
        space->colorant_count > 32) {
      fault_ = "a DeviceN colour whose tints do not match its colourants";
      return;
    }
    for (std::uint32_t k = 0; k < space->colorant_count; ++k) {
      colour.knockout += static_cast<std::int32_t>(k) == space->white_index ? "0 " : "1 ";
    }
    colour.knockout += fill ? "scn" : "SCN";
  }

  void set_colour(const PdfToken &op, Colour &colour, bool fill) {
    if (colour.displaced) {
      // The renderer would read these tints in the paper colour's space.
      fault_ = "tints set in a white colour space chosen before the form is drawn";
      return;
    }
    colour.set_colour = call_text(op);
    colour.white = false;
    colour.knockout.clear();
    colour.pattern = colour.pattern_space || resources_.white_patterns.count(last_name()) != 0;
    if (!colour.spot) {
      return;
    }
    colour.plain = colour.colorants <= 1;
    std::vector<std::size_t> numbers;
    for (const std::size_t index : operands_) {
      if (tokens_[index].kind == PdfTokenKind::Number) {
        numbers.push_back(index);
      }
    }
    if (numbers.empty()) {
      return;
    }
    // As the mask reads it: the white tint, its index clamped to the tints given.
    const auto at = std::clamp<std::int64_t>(colour.white_index, 0,
                                             static_cast<std::int64_t>(numbers.size()) - 1);
    const double tint = tokens_[numbers[static_cast<std::size_t>(at)]].value;
    colour.white = std::isfinite(tint) && tint > 0.0;
    if (!colour.white) {
      return;
    }
    if (colour.plain) {
      colour.knockout = fill ? kPaperFill : kPaperStroke;
      return;
    }
    if (numbers.size() != colour.colorants || colour.white_index < 0 ||
        static_cast<std::size_t>(colour.white_index) >= numbers.size()) {
      fault_ = "a DeviceN colour whose tints do not match its colourants";
      return;
    }
    // The same colour with its white tint at zero, so the other colourants still print.
    const PdfToken &white = tokens_[numbers[static_cast<std::size_t>(colour.white_index)]];
    const std::size_t begin = tokens_[operands_.front()].offset;
    colour.knockout = std::string(data_.substr(begin, white.offset - begin)) + "0" +
                      std::string(data_.substr(end_of(white), end_of(op) - end_of(white)));
  }

  void execute(const PdfToken &op) {
    const std::string &o = op.text;
    if (o == "q") {
      if (saved_.size() >= kPainterMaxSavedStates) {
        fault_ = "the page content is too complex";
      } else {
        saved_.push_back(state_);
      }
    } else if (o == "Q") {
      if (!saved_.empty()) {
        state_ = std::move(saved_.back());
        saved_.pop_back();
      }
    } else if (o == "BX") {
      ++compatibility_;
    } else if (o == "EX") {
      compatibility_ = compatibility_ > 0 ? compatibility_ - 1 : 0;
    } else if (o == "gs") {
      const auto it = resources_.overprint.find(last_name());
      if (it != resources_.overprint.end()) {
        state_.fill_overprint = it->second.fill.value_or(state_.fill_overprint);
        state_.stroke_overprint = it->second.stroke.value_or(state_.stroke_overprint);
      }
    } else if (o == "cs") {
      set_space(op, state_.fill, true);
    } else if (o == "CS") {
      set_space(op, state_.stroke, false);
    } else if (o == "Tr") {
      for (auto it = operands_.rbegin(); it != operands_.rend(); ++it) {
        if (tokens_[*it].kind == PdfTokenKind::Number) {
          const double mode = tokens_[*it].value;
          state_.text_mode = mode >= 0.0 && mode <= 7.0 ? static_cast<int>(mode) : 0;
          break;
        }
      }
    } else if (o == "sc" || o == "scn") {
      set_colour(op, state_.fill, true);
    } else if (o == "SC" || o == "SCN") {
      set_colour(op, state_.stroke, false);
    } else if (o == "g" || o == "rg" || o == "k") {
      state_.fill = Colour{};
    } else if (o == "G" || o == "RG" || o == "K") {
      state_.stroke = Colour{};
    } else if (o == "Do") {
      draw(op);
    } else if (o == "sh") {
      shade(last_name());
    } else {
      paint(op);
    }
  }

  static bool white_space(const Colour &colour) { return colour.spot; }

  // `taken`: the white mask paints this paint in this colour.
  Act act(const Colour &colour, bool overprint, bool taken) {
    const Act a = act_of(colour, overprint, taken);
    caller_colour_ = caller_colour_ || (a != Act::Keep && colour.inherited);
    if (a == Act::Preview && colour.displaced) {
      fault_ = "a white colour set before the form is drawn, painted both with and without "
               "overprint";
    }
    return a;
  }

  static Act act_of(const Colour &colour, bool overprint, bool taken) {
    if (!white_space(colour)) {
      return Act::Keep;
    }
    if (overprint) {
      // A White at tint 0 adds nothing; one the mask takes adds only white ink.
      if (colour.plain && (!colour.white || taken)) {
        return Act::Vanish;
      }
      if (!colour.white) {
        return Act::Keep;
      }
      return taken ? Act::Knockout : Act::Preview;
    }
    return colour.white ? Act::Knockout : Act::Keep;
  }

  // Notes a paint the mask does not take, by what becomes of it.
  void note_unreached(Act fill, Act stroke, const char *what) {
    if (fill == Act::Preview || stroke == Act::Preview) {
      unreached_.insert(what);
    }
    if (fill == Act::Knockout || stroke == Act::Knockout) {
      knocked_out_.insert(what);
    }
  }

  void note_pattern(bool fills, bool strokes) {
    if ((fills && state_.fill.pattern) || (strokes && state_.stroke.pattern)) {
      unreached_.insert("a pattern");
    }
  }

  // The paint between `begin` and `end` in its knockout colours, the file's own colours set
  // again after it.
  void knock_out(std::size_t begin, std::size_t end, Act fill, Act stroke) {
    std::string before;
    std::string after;
    for (const auto &[a, colour] : {std::pair{fill, &state_.fill}, {stroke, &state_.stroke}}) {
      if (a != Act::Knockout) {
        continue;
      }
      before += " " + colour->knockout;
      if (!colour->foreign) {
        after += " " + colour->set_space;
        if (!colour->set_colour.empty()) {
          after += " " + colour->set_colour;
        }
      } else if (!colour->plain) {
        // The knockout kept the DeviceN space: its tints alone set the colour back.
        after += " " + foreign_tints(*colour, colour == &state_.fill);
      } else {
        colour->displaced = true;
      }
    }
    if (before.empty()) {
      return;
    }
    edits_.push_back(Edit{begin, begin, before + " "});
    edits_.push_back(Edit{end, end, after + " "});
  }

  // The tints of a foreign DeviceN colour, written without the names of the caller's resources.
  std::string foreign_tints(const Colour &colour, bool fill) {
    if (!colour.set_colour.empty()) {
      if (colour.set_colour.find('/') != std::string::npos) {
        fault_ = "a white colour set before the form is drawn, with a name in its tints";
      }
      return colour.set_colour;
    }
    std::string tints;
    for (std::uint32_t k = 0; k < colour.colorants; ++k) {
      tints += "1 ";
    }
    return tints + (fill ? "scn" : "SCN");
  }

  void paint(const PdfToken &op) {
    // Most paints of a page are in no white at all.
    if (!state_.fill.spot && !state_.stroke.spot && !state_.fill.pattern &&
        !state_.stroke.pattern) {
      return;
    }
    const std::string &o = op.text;
    if (o == "f" || o == "F" || o == "f*" || o == "S" || o == "s" || o == "B" || o == "B*" ||
        o == "b" || o == "b*") {
      const bool fills = o != "S" && o != "s";
      const bool strokes = o != "f" && o != "F" && o != "f*";
      note_pattern(fills, strokes);
      // The mask does not read the content of forms.
      const bool taken = depth_ == 0;
      const Act fill = fills ? act(state_.fill, state_.fill_overprint, taken) : Act::Keep;
      const Act stroke = strokes ? act(state_.stroke, state_.stroke_overprint, taken) : Act::Keep;
      if (!taken) {
        note_unreached(fill, stroke, "a path");
      }
      if (fill == Act::Keep && stroke == Act::Keep) {
        return;
      }
      took_white_ = took_white_ ||
                    (taken && ((fills && state_.fill.white) || (strokes && state_.stroke.white)));
      const bool fill_left = fills && fill != Act::Vanish;
      const bool stroke_left = strokes && stroke != Act::Vanish;
      if (fill_left != fills || stroke_left != strokes) {
        const bool closes = o == "s" || o == "b" || o == "b*";
        const bool even_odd = o.back() == '*';
        std::string kept = "n";
        if (fill_left && stroke_left) {
          kept = o;
        } else if (fill_left) {
          kept = even_odd ? "f*" : "f";
        } else if (stroke_left) {
          kept = closes ? "s" : "S";
        }
        edits_.push_back(Edit{op.offset, end_of(op), kept});
      }
      knock_out(paint_point_, end_of(op), fill, stroke);
    } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"") {
      paint_text(op);
    }
  }

  void paint_text(const PdfToken &op) {
    const int mode = state_.text_mode;
    const bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
    const bool strokes = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    note_pattern(fills, strokes);
    const Act fill = fills ? act(state_.fill, state_.fill_overprint, false) : Act::Keep;
    const Act stroke = strokes ? act(state_.stroke, state_.stroke_overprint, false) : Act::Keep;
    note_unreached(fill, stroke, "text");
    if (fill == Act::Vanish || stroke == Act::Vanish) {
      const bool fill_left = fills && fill != Act::Vanish;
      const bool stroke_left = strokes && stroke != Act::Vanish;
      int kept = fill_left ? (stroke_left ? 2 : 0) : (stroke_left ? 1 : 3);
      kept += mode >= 4 ? 4 : 0;
      edits_.push_back(Edit{paint_point_, paint_point_, " " + std::to_string(kept) + " Tr "});
      edits_.push_back(Edit{end_of(op), end_of(op), " " + std::to_string(mode) + " Tr "});
    }
    knock_out(paint_point_, end_of(op), fill, stroke);
  }

  // A stencil mask paints the fill colour through its samples.
  void paint_stencil(std::size_t call_begin, std::size_t begin, std::size_t end) {
    note_pattern(true, false);
    const Act fill = act(state_.fill, state_.fill_overprint, false);
    note_unreached(fill, Act::Keep, "a stencil mask");
    if (fill == Act::Vanish) {
      edits_.push_back(Edit{call_begin, end, " "});
    } else {
      knock_out(begin, end, fill, Act::Keep);
    }
  }

  void draw(const PdfToken &op) {
    const std::string name = last_name();
    auto white = resources_.white_images.find(name);
    auto unreadable = resources_.unreadable_images.find(name);
    auto form = resources_.white_forms.find(name);
    if (form == resources_.white_forms.end()) {
      // A form may paint in the colour it is drawn with.
      const auto any = resources_.forms.find(name);
      if (any != resources_.forms.end() && (state_.fill.spot || state_.stroke.spot ||
                                            state_.fill.pattern || state_.stroke.pattern)) {
        form = any;
      } else if (any != resources_.forms.end() && forms_ != nullptr) {
        forms_->unread.insert(any->second);
      }
    }
    if (depth_ > 0 && white != resources_.white_images.end()) {
      // The mask does not read the content of forms.
      unreadable = white;
      white = resources_.white_images.end();
    }
    if (white != resources_.white_images.end()) {
      // Under overprint it adds only white ink; without, it is drawn in paper white through
      // its own masks.
      took_white_ = true;
      if (state_.fill_overprint) {
        edits_.push_back(Edit{previous_end_, end_of(op), " "});
      } else {
        paper_images_.insert(white->second);
      }
    } else if (unreadable != resources_.unreadable_images.end()) {
      if (state_.fill_overprint) {
        unreached_.insert("a white image whose samples cannot be read");
      } else {
        knocked_out_.insert("a white image whose samples cannot be read");
        paper_images_.insert(unreadable->second);
      }
    } else if (resources_.stencils.count(name) != 0) {
      paint_stencil(previous_end_, paint_point_, end_of(op));
    } else if (form != resources_.white_forms.end()) {
      draw_form(form->second);
    }
  }

  // A form's content is rewritten as the page's, from the state it is drawn in; what its white
  // does is told as the form's.
  void draw_form(std::int32_t number) {
    if (forms_ == nullptr || depth_ >= kMaxFormDepth) {
      unreached_.insert("a form XObject");
      return;
    }
    const auto key = std::make_pair(number, state_key());
    if (const auto seen = forms_->drawn.find(key); seen != forms_->drawn.end()) {
      take_form_outcome(seen->second);
      return;
    }
    std::string fault;
    const auto data = readable_stream(forms_->table, number, kSpotWhiteContentCap, fault);
    if (!data) {
      unreached_.insert("a form XObject");
      return;
    }
    forms_->bytes_read += data->size();
    if (forms_->bytes_read > kSpotWhiteContentCap) {
      fault_ = "form XObjects whose content together passes the reader's limit";
      return;
    }
    auto &scope = forms_->scopes[number];
    if (!scope) {
      const PdfIndirectObject *object = forms_->table.find(number);
      const auto own = find_inherited_dict_text(object->body.substr(0, object->body.find("stream")),
                                                forms_->table, "/Resources");
      scope = white_scope(forms_->table, own ? *own : forms_->page_resources);
    }
    const PdfObjectTable &table = forms_->table;
    const std::string &resources = scope->resources;
    WhiteRewriter inner(
        scope->spaces, scope->found,
        [&table, &resources](const PdfTokens &tokens, std::size_t first, std::size_t last) {
          return colour_space_components(tokens, first, last, table, resources);
        },
        forms_, depth_ + 1);
    inner.state_ = state_;
    // A form that reads its caller's resources knows the caller's colour spaces by name.
    const bool shared = resources_.text != nullptr && *resources_.text == resources;
    inner.state_.fill.inherited = true;
    inner.state_.stroke.inherited = true;
    inner.state_.fill.foreign = state_.fill.foreign || !shared;
    inner.state_.stroke.foreign = state_.stroke.foreign || !shared;
    auto rewritten = inner.run(*data);
    if (!inner.fault().empty()) {
      fault_ = inner.fault() + " in a form XObject";
      return;
    }
    std::string text = rewritten ? std::move(*rewritten) : *data;
    const auto [drawn, first] = forms_->texts.emplace(number, text);
    if (!first && drawn->second != text) {
      fault_ =
          "a form XObject drawn more than once, whose white paints differ between its drawings";
      return;
    }
    if (rewritten) {
      forms_->changed.insert(number);
      if (inner.caller_colour_) {
        forms_->changed_by_caller.insert(number);
      }
    }
    FormRewrites::Outcome outcome{!inner.unreached_.empty(),
                                  !inner.knocked_out_.empty(),
                                  std::move(inner.paper_images_),
                                  std::move(inner.paper_shadings_),
                                  std::move(inner.overprinted_shadings_),
                                  std::move(inner.mixed_shadings_)};
    take_form_outcome(forms_->drawn.emplace(key, std::move(outcome)).first->second);
  }

  // What a form's rewrite depends on of the state it is drawn in.
  std::string state_key() const {
    std::string key = std::to_string(state_.fill_overprint) +
                      std::to_string(state_.stroke_overprint) + std::to_string(state_.text_mode);
    for (const Colour *c : {&state_.fill, &state_.stroke}) {
      if (!c->spot && !c->pattern) {
        key += "\x1f-"; // no paint of the form changes in it
        continue;
      }
      key += '\x1f' + c->space + '\x1f' + c->set_space + '\x1f' + c->set_colour + '\x1f' +
             c->knockout + '\x1f' + std::to_string(c->white) + std::to_string(c->plain) +
             std::to_string(c->spot) + std::to_string(c->pattern) +
             std::to_string(c->pattern_space) + std::to_string(c->inherited) +
             std::to_string(c->foreign) + std::to_string(c->displaced) + ' ' +
             std::to_string(c->colorants) + ' ' + std::to_string(c->white_index);
    }
    return key;
  }

  void take_form_outcome(const FormRewrites::Outcome &outcome) {
    if (outcome.preview) {
      unreached_.insert("a form XObject");
    }
    if (outcome.knocked_out) {
      knocked_out_.insert("a form XObject");
    }
    paper_images_.insert(outcome.paper_images.begin(), outcome.paper_images.end());
    paper_shadings_.insert(outcome.paper_shadings.begin(), outcome.paper_shadings.end());
    overprinted_shadings_.insert(outcome.overprinted_shadings.begin(),
                                 outcome.overprinted_shadings.end());
    mixed_shadings_.insert(outcome.mixed_shadings.begin(), outcome.mixed_shadings.end());
  }
  // A shading paints its own colour space. Without overprint one in white alone is drawn in
  // paper white; the mask takes none.
  void shade(const std::string &name) {
    if (resources_.white_shadings.count(name) == 0) {
      return;
    }
    const auto plain = resources_.plain_shadings.find(name);
    const auto mixed = resources_.mixed_shadings.find(name);
    if (mixed != resources_.mixed_shadings.end()) {
      // Its other colourants print; without overprint its white tint is at zero.
      if (state_.fill_overprint) {
        unreached_.insert("a shading");
        overprinted_shadings_.insert(mixed->second.first);
      } else {
        knocked_out_.insert("a shading");
        mixed_shadings_.insert(mixed->second);
      }
    } else if (state_.fill_overprint || plain == resources_.plain_shadings.end()) {
      unreached_.insert("a shading");
      if (plain != resources_.plain_shadings.end()) {
        overprinted_shadings_.insert(plain->second);
      }
    } else {
      knocked_out_.insert("a shading");
      paper_shadings_.insert(plain->second);
    }
  }

  // Inline image data is not PDF syntax: it is passed over by its known length. Answers the
  // offset just past its "EI".
  std::size_t skip_inline_image(std::size_t at) {
    std::size_t id = at + 1;
    while (id < tokens_.size() &&
           !(tokens_[id].kind == PdfTokenKind::Word && tokens_[id].text == "ID")) {
      ++id;
    }
    if (id >= tokens_.size()) {
      fault_ = "an inline image without data";
      return data_.size();
    }
    bool stencil = false;
    bool white = false;
    for (std::size_t k = at + 1; k < id; ++k) {
      const PdfToken &t = tokens_[k];
      if (t.kind != PdfTokenKind::Name) {
        continue;
      }
      stencil = stencil || ((t.text == "/IM" || t.text == "/ImageMask") && k + 1 < id &&
                            tokens_[k + 1].text == "true");
      white = white || space_of(decode_pdf_name(t.text)) != nullptr;
    }
    // One white-space byte ends "ID"; the data follows it.
    const std::size_t data = end_of(tokens_[id]) + 1;
    const auto ei = find_inline_image_end(data_, data, tokens_, at + 1, id - 1, components_);
    if (!ei) {
      fault_ = "an inline image whose data does not end where its size says";
      return data_.size();
    }
    const std::size_t end = *ei + 2;
    if (stencil) {
      paint_stencil(tokens_[at].offset, paint_point_, end);
    } else if (white && state_.fill_overprint) {
      unreached_.insert("an inline image");
    } else if (white) {
      // Beyond the mask, but its unit square still knocks out in paper white.
      knocked_out_.insert("an inline image");
      edits_.push_back(Edit{tokens_[at].offset, end, "q 1 g 0 0 1 1 re f Q"});
    }
    return end;
  }

  const SpotColourSpaceTable &spaces_;
  const WhiteResources &resources_;
  PdfColourComponents components_;
  State state_;
  std::vector<State> saved_;
  std::string_view data_;
  PdfTokens tokens_;
  std::vector<std::size_t> operands_;
  std::vector<Edit> edits_;
  std::size_t previous_end_ = 0;
  std::size_t paint_point_ = 0; // after the last operator that is not part of a path
  int compatibility_ = 0;
  bool took_white_ = false;
  std::string fault_;
  std::set<std::string> unreached_;   // under overprint: their preview colour
  std::set<std::string> knocked_out_; // without it: paper white, white from elsewhere
  std::set<std::int32_t> paper_images_;
  std::set<std::int32_t> paper_shadings_;
  std::set<std::int32_t> overprinted_shadings_;
  std::map<std::int32_t, std::string> mixed_shadings_;
  FormRewrites *forms_ = nullptr;
  int depth_ = 0;              // forms within forms
  bool caller_colour_ = false; // a paint changed in a colour set before the form was drawn
};

// Whether a form changed for the colour it is drawn with is also drawn, in another colour, by
// a form left unread (or inside one): the one text cannot serve both.
bool unread_form_draws_changed(const PdfObjectTable &table, const FormRewrites &forms) {
  if (forms.changed_by_caller.empty()) {
    return false;
  }
  std::set<std::int32_t> seen;
  std::vector<std::int32_t> next(forms.unread.begin(), forms.unread.end());
  while (!next.empty()) {
    const std::int32_t number = next.back();
    next.pop_back();
    if (!seen.insert(number).second) {
      continue;
    }
    if (forms.changed_by_caller.count(number) != 0) {
      return true;
    }
    const PdfIndirectObject *object = table.find(number);
    if (object == nullptr) {
      continue;
    }
    const auto data = extract_stream_data(object->body, kSpotWhiteContentCap);
    if (data && data->find("Do") == std::string::npos) {
      continue;
    }
    const auto own = find_inherited_dict_text(object->body.substr(0, object->body.find("stream")),
                                              table, "/Resources");
    for (const auto &[name, inner] :
         build_form_xobject_table(own ? *own : forms.page_resources, table)) {
      next.push_back(inner);
    }
  }
  return false;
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

// The object with the entries `dropped` left out of its dictionary and `added` put in; its stream
// as the file has it, or `data` unfiltered in its place when given. Nothing when its stream does
// not end where its /Length says.
std::optional<std::string> rewritten_object(const PdfObjectTable &table, std::int32_t number,
                                            std::set<std::string> dropped, const std::string &added,
                                            const std::optional<std::string> &data) {
  const PdfIndirectObject *object = table.find(number);
  if (object == nullptr) {
    return std::nullopt;
  }
  const std::string &body = object->body;
  const bool has_stream = body.find("stream") != std::string::npos;
  if (has_stream && !stream_length_ends_stream(body, table)) {
    return std::nullopt;
  }
  if (data) {
    if (!has_stream) {
      return std::nullopt;
    }
    dropped.insert({"/Length", "/Filter", "/DecodeParms"});
  }
  const PdfTokens &tokens = table.tokens_of(number);
  if (tokens.empty() || tokens[0].kind != PdfTokenKind::DictOpen) {
    return std::nullopt;
  }
  const std::size_t close = matching_close(tokens, 0);
  if (close >= tokens.size()) {
    return std::nullopt;
  }
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 1; i < close;) {
    if (tokens[i].kind != PdfTokenKind::Name || i + 1 >= close) {
      ++i;
      continue;
    }
    const std::size_t end = object_end(tokens, i + 1);
    if (end >= close) {
      return std::nullopt;
    }
    if (dropped.count(tokens[i].text) != 0) {
      out.append(body, at, tokens[i].offset - at);
      at = tokens[end].offset + tokens[end].text.size();
    }
    i = end + 1;
  }
  out.append(body, at, tokens[close].offset - at);
  out += " " + added + " ";
  if (!data) {
    out.append(body, tokens[close].offset, std::string::npos);
    return out;
  }
  out += "/Length " + std::to_string(data->size()) + " >>\nstream\n" + *data + "\nendstream";
  return out;
}

// The image as the file has it, but every sample paper white: its masks, soft mask and data
// stay, so it knocks out exactly where it is drawn.
std::optional<std::string> paper_image(const PdfObjectTable &table, std::int32_t image) {
  return rewritten_object(table, image, {"/ColorSpace", "/Decode"},
                          "/ColorSpace /DeviceGray /Decode [1 1]", std::nullopt);
}

// The shading as the file has it, but every tint of it paper white.
std::optional<std::string> paper_shading(const PdfObjectTable &table, std::int32_t shading) {
  return rewritten_object(table, shading, {"/ColorSpace"},
                          "/ColorSpace [/Separation /White /DeviceGray << /FunctionType 2 /Domain "
                          "[0 1] /C0 [1] /C1 [1] /N 1 >>]",
                          std::nullopt);
}

// The shading's colour space, when it is a spot space the mask knows.
std::optional<SpotColourSpace> shading_space(const PdfObjectTable &table, std::int32_t shading,
                                             const SpotColourSpaceTable &spaces) {
  const PdfTokens &tokens = table.tokens_of(shading);
  const auto value = find_dict_value(tokens, "/ColorSpace");
  if (!value || value->first >= tokens.size()) {
    return std::nullopt;
  }
  const PdfToken &head = tokens[value->first];
  if (head.kind == PdfTokenKind::Name) {
    const auto named = spaces.find(decode_pdf_name(head.text));
    if (named != spaces.end()) {
      return named->second;
    }
  }
  return resolve_spot_colour_space(tokens, value->first, object_end(tokens, value->first), table);
}

// Whether the shading's colour space has white as its only colourant.
bool shading_in_white_alone(const PdfObjectTable &table, std::int32_t shading,
                            const SpotColourSpaceTable &spaces) {
  const auto space = shading_space(table, shading, spaces);
  return space && space->colorant_count <= 1;
}

// The shading with white mixed into its colours, its white tint at zero throughout, so its other
// colourants print as the file has them. Only an exponential function written in the shading,
// with both its end colours given, is changed; nothing for any other.
std::optional<std::string> shading_without_white(const PdfObjectTable &table, std::int32_t shading,
                                                 const SpotColourSpaceTable &spaces) {
  const auto space = shading_space(table, shading, spaces);
  if (!space || space->colorant_count <= 1 || space->white_index < 0 ||
      static_cast<std::uint32_t>(space->white_index) >= space->colorant_count) {
    return std::nullopt;
  }
  const PdfIndirectObject *object = table.find(shading);
  const PdfTokens &tokens = table.tokens_of(shading);
  const auto function = find_dict_value(tokens, "/Function");
  if (object == nullptr || !function || function->first >= tokens.size() ||
      tokens[function->first].kind != PdfTokenKind::DictOpen) {
    return std::nullopt;
  }
  const std::size_t open = function->first;
  const std::size_t close = matching_close(tokens, open);
  if (close >= tokens.size()) {
    return std::nullopt;
  }
  const std::string &body = object->body;
  std::string text;
  std::size_t at = tokens[open].offset;
  bool exponential = false;
  int ends = 0;
  for (std::size_t k = open + 1; k < close;) {
    const std::size_t end = object_end(tokens, k + 1);
    if (tokens[k].kind != PdfTokenKind::Name || end >= close) {
      return std::nullopt;
    }
    const std::string &key = tokens[k].text;
    if (key == "/FunctionType") {
      exponential = tokens[k + 1].kind == PdfTokenKind::Number && tokens[k + 1].value == 2.0;
    } else if (key == "/C0" || key == "/C1") {
      if (tokens[k + 1].kind != PdfTokenKind::ArrayOpen ||
          end - k - 2 != static_cast<std::size_t>(space->colorant_count)) {
        return std::nullopt;
      }
      const PdfToken &white = tokens[k + 2 + static_cast<std::size_t>(space->white_index)];
      if (white.kind != PdfTokenKind::Number) {
        return std::nullopt;
      }
      text.append(body, at, white.offset - at);
      text += "0";
      at = white.offset + white.text.size();
      ++ends;
    }
    k = end + 1;
  }
  if (!exponential || ends != 2) {
    return std::nullopt;
  }
  text.append(body, at, tokens[close].offset + tokens[close].text.size() - at);
  return rewritten_object(table, shading, {"/Function"}, "/Function " + text, std::nullopt);
}

std::unique_ptr<WhiteScope> white_scope(const PdfObjectTable &table, std::string resources) {
  auto scope = std::make_unique<WhiteScope>();
  scope->resources = std::move(resources);
  const std::string &text = scope->resources;
  scope->found.text = &text;
  scope->spaces = build_spot_colour_space_table(text, table);
  const SpotColourSpaceTable &spaces = scope->spaces;
  WhiteResources &found = scope->found;
  for (const auto &[name, number] : build_image_xobject_table(text, table)) {
    const PdfTokens &image = table.tokens_of(number);
    for (std::size_t k = 0; k + 1 < image.size(); ++k) {
      if (image[k].text == "/ImageMask" && image[k + 1].text == "true") {
        found.stencils.insert(name);
      }
    }
    const auto space = find_image_colour_space(image, table, text);
    if (!space || !space->is_separation) {
      continue;
    }
    // Only images whose white reaches the mask leave the colour render.
    if (load_white_image(number, table, text)) {
      found.white_images[name] = number;
    } else if (space->is_white) {
      found.unreadable_images[name] = number;
    }
  }
  for (const auto &[name, number] : build_form_xobject_table(text, table)) {
    found.forms[name] = number;
    if (form_may_draw_white(table, number)) {
      found.white_forms[name] = number;
    }
  }
  found.white_shadings = white_shading_names(text, table, spaces);
  for (const auto &[name, number] : build_shading_table(text, table)) {
    if (found.white_shadings.count(name) == 0) {
      continue;
    }
    if (shading_in_white_alone(table, number, spaces)) {
      found.plain_shadings[name] = number;
    } else if (auto copy = shading_without_white(table, number, spaces)) {
      found.mixed_shadings[name] = {number, std::move(*copy)};
    }
  }
  found.white_pattern_spaces = white_pattern_space_names(text, table, spaces);
  for (const auto &[name, number] : build_pattern_table(text, table)) {
    if (form_may_draw_white(table, number)) {
      found.white_patterns.insert(name);
    }
  }
  found.overprint = build_overprint_table(text, table);
  return scope;
}

// The stream's data when it is decoded as the renderers decode it; else nothing and `fault`
// says why. The copy is written unfiltered.
std::optional<std::string> readable_stream(const PdfObjectTable &table, std::int32_t number,
                                           std::size_t cap, std::string &fault) {
  const PdfIndirectObject *object = table.find(number);
  if (object == nullptr) {
    fault = "a content stream cannot be read";
    return std::nullopt;
  }
  const std::string dictionary = to_lower_copy(object->body.substr(0, object->body.find("stream")));
  const auto filter = dictionary.find("/filter");
  if (filter != std::string::npos && dictionary.find("/flatedecode", filter) == std::string::npos) {
    fault = "a content stream under a filter the reader does not decode";
    return std::nullopt;
  }
  if (!stream_length_ends_stream(object->body, table)) {
    fault = "a content stream whose /Length does not end at endstream";
    return std::nullopt;
  }
  auto data = extract_stream_data(object->body, cap);
  if (!data) {
    fault = "a content stream cannot be read";
  }
  return data;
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

// `streams`: content streams by number, their generation and unfiltered data; `objects`: whole
// object bodies by number, with their generation.
std::string
append_update(std::string_view bytes, const Trailer &trailer,
              const std::map<std::int32_t, std::pair<std::int32_t, std::string>> &streams,
              const std::map<std::int32_t, std::pair<std::int32_t, std::string>> &objects) {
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
  for (const auto &[number, object] : objects) {
    if (offsets.count(number) != 0) {
      continue;
    }
    offsets[number] = {out.size(), object.first};
    out += std::to_string(number) + " " + std::to_string(object.first) + " obj\n" + object.second +
           "\nendobj\n";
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
  const auto whole_page = [&result](std::string reason) {
    result.unreached = std::move(reason);
    result.effect = std::string(kWholePageEffect);
    return result;
  };
  const std::string lower = to_lower_copy(bytes);
  if (lower.find("/objstm") != std::string::npos ||
      lower.find("/type /xref") != std::string::npos ||
      lower.find("/type/xref") != std::string::npos) {
    return whole_page("the file keeps objects in object streams");
  }
  const auto trailer = read_trailer(bytes);
  if (!trailer) {
    return whole_page("the file has no readable cross-reference table or is encrypted");
  }
  const PdfObjectTable table = scan_indirect_objects(bytes);
  const auto page = pdf_page_object(bytes, table, page_index);
  if (!page) {
    return whole_page("the page cannot be found");
  }
  const std::string &page_body = table.find(*page)->body;
  const auto resources = find_inherited_dict_text(page_body, table, "/Resources");
  if (!resources) {
    return whole_page("the page resources cannot be read");
  }
  const std::unique_ptr<WhiteScope> scope = white_scope(table, *resources);
  const std::vector<std::int32_t> objects = content_objects(table, *page);
  if (objects.empty()) {
    return whole_page("the page content cannot be read");
  }
  const std::string &page_resources = scope->resources;
  FormRewrites forms{table, page_resources, {}, {}, {}, {}, {}, {}, 0};
  WhiteRewriter rewriter(
      scope->spaces, scope->found,
      [&table, &page_resources](const PdfTokens &tokens, std::size_t first, std::size_t last) {
        return colour_space_components(tokens, first, last, table, page_resources);
      },
      &forms);
  std::map<std::int32_t, std::pair<std::int32_t, std::string>> streams;
  std::map<std::int32_t, std::string> listings;
  std::size_t total = 0;
  for (const std::int32_t number : objects) {
    std::string fault;
    const auto data = readable_stream(table, number, kSpotWhiteContentCap - total, fault);
    if (!data) {
      return whole_page(fault);
    }
    const PdfIndirectObject *object = table.find(number);
    total += data->size();
    auto rewritten = rewriter.run(*data);
    if (!rewriter.fault().empty()) {
      return whole_page(rewriter.fault());
    }
    // One object holds one text: a stream listed again must change alike at each listing.
    std::string text = rewritten ? std::move(*rewritten) : *data;
    const auto [listed, first] = listings.emplace(number, text);
    if (!first && listed->second != text) {
      return whole_page("a content stream listed more than once in /Contents, whose white "
                        "paints differ between its listings");
    }
    if (rewritten) {
      streams[number] = {object->generation, std::move(text)};
    }
  }
  const bool beside_mask = rewriter.took_white();
  const std::string preview = join(rewriter.unreached());
  const std::string knocked = join(rewriter.knocked_out());
  if (!knocked.empty() && !preview.empty()) {
    result.unreached = knocked + "; under overprint: " + preview;
    result.effect = std::string(beside_mask ? kKnockoutEffectBesideMask : kKnockoutEffect) +
                    "; under overprint " +
                    std::string(beside_mask ? kObjectEffectBesideMask : kObjectEffect);
  } else if (!knocked.empty()) {
    result.unreached = knocked;
    result.effect = std::string(beside_mask ? kKnockoutEffectBesideMask : kKnockoutEffect);
  } else if (!preview.empty()) {
    result.unreached = preview;
    result.effect = std::string(beside_mask ? kObjectEffectBesideMask : kObjectEffect);
  }
  std::map<std::int32_t, std::pair<std::int32_t, std::string>> replaced;
  for (const std::int32_t image : rewriter.paper_images()) {
    if (auto body = paper_image(table, image)) {
      replaced[image] = {table.find(image)->generation, std::move(*body)};
    } else {
      return whole_page("a white image whose stream does not end where its /Length says");
    }
  }
  for (const std::int32_t number : rewriter.paper_shadings()) {
    // One object cannot keep its preview under overprint and be paper white beside it.
    if (rewriter.overprinted_shadings().count(number) != 0) {
      return whole_page("a white shading drawn both with and without overprint");
    }
    auto body = paper_shading(table, number);
    if (!body) {
      return whole_page("a white shading whose stream does not end where its /Length says");
    }
    replaced[number] = {table.find(number)->generation, std::move(*body)};
  }
  for (const auto &[number, body] : rewriter.mixed_shadings()) {
    if (rewriter.overprinted_shadings().count(number) != 0) {
      return whole_page("a white shading drawn both with and without overprint");
    }
    replaced[number] = {table.find(number)->generation, body};
  }
  if (unread_form_draws_changed(table, forms)) {
    return whole_page(
        "a form XObject drawn more than once, whose white paints differ between its drawings");
  }
  for (const std::int32_t number : forms.changed) {
    auto body = rewritten_object(table, number, {}, "", forms.texts[number]);
    if (!body) {
      return whole_page("a form XObject whose stream does not end where its /Length says");
    }
    replaced[number] = {table.find(number)->generation, std::move(*body)};
  }
  if (!streams.empty() || !replaced.empty()) {
    result.bytes = append_update(bytes, *trailer, streams, replaced);
  }
  return result;
}

} // namespace pelmo
