#pragma once

// A small, forgiving reader of PDF bytes for the spot-white extraction: indirect objects found
// by scanning, flat token lists, key lookups and Flate stream data. Nothing here throws for bad
// input; every operation answers nothing instead.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelmo {

enum class PdfTokenKind : std::uint8_t {
  Number = 0,
  Name = 1,
  Word = 2,
  ArrayOpen = 3,
  ArrayClose = 4,
  DictOpen = 5,
  DictClose = 6,
};

struct PdfToken {
  PdfTokenKind kind = PdfTokenKind::Word;
  // Where the token starts in the tokenised text (never past 4 GiB: inputs are capped far
  // below); it runs for text.size() bytes. Beside `kind` it costs no room.
  std::uint32_t offset = 0;
  std::string text;
  double value = 0.0;
};

using PdfTokens = std::vector<PdfToken>;

// Inclusive token indices.
struct PdfTokenRange {
  std::size_t first = 0;
  std::size_t last = 0;
};

struct PdfIndirectObject {
  std::int32_t number = 0;
  std::int32_t generation = 0;
  std::string body;
};

// Objects by number (the last definition in the file wins). Token lists of bodies are memoised
// by object number, so a hostile file that refers to one large object many times costs one
// tokenisation; the memo makes a table unsuitable for sharing between threads.
class PdfObjectTable {
public:
  std::map<std::int32_t, PdfIndirectObject> objects;

  const PdfIndirectObject *find(std::int32_t number) const;
  // Token list of an object's body; empty when the object is missing.
  const PdfTokens &tokens_of(std::int32_t number) const;
  std::size_t size() const { return objects.size(); }
  bool empty() const { return objects.empty(); }

private:
  mutable std::unordered_map<std::int32_t, std::unique_ptr<PdfTokens>> token_memo_;
};

// The page box that masks are painted over, in default user space; x1 > x0 and y1 > y0.
struct PdfMediaBox {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
};

inline constexpr std::size_t kPdfMaxTokens = 750'000;
inline constexpr std::size_t kPdfMaxObjects = 100'000;
inline constexpr std::size_t kPdfMaxStreamBytes = 16'777'216;
inline constexpr std::uint64_t kPdfMaxImageSamples = 16'777'216;

// Bytes by their part in PDF syntax: white space (0, 9, 10, 12, 13, 32), delimiters, and the
// regular bytes that make up names, numbers and words.
namespace pdf_syntax {
enum ByteClass : std::uint8_t { kRegular = 0, kSpace = 1, kDelimiter = 2 };
inline constexpr auto kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (const unsigned char c : {0, 9, 10, 12, 13, 32}) {
    classes[c] = kSpace;
  }
  for (const unsigned char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) {
    classes[c] = kDelimiter;
  }
  return classes;
}();
} // namespace pdf_syntax

inline bool is_pdf_space_byte(char c) {
  return pdf_syntax::kByteClasses[static_cast<unsigned char>(c)] == pdf_syntax::kSpace;
}
inline bool is_pdf_regular_byte(char c) {
  return pdf_syntax::kByteClasses[static_cast<unsigned char>(c)] == pdf_syntax::kRegular;
}

enum class PdfLexemeKind : std::uint8_t { End, Name, Word, Open, Close };

struct PdfLexeme {
  PdfLexemeKind kind = PdfLexemeKind::End;
  std::string_view text; // as written; "[", "]", "<<" or ">>" for the brackets
};

// Whether a lexer steps over a hexadecimal string whole (as in a dictionary), or passes its "<"
// and ">" and reads its digits as words (as the token lists do).
enum class PdfHexStrings : std::uint8_t { Skipped, AsWords };

// The position after the literal string that starts at `pos` (its "("), or the end of `text`.
std::size_t pdf_literal_string_end(std::string_view text, std::size_t pos);

// The one lexical reader of PDF syntax that the token lists and the render bounds share: the
// next name, word or bracket from a position, past white space, comments and literal strings.
// It holds nothing but its position, so it reads text of any length.
class PdfLexer {
public:
  explicit PdfLexer(std::string_view text, std::size_t pos = 0,
                    PdfHexStrings hex = PdfHexStrings::AsWords)
      : text_(text), pos_(pos), hex_(hex) {}

  // Inlined where it is read: a call per lexeme made the check of a damaged file some 10 % slower.
  [[gnu::always_inline]] PdfLexeme next() {
    const std::string_view text = text_;
    std::size_t pos = pos_;
    PdfLexeme lexeme;
    while (pos < text.size()) {
      const char c = text[pos];
      if (is_pdf_space_byte(c)) {
        ++pos;
      } else if (is_pdf_regular_byte(c) || c == '/') {
        const std::size_t start = pos++;
        while (pos < text.size() && is_pdf_regular_byte(text[pos])) {
          ++pos;
        }
        lexeme = {c == '/' ? PdfLexemeKind::Name : PdfLexemeKind::Word,
                  text.substr(start, pos - start)};
        break;
      } else if (c == '%') {
        while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') {
          ++pos;
        }
      } else if (c == '(') {
        pos = pdf_literal_string_end(text, pos);
      } else if (c == '[' || c == ']') {
        lexeme = {c == '[' ? PdfLexemeKind::Open : PdfLexemeKind::Close, text.substr(pos, 1)};
        ++pos;
        break;
      } else if ((c == '<' || c == '>') && pos + 1 < text.size() && text[pos + 1] == c) {
        lexeme = {c == '<' ? PdfLexemeKind::Open : PdfLexemeKind::Close, text.substr(pos, 2)};
        pos += 2;
        break;
      } else if (c == '<' && hex_ == PdfHexStrings::Skipped) {
        const std::size_t close = text.find('>', pos);
        pos = close == std::string_view::npos ? text.size() : close + 1;
      } else {
        ++pos; // a lone "<" or ">", ")", "{" or "}"
      }
    }
    pos_ = pos;
    return lexeme;
  }

  std::size_t pos() const { return pos_; }
  // Goes on from `pos`, never back.
  void move_to(std::size_t pos) { pos_ = std::max(pos_, std::min(pos, text_.size())); }

private:
  std::string_view text_;
  std::size_t pos_;
  PdfHexStrings hex_;
};

// Skips whitespace and comments from `pos`; returns the first other position.
std::size_t skip_pdf_space(std::string_view text, std::size_t pos);
PdfTokens tokenize_pdf(std::string_view text);
PdfObjectTable scan_indirect_objects(std::string_view text);

std::optional<PdfTokenRange> find_dict_value(const PdfTokens &tokens, std::string_view key);
std::size_t matching_close(const PdfTokens &tokens, std::size_t index);
std::size_t object_end(const PdfTokens &tokens, std::size_t index);
// True when tokens i, i+1, i+2 form "number number R".
bool is_reference_at(const PdfTokens &tokens, std::size_t index);
// Object number of the reference starting at `index` (truncated toward zero, clamped to int32).
std::int32_t reference_number(const PdfToken &token);

std::string decode_pdf_name(std::string_view name);

std::optional<std::int32_t> read_int_key(std::string_view text, std::string_view key);
std::optional<std::int32_t> read_int_key(const PdfTokens &tokens, std::string_view key);
std::optional<std::int32_t> read_ref_key(std::string_view text, std::string_view key);
std::optional<std::int32_t> read_ref_key(const PdfTokens &tokens, std::string_view key);
std::optional<std::string> read_dict_text_key(std::string_view text, const PdfObjectTable &table,
                                              std::string_view key);

std::optional<std::string> parse_pdf_string(std::string_view text);

std::optional<std::string> extract_stream_data(std::string_view body, std::size_t cap);
std::optional<std::vector<std::uint8_t>> inflate_zlib_capped(std::string_view compressed,
                                                             std::size_t cap);
std::optional<std::string> read_object_data(const PdfObjectTable &table, std::int32_t number,
                                            std::size_t cap);
std::optional<std::vector<std::uint8_t>>
decode_image_samples(std::string_view body, std::int64_t width, std::int64_t height);
std::optional<PdfMediaBox> read_media_box(std::string_view text);
// The first "[x0 y0 x1 y1]" after `key` with x1 > x0 and y1 > y0 (MediaBox, CropBox).
std::optional<PdfMediaBox> read_box_key(std::string_view text, std::string_view key);

// True when "endstream" follows the data the stream's /Length declares (directly, or through a
// reference the table resolves), past white space. Renderers recover a stream whose length is
// wrong by searching for its end, so its data here would not be theirs. A stream without a
// readable length is searched for its end here too and passes.
bool stream_length_ends_stream(std::string_view body, const PdfObjectTable &table);

// The operators of page content; any other word there is something the reader cannot place.
bool is_pdf_content_operator(std::string_view word);

// Components per pixel of an inline image's colour space, given by its value tokens (first,
// last); nothing when unknown. The caller knows the page's named colour spaces.
using PdfColourComponents =
    std::function<std::optional<int>(const PdfTokens &, std::size_t, std::size_t)>;

// Where the data of an inline image ends: `text` is the content, `data` the offset of its first
// data byte (past "ID" and one white-space byte), tokens (first, last) its dictionary. The
// length follows from the dictionary, or from the end marker of its first filter; only where
// neither tells it is the first "EI" taken, and then only when plain operators follow it.
// Answers the offset of the "EI" that ends the image, or nothing when the end cannot be told or
// no "EI" follows the data.
std::optional<std::size_t> find_inline_image_end(std::string_view text, std::size_t data,
                                                 const PdfTokens &tokens, std::size_t first,
                                                 std::size_t last,
                                                 const PdfColourComponents &components);

// The same reading, with what it learnt of the image on the way. Flate data is inflated only to
// be counted, and no further than its samples need (with a little slack): data that gives more
// is no image but a bomb, and its end stays unknown.
struct PdfInlineImageMeasure {
  std::optional<std::size_t> end; // offset of the "EI" that ends the image
  // The claimed size; 0 when the dictionary gives no whole numbers for it.
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t inflated = 0;   // Flate output counted to find the end
  bool inflate_overran = false; // the Flate data gives more than the image may take
  // The offset past every byte read as the image's data (up to the "EI" searched for, or the
  // end of `text` when none was found): where a reader that cannot place the end goes on, so
  // that no byte is read as data again for a later image.
  std::size_t examined = 0;
};
PdfInlineImageMeasure measure_inline_image(std::string_view text, std::size_t data,
                                           const PdfTokens &tokens, std::size_t first,
                                           std::size_t last, const PdfColourComponents &components);

std::optional<std::string> read_file_bytes(const std::string &path, std::uint64_t cap);
std::string to_lower_copy(std::string_view text);

} // namespace pelmo
