/*
 * Reads PDF data directly from raw file text, without a full object graph: it finds indirect
 * objects, tokenizes dictionaries, reads keys, strings, stream data and 8-bit image samples, and
 * measures inline images. scan_indirect_objects turns the file into a table of raw object bodies.
 * tokenize_pdf, fed by the lexer, makes tokens carrying a kind, an offset and a numeric value; the
 * key readers search those tokens, and PdfObjectTable::tokens_of memoizes them per object. Stream
 * data is cut out by /Length or at the endstream keyword and inflated under a byte cap. Inline
 * images end at a declared length, at the end of their filter's data or at a searched EI followed
 * by plain content, and fixed token, object, stream and sample limits bound each step.
 */
#include "image/pdf_object_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <unordered_set>

#include "foundation/hex.h"
#include "platform/zlib_codec.h"

namespace pelmo {

namespace {

// The six PDF white-space bytes: NUL, tab, line feed, form feed, carriage return and space.
bool is_pdf_whitespace(unsigned char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool is_pdf_delimiter(unsigned char c) {
  switch (c) {
  case '%':
  case '(':
  case ')':
  case '/':
  case '<':
  case '>':
  case '[':
  case ']':
  case '{':
  case '}':
    return true;
  default:
    return false;
  }
}

bool is_regular(unsigned char c) { return !is_pdf_whitespace(c) && !is_pdf_delimiter(c); }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// pos is at the opening '('. Nesting is counted and a backslash skips the byte after it, so an
// escaped parenthesis leaves depth alone. Returns the index after the matching ')', or the text
// end when the string is unbalanced; min keeps a trailing backslash from stepping past the end.
std::size_t skip_literal_string(std::string_view text, std::size_t pos) {
  int depth = 1;
  ++pos;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\\') {
      pos += 2;
      continue;
    }
    ++pos;
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      break;
    }
  }
  return std::min(pos, text.size());
}

// The copy gives strtod a terminated buffer, and the whole run must be consumed, so "12R" or
// "1.2.3" is not a number. strtod also accepts "inf", "nan" and hex forms, so a Number token can
// be non-finite.
std::optional<double> parse_number(std::string_view run) {
  std::string copy(run);
  char *end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || copy.empty()) {
    return std::nullopt;
  }
  return value;
}

// Saturating decimal read of a digit run, so a hostile run cannot overflow.
std::int32_t digits_value(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) {
    // min is applied after every digit, so once the value reaches 2147483647 it stays there.
    // Example: "99999999999" gives 2147483647.
    value =
        std::min<std::int64_t>(value * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
  }
  return static_cast<std::int32_t>(value);
}

std::size_t digit_run_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(static_cast<unsigned char>(text[pos]))) {
    ++pos;
  }
  return pos;
}

// Stream objects are looked up by their dictionary only; their data is never searched for keys.
std::string_view dictionary_part(std::string_view body) {
  const auto at = body.find("stream");
  return at == std::string_view::npos ? body : body.substr(0, at);
}

// Rounds half away from zero, then saturates to the int32 range. Example: 2.5 gives 3, -2.5 gives
// -3, 1e12 gives 2147483647.
std::int32_t nearest_int(double value) {
  const double rounded = std::round(value);
  return static_cast<std::int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

} // namespace

// A % comment is skipped up to its line end but not over it; the line end is then skipped as white
// space on the next pass.
std::size_t skip_pdf_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (is_pdf_whitespace(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') {
        ++pos;
      }
    } else {
      break;
    }
  }
  return pos;
}

const PdfIndirectObject *PdfObjectTable::find(std::int32_t number) const {
  const auto it = objects.find(number);
  return it == objects.end() ? nullptr : &it->second;
}

// Only the dictionary part of the body is tokenized, once per object, and the result is memoized
// from this const method; a missing object gets a shared empty list. Each slot owns its tokens
// through a unique_ptr, so a returned reference does not move when other slots are added.
const PdfTokens &PdfObjectTable::tokens_of(std::int32_t number) const {
  static const PdfTokens empty;
  const PdfIndirectObject *object = find(number);
  if (object == nullptr) {
    return empty;
  }
  auto &slot = token_memo_[number];
  if (!slot) {
    slot = std::make_unique<PdfTokens>(tokenize_pdf(dictionary_part(object->body)));
  }
  return *slot;
}

std::size_t pdf_literal_string_end(std::string_view text, std::size_t pos) {
  return skip_literal_string(text, pos);
}

// '[' and ']' become array marks and every other open or close becomes a dictionary mark. Names
// stay names, and a word that parses wholly as a number becomes Number; everything else, including
// true, R and operators, stays Word. Offsets are taken relative to text, so the lexeme views must
// point into text.
PdfTokens tokenize_pdf(std::string_view text) {
  PdfTokens tokens;
  PdfLexer lexer(text);
  for (PdfLexeme l = lexer.next(); l.kind != PdfLexemeKind::End; l = lexer.next()) {
    // Past kPdfMaxTokens the whole list is dropped rather than cut short, so a caller finds no
    // keys at all in an oversized text.
    if (tokens.size() >= kPdfMaxTokens) {
      tokens.clear();
      tokens.shrink_to_fit();
      return tokens;
    }
    PdfTokenKind kind = PdfTokenKind::Word;
    double value = 0.0;
    switch (l.kind) {
    case PdfLexemeKind::Open:
      kind = l.text == "[" ? PdfTokenKind::ArrayOpen : PdfTokenKind::DictOpen;
      break;
    case PdfLexemeKind::Close:
      kind = l.text == "]" ? PdfTokenKind::ArrayClose : PdfTokenKind::DictClose;
      break;
    case PdfLexemeKind::Name:
      kind = PdfTokenKind::Name;
      break;
    default:
      if (const auto number = parse_number(l.text)) {
        kind = PdfTokenKind::Number;
        value = *number;
      }
      break;
    }
    tokens.push_back(PdfToken{kind, static_cast<std::uint32_t>(l.text.data() - text.data()),
                              std::string(l.text), value});
  }
  return tokens;
}

// Looks for "N G obj" anywhere in the text and stores the body up to the next "endobj". No xref
// table is read, and a later definition of a number replaces an earlier one. Scanning stops at the
// first header with no "endobj" after it, or once kPdfMaxObjects entries are stored.
PdfObjectTable scan_indirect_objects(std::string_view text) {
  PdfObjectTable table;
  std::size_t pos = 0;
  while (true) {
    pos = skip_pdf_space(text, pos);
    if (pos >= text.size()) {
      return table;
    }
    const std::size_t number_end = digit_run_end(text, pos);
    if (number_end == pos) {
      ++pos;
      continue;
    }
    // A failed header restarts after the whole digit run: a suffix of the run would fail the
    // same way, and restarting inside it makes long digit runs quadratic.
    const std::int32_t number = digits_value(text.substr(pos, number_end - pos));
    std::size_t at = skip_pdf_space(text, number_end);
    const std::size_t generation_end = digit_run_end(text, at);
    if (generation_end == at) {
      pos = number_end;
      continue;
    }
    const std::int32_t generation = digits_value(text.substr(at, generation_end - at));
    at = skip_pdf_space(text, generation_end);
    if (text.substr(at, 3) != "obj") {
      pos = number_end;
      continue;
    }
    const std::size_t body_start = at + 3;
    // Fewer than six bytes after "obj" cannot hold "endobj", so nothing later can form an object.
    if (text.size() - body_start < 6) {
      return table;
    }
    const std::size_t end = text.find("endobj", body_start);
    if (end == std::string_view::npos || table.size() >= kPdfMaxObjects) {
      return table;
    }
    table.objects[number] = PdfIndirectObject{
        number, generation, std::string(text.substr(body_start, end - body_start))};
    // Scanning resumes after "endobj", so text inside a body, stream data included, is never read
    // as an object header.
    pos = end + 6;
  }
}

// Matches the three tokens "N G R". Example: "12 0 R" is a reference; "12 0 obj" is not.
bool is_reference_at(const PdfTokens &tokens, std::size_t index) {
  return index + 2 < tokens.size() && tokens[index].kind == PdfTokenKind::Number &&
         tokens[index + 1].kind == PdfTokenKind::Number &&
         tokens[index + 2].kind == PdfTokenKind::Word && tokens[index + 2].text == "R";
}

// Truncates toward zero and saturates; a non-finite value gives 0. Example: 7.9 gives 7.
std::int32_t reference_number(const PdfToken &token) {
  if (!std::isfinite(token.value)) {
    return 0;
  }
  return static_cast<std::int32_t>(
      std::clamp(std::trunc(token.value), -2147483648.0, 2147483647.0));
}

// Only brackets of the same kind are counted, so a ']' inside a dictionary does not close it. A
// token that opens nothing returns its own index, which makes a plain value a one-token range; an
// unclosed bracket reaches to the last token.
std::size_t matching_close(const PdfTokens &tokens, std::size_t index) {
  if (index >= tokens.size()) {
    return index;
  }
  PdfTokenKind open = tokens[index].kind;
  PdfTokenKind close;
  if (open == PdfTokenKind::ArrayOpen) {
    close = PdfTokenKind::ArrayClose;
  } else if (open == PdfTokenKind::DictOpen) {
    close = PdfTokenKind::DictClose;
  } else {
    return index;
  }
  std::size_t depth = 0;
  for (std::size_t i = index; i < tokens.size(); ++i) {
    if (tokens[i].kind == open) {
      ++depth;
    } else if (tokens[i].kind == close && --depth == 0) {
      return i;
    }
  }
  return tokens.size() - 1;
}

// A reference spans three tokens; any other value spans to its matching close, or is a single
// token.
std::size_t object_end(const PdfTokens &tokens, std::size_t index) {
  if (is_reference_at(tokens, index)) {
    return index + 2;
  }
  return matching_close(tokens, index);
}

// Takes the first Name token equal to key at any depth, including a name used as a value or one
// inside a nested dictionary.
std::optional<PdfTokenRange> find_dict_value(const PdfTokens &tokens, std::string_view key) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::Name && tokens[i].text == key) {
      return PdfTokenRange{i + 1, matching_close(tokens, i + 1)};
    }
  }
  return std::nullopt;
}

// Turns each "#xx" escape into one byte. Example: "/A#20B" gives "A B"; a '#' without two hex
// digits after it is kept as written.
std::string decode_pdf_name(std::string_view name) {
  if (!name.empty() && name.front() == '/') {
    name.remove_prefix(1);
  }
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '#' && i + 2 < name.size()) {
      const int hi = hex_digit_value(name[i + 1]);
      const int lo = hex_digit_value(name[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

// A key with a non-number value does not end the search, so a later occurrence of the key can
// still answer.
std::optional<std::int32_t> read_int_key(const PdfTokens &tokens, std::string_view key) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::Name || tokens[i].text != key) {
      continue;
    }
    // An indirect number would read as its object number; it counts as absent.
    if (tokens[i + 1].kind == PdfTokenKind::Number && !is_reference_at(tokens, i + 1) &&
        std::isfinite(tokens[i + 1].value)) {
      return nearest_int(tokens[i + 1].value);
    }
  }
  return std::nullopt;
}

// Tokenizes the text on every call, so each read of the same body costs a full tokenization.
std::optional<std::int32_t> read_int_key(std::string_view text, std::string_view key) {
  return read_int_key(tokenize_pdf(dictionary_part(text)), key);
}

// Returns the object number of the first "key N G R"; the generation is not used.
std::optional<std::int32_t> read_ref_key(const PdfTokens &tokens, std::string_view key) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::Name && tokens[i].text == key &&
        is_reference_at(tokens, i + 1)) {
      return reference_number(tokens[i + 1]);
    }
  }
  return std::nullopt;
}

std::optional<std::int32_t> read_ref_key(std::string_view text, std::string_view key) {
  return read_ref_key(tokenize_pdf(dictionary_part(text)), key);
}

// A referenced value returns the whole raw body of the referred object, or nothing when that
// object is missing. An inline array or dictionary returns its token texts joined by single
// spaces. Any other value, such as a name or number, is passed over and the search goes on.
std::optional<std::string> read_dict_text_key(std::string_view text, const PdfObjectTable &table,
                                              std::string_view key) {
  const PdfTokens tokens = tokenize_pdf(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::Name || tokens[i].text != key) {
      continue;
    }
    if (is_reference_at(tokens, i + 1)) {
      const PdfIndirectObject *object = table.find(reference_number(tokens[i + 1]));
      if (object == nullptr) {
        return std::nullopt;
      }
      return object->body;
    }
    const PdfTokenKind kind = tokens[i + 1].kind;
    if (kind == PdfTokenKind::ArrayOpen || kind == PdfTokenKind::DictOpen) {
      const std::size_t last = matching_close(tokens, i + 1);
      std::string joined;
      for (std::size_t k = i + 1; k <= last; ++k) {
        if (k > i + 1) {
          joined.push_back(' ');
        }
        joined += tokens[k].text;
      }
      return joined;
    }
  }
  return std::nullopt;
}

// Reads either a literal string, with nested parentheses and one-character escapes, or a hex
// string. In a literal string, any escaped byte other than b, f, n, r and t is kept as written,
// digits included.
std::optional<std::string> parse_pdf_string(std::string_view text) {
  std::size_t pos = skip_pdf_space(text, 0);
  if (pos >= text.size()) {
    return std::nullopt;
  }
  std::string out;
  if (text[pos] == '(') {
    int depth = 1;
    ++pos;
    while (pos < text.size()) {
      const char c = text[pos++];
      if (c == '\\') {
        if (pos >= text.size()) {
          out.push_back('\\');
          break;
        }
        const char e = text[pos++];
        switch (e) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          out.push_back(e);
        }
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
      out.push_back(c);
    }
    return out;
  }
  // A single '<' starts a hex string, while "<<" opens a dictionary and is not a string. Non-hex
  // bytes are skipped and an odd last digit is padded with 0: "<4142 4>" gives "AB@".
  if (text[pos] == '<' && (pos + 1 >= text.size() || text[pos + 1] != '<')) {
    int high = -1;
    for (++pos; pos < text.size() && text[pos] != '>'; ++pos) {
      const int v = hex_digit_value(text[pos]);
      if (v < 0) {
        continue;
      }
      if (high < 0) {
        high = v;
      } else {
        out.push_back(static_cast<char>(high * 16 + v));
        high = -1;
      }
    }
    if (high >= 0) {
      out.push_back(static_cast<char>(high * 16));
    }
    return out;
  }
  return std::nullopt;
}

// Succeeds only when inflation completes within cap bytes of output.
std::optional<std::vector<std::uint8_t>> inflate_zlib_capped(std::string_view compressed,
                                                             std::size_t cap) {
  std::vector<std::uint8_t> out;
  const platform::RawInflateResult result = platform::zlib_inflate(
      reinterpret_cast<const std::uint8_t *>(compressed.data()), compressed.size(), cap, out);
  if (result.status != platform::RawInflateStatus::ok) {
    return std::nullopt;
  }
  return out;
}

// Data starts after "stream" and an optional CR, LF or CRLF. A direct /Length that fits in the
// rest of the body fixes the end; a longer, referenced or missing length means searching for
// "endstream". Data is inflated when "/flatedecode" appears anywhere in the lower-cased dictionary
// and otherwise returned raw; either way, more than min(cap, kPdfMaxStreamBytes) bytes is refused.
std::optional<std::string> extract_stream_data(std::string_view body, std::size_t cap) {
  const auto keyword = body.find("stream");
  if (body.size() < 6 || keyword == std::string_view::npos || cap == 0) {
    return std::nullopt;
  }
  std::size_t start = keyword + 6;
  if (start < body.size() && body[start] == '\r') {
    ++start;
  }
  if (start < body.size() && body[start] == '\n') {
    ++start;
  }
  const std::string_view dictionary = body.substr(0, keyword);
  std::optional<std::size_t> end;
  const PdfTokens tokens = tokenize_pdf(dictionary);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::Name && tokens[i].text == "/Length" &&
        tokens[i + 1].kind == PdfTokenKind::Number && !is_reference_at(tokens, i + 1)) {
      const double length = tokens[i + 1].value;
      if (std::isfinite(length) && length >= 0.0) {
        // Example: a 100-byte body with data starting at 20 accepts a /Length of up to 80.
        if (length <= static_cast<double>(body.size() - start)) {
          end = start + static_cast<std::size_t>(length);
        }
        break;
      }
    }
  }
  if (!end) {
    // "endstream" is nine bytes long; a start past size minus 9 leaves no room for it.
    if (body.size() < 9 || start > body.size() - 9) {
      return std::nullopt;
    }
    const auto found = body.find("endstream", start);
    if (found == std::string_view::npos) {
      return std::nullopt;
    }
    end = found;
  }
  const std::string_view data = body.substr(start, *end - start);
  const std::size_t limit = std::min(cap, kPdfMaxStreamBytes);
  // Only FlateDecode is undone; data under any other filter is returned still encoded.
  if (to_lower_copy(dictionary).find("/flatedecode") != std::string::npos) {
    auto inflated = inflate_zlib_capped(data, limit);
    if (!inflated) {
      return std::nullopt;
    }
    return std::string(inflated->begin(), inflated->end());
  }
  if (data.size() > limit) {
    return std::nullopt;
  }
  return std::string(data);
}

// A body that contains "stream" anywhere is read as a stream; any other body must parse as a
// literal or hex string no longer than cap.
std::optional<std::string> read_object_data(const PdfObjectTable &table, std::int32_t number,
                                            std::size_t cap) {
  const PdfIndirectObject *object = table.find(number);
  if (object == nullptr) {
    return std::nullopt;
  }
  if (object->body.find("stream") != std::string::npos) {
    return extract_stream_data(object->body, cap);
  }
  auto text = parse_pdf_string(object->body);
  if (!text || text->size() > cap) {
    return std::nullopt;
  }
  return text;
}

// Accepts only 8-bit data with one sample per pixel, width * height bytes in all, within
// kPdfMaxImageSamples. /Predictor 2 adds each sample to its left neighbour within a row. Example:
// a stored row 10 5 250 becomes 10 15 9, wrapping modulo 256.
std::optional<std::vector<std::uint8_t>>
decode_image_samples(std::string_view body, std::int64_t width, std::int64_t height) {
  const PdfTokens tokens = tokenize_pdf(dictionary_part(body));
  if (read_int_key(tokens, "/BitsPerComponent") != 8 || width <= 0 || height <= 0 ||
      width > static_cast<std::int64_t>(kPdfMaxImageSamples) ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
          kPdfMaxImageSamples) {
    return std::nullopt;
  }
  const auto count = static_cast<std::size_t>(width * height);
  const auto data = extract_stream_data(body, count);
  // The cap passed in is the exact sample count, so data that inflates beyond it fails instead of
  // being cut.
  if (!data || data->size() != count) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> samples(data->begin(), data->end());
  if (read_int_key(tokens, "/Predictor") == 2) {
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
      std::uint8_t *line = samples.data() + row * w;
      for (std::size_t x = 1; x < w; ++x) {
        line[x] = static_cast<std::uint8_t>(line[x] + line[x - 1]);
      }
    }
  }
  return samples;
}

// Takes the first occurrence of key whose array yields four finite numbers with positive width and
// height; a box that fails these checks lets the search move on to a later occurrence. Numbers are
// collected up to ']' and other tokens are skipped, so [0 0 612 792] gives the box from 0,0 to
// 612,792.
std::optional<PdfMediaBox> read_box_key(std::string_view text, std::string_view key) {
  const PdfTokens tokens = tokenize_pdf(text);
  if (tokens.size() <= 5) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i + 5 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::Name || tokens[i].text != key ||
        tokens[i + 1].kind != PdfTokenKind::ArrayOpen) {
      continue;
    }
    double v[4] = {};
    int found = 0;
    for (std::size_t k = i + 2; k < tokens.size() && found < 4; ++k) {
      if (tokens[k].kind == PdfTokenKind::ArrayClose) {
        break;
      }
      if (tokens[k].kind == PdfTokenKind::Number) {
        v[found++] = tokens[k].value;
      }
    }
    // Non-finite corners would make every later mapping non-finite.
    if (found == 4 && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) &&
        std::isfinite(v[3]) && v[2] > v[0] && v[3] > v[1] && std::isfinite(v[2] - v[0]) &&
        std::isfinite(v[3] - v[1])) {
      return PdfMediaBox{v[0], v[1], v[2], v[3]};
    }
  }
  return std::nullopt;
}

std::optional<PdfMediaBox> read_media_box(std::string_view text) {
  return read_box_key(text, "/MediaBox");
}

namespace {

std::size_t stream_data_start(std::string_view body, std::size_t keyword) {
  std::size_t start = keyword + 6;
  if (start < body.size() && body[start] == '\r') {
    ++start;
  }
  if (start < body.size() && body[start] == '\n') {
    ++start;
  }
  return start;
}

// Unlike skip_pdf_space, this does not skip % comments.
std::size_t skip_white_bytes(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_pdf_whitespace(static_cast<unsigned char>(text[pos]))) {
    ++pos;
  }
  return pos;
}

// The value range of `key` among the dictionary tokens (first, last), at its top level.
std::optional<PdfTokenRange> inline_value(const PdfTokens &tokens, std::size_t first,
                                          std::size_t last, std::string_view key,
                                          std::string_view short_key) {
  for (std::size_t i = first; i + 1 <= last && i + 1 < tokens.size(); ++i) {
    const std::size_t end = std::min(object_end(tokens, i + 1), last);
    if (tokens[i].kind == PdfTokenKind::Name &&
        (tokens[i].text == key || tokens[i].text == short_key)) {
      return PdfTokenRange{i + 1, end};
    }
    if (tokens[i].kind == PdfTokenKind::Name) {
      i = end; // a value is never taken for a key
    }
  }
  return std::nullopt;
}

std::optional<double> inline_number(const PdfTokens &tokens, std::size_t first, std::size_t last,
                                    std::string_view key, std::string_view short_key) {
  // Only the first token of the value is read, and only when it is a finite number.
  const auto value = inline_value(tokens, first, last, key, short_key);
  if (!value || tokens[value->first].kind != PdfTokenKind::Number ||
      !std::isfinite(tokens[value->first].value)) {
    return std::nullopt;
  }
  return tokens[value->first].value;
}

constexpr std::uint64_t kInlineImageMaxBytes = kPdfMaxStreamBytes;

// Run-length data ends at its end-of-data byte 128.
std::optional<std::size_t> run_length_size(std::string_view data) {
  // A length byte n below 128 is followed by n + 1 literal bytes, and one above 128 by a single
  // repeated byte. Example: 02 a b c 81 x 80 gives 7.
  std::size_t pos = 0;
  while (pos < data.size()) {
    const auto n = static_cast<unsigned char>(data[pos]);
    if (n == 128) {
      return pos + 1;
    }
    pos += n < 128 ? std::size_t{n} + 2 : 2;
  }
  return std::nullopt;
}

// The width and height an inline image claims, when both are whole numbers of at least 1.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
inline_claimed_size(const PdfTokens &tokens, std::size_t first, std::size_t last) {
  const auto width = inline_number(tokens, first, last, "/Width", "/W");
  const auto height = inline_number(tokens, first, last, "/Height", "/H");
  if (!width || !height || *width < 1.0 || *height < 1.0 || *width > 4e9 || *height > 4e9 ||
      *width != std::floor(*width) || *height != std::floor(*height)) {
    return std::nullopt;
  }
  return std::pair{static_cast<std::uint64_t>(*width), static_cast<std::uint64_t>(*height)};
}

// Bytes the samples take as the dictionary declares them (before any filter); nothing when the
// dictionary does not tell.
std::optional<std::uint64_t> inline_sample_bytes(const PdfTokens &tokens, std::size_t first,
                                                 std::size_t last,
                                                 const PdfColourComponents &components) {
  // Each side is capped at 1,000,000, so even 32 components of 16 bits keep the product far below
  // the 64-bit limit.
  const auto size = inline_claimed_size(tokens, first, last);
  if (!size || size->first > 1'000'000 || size->second > 1'000'000) {
    return std::nullopt;
  }
  int bits = 1;
  int count = 1;
  const auto mask = inline_value(tokens, first, last, "/ImageMask", "/IM");
  // Any mask value other than the word true, or no mask key at all, means a colour image.
  if (!mask || tokens[mask->first].text != "true") {
    const auto bpc = inline_number(tokens, first, last, "/BitsPerComponent", "/BPC");
    const auto space = inline_value(tokens, first, last, "/ColorSpace", "/CS");
    if (!bpc || !space) {
      return std::nullopt;
    }
    if (*bpc != 1.0 && *bpc != 2.0 && *bpc != 4.0 && *bpc != 8.0 && *bpc != 16.0) {
      return std::nullopt;
    }
    bits = static_cast<int>(*bpc);
    const std::string &family = tokens[space->first].text;
    std::optional<int> components_of;
    if (family == "/G" || family == "/DeviceGray" || family == "/I" || family == "/Indexed") {
      components_of = 1;
    } else if (family == "/RGB" || family == "/DeviceRGB") {
      components_of = 3;
    } else if (family == "/CMYK" || family == "/DeviceCMYK") {
      components_of = 4;
    } else if (tokens[space->first].kind == PdfTokenKind::ArrayOpen && space->first + 1 <= last &&
               (tokens[space->first + 1].text == "/I" ||
                tokens[space->first + 1].text == "/Indexed")) {
      components_of = 1;
    } else if (components) {
      components_of = components(tokens, space->first, space->last);
    }
    if (!components_of || *components_of < 1 || *components_of > 32) {
      return std::nullopt;
    }
    count = *components_of;
  }
  // Each row is rounded up to whole bytes. Example: width 10 with 3 components of 4 bits gives
  // (120 + 7) / 8 = 15 bytes a row, and 20 rows give 300.
  const std::uint64_t row =
      (size->first * static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits) + 7) / 8;
  return row * size->second;
}

// True when the image has one filter only (given alone or in an array).
bool has_one_filter(const PdfTokens &tokens, std::size_t first, std::size_t last) {
  const auto value = inline_value(tokens, first, last, "/Filter", "/F");
  if (!value) {
    return false;
  }
  std::size_t names = 0;
  for (std::size_t k = value->first; k <= value->last; ++k) {
    names += tokens[k].kind == PdfTokenKind::Name ? 1 : 0;
  }
  return names == 1;
}

// Inflated bytes a Flate image may give beyond its samples: PNG predictors add a byte a row, and
// some writers pad; more than that is no image data but a bomb.
constexpr std::uint64_t kInlineInflateSlack = 65'536;

// size is the data length in bytes when known; inflated and overran report the Flate count; read
// is how far into the data the search went.
struct InlineDataSize {
  std::optional<std::size_t> size;
  std::uint64_t inflated = 0;
  bool overran = false;
  std::size_t read = 0; // bytes of the data read to find its end
};

// Bytes the data takes, from the dictionary or from its first filter's end; no size when
// unknown.
InlineDataSize inline_data_size(std::string_view data, const PdfTokens &tokens, std::size_t first,
                                std::size_t last, const PdfColourComponents &components) {
  InlineDataSize answer;
  std::string filter;
  bool filter_known = true;
  if (const auto value = inline_value(tokens, first, last, "/Filter", "/F")) {
    for (std::size_t k = value->first; k <= value->last; ++k) {
      if (tokens[k].kind == PdfTokenKind::Name) {
        filter = tokens[k].text;
        break;
      }
    }
    // An array holding no name, such as [], counts as known and means no filter.
    filter_known = !filter.empty() || tokens[value->first].kind == PdfTokenKind::ArrayOpen;
  }
  const auto samples = inline_sample_bytes(tokens, first, last, components);
  std::optional<platform::RawInflateResult> counted;
  if (filter == "/Fl" || filter == "/FlateDecode") {
    // Counted, not kept, also where a length is declared: renderers inflate the data to find
    // its end. Past what the samples need (with a later filter, the reader's cap), the rest is
    // not read.
    const auto claimed = inline_claimed_size(tokens, first, last);
    // Example: 300 sample bytes in 20 rows, with Flate as the only filter, allow 300 + 20 +
    // max(37, 65536) = 65856 inflated bytes. With a later filter or an unknown size, the limit is
    // kInlineImageMaxBytes.
    const std::uint64_t needed =
        samples && claimed && has_one_filter(tokens, first, last)
            ? std::min<std::uint64_t>(
                  *samples + claimed->second +
                      std::max<std::uint64_t>(*samples / 8, kInlineInflateSlack),
                  kInlineImageMaxBytes)
            : kInlineImageMaxBytes;
    counted = platform::zlib_inflate_count(reinterpret_cast<const std::uint8_t *>(data.data()),
                                           data.size(), needed);
    answer.inflated = counted->produced;
    answer.overran = counted->status == platform::RawInflateStatus::output_too_big;
    answer.read = static_cast<std::size_t>(counted->consumed);
  }
  if (const auto length = inline_number(tokens, first, last, "/Length", "/L")) {
    // A length out of range leaves the size unknown but still returns here, so no end marker is
    // searched for.
    if (*length >= 0.0 && *length <= static_cast<double>(kInlineImageMaxBytes)) {
      answer.size = static_cast<std::size_t>(*length);
    }
    return answer;
  }
  if (!filter_known) {
    return answer;
  }
  const auto found = [&answer](std::size_t end) {
    answer.size = end;
    answer.read = std::max(answer.read, end);
    return answer;
  };
  // An end marker searched for and not found: the whole rest was read.
  const auto unended = [&answer, &data]() {
    answer.read = data.size();
    return answer;
  };
  if (filter == "/AHx" || filter == "/ASCIIHexDecode") {
    const auto end = data.find('>');
    return end == std::string_view::npos ? unended() : found(end + 1);
  }
  if (filter == "/A85" || filter == "/ASCII85Decode") {
    const auto end = data.find("~>");
    return end == std::string_view::npos ? unended() : found(end + 2);
  }
  if (counted) {
    // A Flate stream that overran or failed leaves the size unknown.
    return counted->status == platform::RawInflateStatus::ok
               ? found(static_cast<std::size_t>(counted->consumed))
               : answer;
  }
  if (filter == "/RL" || filter == "/RunLengthDecode") {
    const auto end = run_length_size(data);
    return end ? found(*end) : unended();
  }
  if (!filter.empty() || !samples || *samples > kInlineImageMaxBytes) {
    return answer;
  }
  return found(static_cast<std::size_t>(*samples));
}

// True at the text end, or before white space or a delimiter.
bool ends_word(std::string_view text, std::size_t pos) {
  return pos >= text.size() || !is_regular(static_cast<unsigned char>(text[pos]));
}

// After an "EI" found by search: plain operands and a known operator follow, or nothing.
bool plain_content_follows(std::string_view text, std::size_t pos) {
  const std::string_view window = text.substr(pos, 256);
  for (const char c : window) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 127 || (u < 32 && !is_pdf_whitespace(u))) {
      return false;
    }
  }
  const PdfTokens tokens = tokenize_pdf(window);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::Word && tokens[i].text != "true" &&
        tokens[i].text != "false" && tokens[i].text != "null") {
      // The last token of the window may be cut short.
      return is_pdf_content_operator(tokens[i].text) &&
             (i + 1 < tokens.size() || pos + window.size() == text.size());
    }
  }
  return pos + window.size() == text.size() && skip_pdf_space(window, 0) == window.size();
}

} // namespace

// Tells whether the declared /Length lands on "endstream", allowing white space between them. A
// referenced length is read from the referred object when that object is a single number. A
// missing /Length counts as true. A length that is non-finite, negative or past the body counts as
// false.
bool stream_length_ends_stream(std::string_view body, const PdfObjectTable &table) {
  const auto keyword = body.find("stream");
  if (keyword == std::string_view::npos) {
    return false;
  }
  const std::size_t start = stream_data_start(body, keyword);
  const PdfTokens tokens = tokenize_pdf(body.substr(0, keyword));
  std::optional<double> length;
  // The first /Length with a numeric value ends the loop; a /Length followed by any other kind of
  // value is passed over.
  for (std::size_t i = 0; i + 1 < tokens.size() && !length; ++i) {
    if (tokens[i].kind != PdfTokenKind::Name || tokens[i].text != "/Length") {
      continue;
    }
    if (is_reference_at(tokens, i + 1)) {
      const PdfTokens &value = table.tokens_of(reference_number(tokens[i + 1]));
      if (value.size() == 1 && value[0].kind == PdfTokenKind::Number) {
        length = value[0].value;
      } else {
        return true; // searched for its end, as the renderers do
      }
    } else if (tokens[i + 1].kind == PdfTokenKind::Number) {
      length = tokens[i + 1].value;
    }
  }
  if (!length) {
    return true;
  }
  if (!std::isfinite(*length) || *length < 0.0 ||
      *length > static_cast<double>(body.size() - start)) {
    return false;
  }
  const std::size_t end = skip_white_bytes(body, start + static_cast<std::size_t>(*length));
  return body.substr(end, 9) == "endstream";
}

// Content stream operator words, used to judge whether the text after a searched EI is content.
bool is_pdf_content_operator(std::string_view word) {
  static const std::unordered_set<std::string_view> kOperators = {
      "b",  "B",  "b*", "B*", "BDC", "BI",  "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0",
      "d1", "Do", "DP", "EI", "EMC", "ET",  "EX",  "f",  "F",  "f*", "G",  "g",  "gs", "h",  "i",
      "ID", "j",  "J",  "K",  "k",   "l",   "m",   "M",  "MP", "n",  "q",  "Q",  "re", "RG", "rg",
      "ri", "s",  "S",  "SC", "sc",  "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj", "TJ",
      "TL", "Tm", "Tr", "Ts", "Tw",  "Tz",  "v",   "w",  "W",  "W*", "y",  "'",  "\""};
  return kOperators.count(word) != 0;
}

// data is the offset of the first data byte in text, and first..last is the dictionary's token
// range, where first > last means there is none. With a known size, end is set only when EI
// follows the data as a word, after optional white space. With an unknown size, an overrun Flate
// count gives no end; otherwise the first EI between white space stops the search and becomes the
// end only if plain content follows. examined reports how far into text the measurement read.
PdfInlineImageMeasure measure_inline_image(std::string_view text, std::size_t data,
                                           const PdfTokens &tokens, std::size_t first,
                                           std::size_t last,
                                           const PdfColourComponents &components) {
  PdfInlineImageMeasure measure;
  measure.examined = text.size();
  // A data offset beyond the text gives no end, with examined set to the whole text.
  if (data > text.size()) {
    return measure;
  }
  if (first <= last) {
    if (const auto claimed = inline_claimed_size(tokens, first, last)) {
      measure.width = claimed->first;
      measure.height = claimed->second;
    }
  }
  const std::string_view rest = text.substr(data);
  const InlineDataSize size =
      first > last ? InlineDataSize{} : inline_data_size(rest, tokens, first, last, components);
  measure.inflated = size.inflated;
  measure.inflate_overran = size.overran;
  measure.examined = data + std::min(size.read, rest.size());
  if (size.size) {
    // A declared size larger than the rest of the text runs off its end, so all of the text counts
    // as examined and no end is given.
    if (*size.size > rest.size()) {
      measure.examined = text.size();
      return measure;
    }
    measure.examined = std::max(measure.examined, data + *size.size);
    const std::size_t ei = skip_white_bytes(text, data + *size.size);
    if (text.substr(ei, 2) == "EI" && ends_word(text, ei + 2)) {
      measure.end = ei;
    }
    return measure;
  }
  if (size.overran) {
    return measure;
  }
  // The end is not known: the first "EI" between white space, when plain content follows it.
  for (std::size_t at = rest.find("EI"); at != std::string_view::npos;
       at = rest.find("EI", at + 2)) {
    // Example: in "x EI Q" the EI qualifies; in "xEI" or "EIx" it does not.
    if (at == 0 || !is_pdf_whitespace(static_cast<unsigned char>(rest[at - 1])) ||
        !(data + at + 2 >= text.size() ||
          is_pdf_whitespace(static_cast<unsigned char>(text[data + at + 2])))) {
      continue;
    }
    if (plain_content_follows(text, data + at + 2)) {
      measure.end = data + at;
    }
    // Only the first qualifying EI is tried; if the content check fails, the search ends without
    // an end.
    measure.examined = std::max(measure.examined, data + at + 2);
    return measure;
  }
  measure.examined = text.size();
  return measure;
}

std::optional<std::size_t> find_inline_image_end(std::string_view text, std::size_t data,
                                                 const PdfTokens &tokens, std::size_t first,
                                                 std::size_t last,
                                                 const PdfColourComponents &components) {
  return measure_inline_image(text, data, tokens, first, last, components).end;
}

// Opens at the end to learn the size and refuses a file of unknown size or larger than cap. It
// then reads all bytes in one call; an empty file gives an empty string.
std::optional<std::string> read_file_bytes(const std::string &path, std::uint64_t cap) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return std::nullopt;
  }
  const std::streamoff end = in.tellg();
  if (end < 0 || static_cast<std::uint64_t>(end) > cap) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(end);
  in.seekg(0, std::ios::beg);
  std::string bytes(size, '\0');
  if (size > 0 && !in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return bytes;
}

// Lower-cases ASCII letters only; every other byte passes through unchanged.
std::string to_lower_copy(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

} // namespace pelmo
