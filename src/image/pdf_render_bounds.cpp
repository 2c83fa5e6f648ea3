#include "image/pdf_render_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/logger.h"
#include "image/pdf_object_reader.h"
#include "platform/zlib_codec.h"

namespace pelmo {

namespace {

// Inline image dictionaries are short; a "BI" whose "ID" does not come within this many tokens
// is no inline image.
constexpr std::size_t kInlineDictionaryTokens = 4096;

// Forms a page's count may go through; far more than any page draws.
constexpr std::size_t kFormCounts = 100'000;

// Different names one content stream's draws are counted for: as many as an XObject dictionary
// can list within the reader's token limit (a name and a reference, four tokens, each).
constexpr std::size_t kDrawnNames = kPdfMaxTokens / 4;

// Objects the check tells apart, written out and kept in object streams each: far more than any
// file holds, and few enough that their records stay within a few tens of MiB whatever the file.
// Objects past them are not seen by the check; the worker's own bounds still hold.
constexpr std::size_t kMaxObjects = 1'000'000;

// Levels of the page tree, and of the walk up it for inherited resources.
constexpr int kTreeDepth = 64;

// Objects kept in object streams are read from one inflated stream at a time. The short ones of
// a stream are kept once it is read, up to a total, so that a page whose dictionaries alternate
// between streams does not inflate them again and again.
constexpr std::size_t kKeptMemberBytes = 65'536;
constexpr std::size_t kKeptMembersTotal = 16U << 20;
// Inflation spent on reading the objects of object streams (a page whose objects alternate
// between two large streams inflates them anew at each switch); past it, objects not yet read
// count as missing: the check sees less, and the worker's own bounds still hold.
constexpr std::uint64_t kMemberInflation = 256ULL << 20;

constexpr std::uint32_t kOpenEnd = std::numeric_limits<std::uint32_t>::max();

// Steps charged for one look-up in a map of names or numbers, beside the name's bytes: about
// what a miss in the cache costs against a byte read in order.
constexpr std::uint64_t kLookupSteps = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// The check stops once it has spent its work budget.
struct WorkSpent {};

// The check's work in steps of about one byte read, inflated or looked up. Every loop of the
// check charges here what it reads, so that its whole work stays within a multiple of the
// file's size whatever the file holds: no shape of file can hold the caller longer.
class WorkBudget {
public:
  explicit WorkBudget(std::uint64_t steps) : limit_(steps) {}

  void charge(std::uint64_t steps) {
    spent_ += steps;
    if (spent_ > limit_) [[unlikely]] {
      spend();
    }
  }

  std::uint64_t left() const { return spent_ >= limit_ ? 0 : limit_ - spent_; }
  std::uint64_t spent() const { return std::min(spent_, limit_); }

private:
  [[noreturn, gnu::noinline, gnu::cold]] static void spend() { throw WorkSpent{}; }

  std::uint64_t limit_;
  std::uint64_t spent_ = 0;
};

// The reader's lexer, charging every byte it steps over. Dictionaries are read with their
// hexadecimal strings stepped over whole; content with their digits read as words, as the token
// lists read them.
class Lexer {
public:
  Lexer(std::string_view text, WorkBudget &work, std::size_t pos = 0,
        PdfHexStrings hex = PdfHexStrings::Skipped)
      : lexer_(text, pos, hex), work_(work) {}

  [[gnu::always_inline]] PdfLexeme next() {
    const std::size_t from = lexer_.pos();
    const PdfLexeme lexeme = lexer_.next();
    work_.charge(lexer_.pos() - from + 1);
    return lexeme;
  }

  std::size_t pos() const { return lexer_.pos(); }
  void move_to(std::size_t pos) { lexer_.move_to(pos); }

private:
  PdfLexer lexer_;
  WorkBudget &work_;
};

// An object or generation number: digits only, saturated.
std::optional<std::int32_t> whole_number(std::string_view word) {
  if (word.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : word) {
    if (!is_digit(c)) {
      return std::nullopt;
    }
    value =
        std::min<std::int64_t>(value * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
  }
  return static_cast<std::int32_t>(value);
}

// Calls `visit(object number, key)` for every reference "n g R" in `text`, with the name that
// stood last before it (the key whose value holds it).
template <class Visit>
void for_each_reference(std::string_view text, WorkBudget &work, Visit &&visit) {
  constexpr std::int64_t kNone = -1;
  Lexer lexer(text, work);
  std::string_view key;
  // The last two words, when whole numbers.
  std::int64_t first = kNone;
  std::int64_t second = kNone;
  for (PdfLexeme l = lexer.next(); l.kind != PdfLexemeKind::End; l = lexer.next()) {
    if (l.kind == PdfLexemeKind::Word && l.text == "R" && first != kNone && second != kNone) {
      visit(static_cast<std::int32_t>(first), key);
      first = second = kNone;
    } else if (l.kind == PdfLexemeKind::Word) {
      const auto number = whole_number(l.text);
      first = number ? second : kNone;
      second = number ? std::int64_t{*number} : kNone;
    } else {
      first = second = kNone;
      key = l.kind == PdfLexemeKind::Name ? l.text : key;
    }
  }
}

// True when the name `key` is directly followed by `value` (a name, or a word such as a number)
// somewhere in `text`.
bool has_pair(std::string_view text, WorkBudget &work, std::string_view key,
              std::string_view value) {
  Lexer lexer(text, work);
  bool after_key = false;
  for (PdfLexeme l = lexer.next(); l.kind != PdfLexemeKind::End; l = lexer.next()) {
    if (after_key && (l.kind == PdfLexemeKind::Name || l.kind == PdfLexemeKind::Word) &&
        l.text == value) {
      return true;
    }
    after_key = l.kind == PdfLexemeKind::Name && l.text == key;
  }
  return false;
}

// The text of the value of `key` at the top level of the dictionary `text`: a dictionary or an
// array with its brackets, a reference, or one word.
std::optional<std::string_view> top_level_value(std::string_view text, WorkBudget &work,
                                                std::string_view key) {
  Lexer lexer(text, work);
  int depth = 0;
  for (PdfLexeme l = lexer.next(); l.kind != PdfLexemeKind::End; l = lexer.next()) {
    if (l.kind == PdfLexemeKind::Open || l.kind == PdfLexemeKind::Close) {
      depth += l.kind == PdfLexemeKind::Open ? 1 : -1;
      continue;
    }
    if (depth != 1 || l.kind != PdfLexemeKind::Name || l.text != key) {
      continue;
    }
    Lexer value_lexer(text, work, lexer.pos());
    const PdfLexeme value = value_lexer.next();
    if (value.kind == PdfLexemeKind::End || value.kind == PdfLexemeKind::Close) {
      return std::nullopt;
    }
    const auto start = static_cast<std::size_t>(value.text.data() - text.data());
    std::size_t end = value_lexer.pos();
    if (value.kind == PdfLexemeKind::Open) {
      for (int inner = 1; inner > 0;) {
        const PdfLexeme l2 = value_lexer.next();
        if (l2.kind == PdfLexemeKind::End) {
          break;
        }
        inner += l2.kind == PdfLexemeKind::Open ? 1 : l2.kind == PdfLexemeKind::Close ? -1 : 0;
      }
      end = value_lexer.pos();
    } else if (value.kind == PdfLexemeKind::Word) {
      // A reference takes two more words.
      const PdfLexeme generation = value_lexer.next();
      const PdfLexeme r = value_lexer.next();
      if (whole_number(value.text) && generation.kind == PdfLexemeKind::Word &&
          whole_number(generation.text) && r.kind == PdfLexemeKind::Word && r.text == "R") {
        end = value_lexer.pos();
      }
    }
    return text.substr(start, std::min(end, text.size()) - start);
  }
  return std::nullopt;
}

// The header "<number> <generation> obj" of an object: where its number starts, where "obj"
// stands, and the number.
struct ObjectHeader {
  std::size_t start = 0;
  std::size_t keyword = 0;
  std::int32_t number = 0;
};

// The first whole word "obj" at or after `pos` that follows "<number> <generation>". Each "obj"
// looks back only over the digits and white space just before it, which no other "obj" reads.
std::optional<ObjectHeader> next_object_header(std::string_view text, std::size_t pos,
                                               WorkBudget &work) {
  std::size_t searched = pos;
  for (std::size_t at = text.find("obj", pos); at != std::string_view::npos;
       at = text.find("obj", at + 3)) {
    work.charge(at + 3 - searched);
    searched = at + 3;
    if (at + 3 < text.size() && is_pdf_regular_byte(text[at + 3])) {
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
      while (end > 0 && is_pdf_space_byte(text[end - 1])) {
        --end;
      }
      return end < before;
    };
    const bool header = spaces_back(q) && digits_back(q) && spaces_back(q);
    const std::size_t number_end = q;
    const bool number = header && digits_back(q) && !(q > 0 && is_pdf_regular_byte(text[q - 1]));
    work.charge(at - q);
    if (!number) {
      continue;
    }
    double value = 0.0;
    for (std::size_t k = q; k < number_end; ++k) {
      value = value * 10.0 + (text[k] - '0');
    }
    ObjectHeader found;
    found.start = q;
    found.keyword = at;
    found.number = value > 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(value);
    return found;
  }
  work.charge(text.size() - std::min(searched, text.size()));
  return std::nullopt;
}

// The next occurrence of a needle at or after a position, remembered. The object scan asks from
// ever later positions, so each byte is searched about once however the file cuts its objects
// (an object without "endobj" would otherwise search to the end of the file for each object).
class NextOccurrence {
public:
  NextOccurrence(std::string_view text, std::string_view needle, WorkBudget &work)
      : text_(text), needle_(needle), work_(work) {}

  std::size_t at_or_after(std::size_t pos) {
    if (pos < from_ || (found_ != std::string_view::npos && pos > found_)) {
      from_ = pos;
      found_ = text_.find(needle_, pos);
      work_.charge(std::min(found_, text_.size()) - std::min(pos, text_.size()) + 1);
    }
    return found_;
  }

private:
  std::string_view text_;
  std::string_view needle_;
  WorkBudget &work_;
  std::size_t from_ = std::string_view::npos;
  std::size_t found_ = std::string_view::npos;
};

// The same for the keyword "stream" (not the end of "endstream").
class NextStreamKeyword {
public:
  NextStreamKeyword(std::string_view text, WorkBudget &work) : text_(text), work_(work) {}

  std::size_t at_or_after(std::size_t pos) {
    if (pos < from_ || (found_ != std::string_view::npos && pos > found_)) {
      from_ = pos;
      found_ = text_.find("stream", pos);
      while (found_ != std::string_view::npos && found_ >= 3 &&
             text_.substr(found_ - 3, 3) == "end") {
        found_ = text_.find("stream", found_ + 6);
      }
      work_.charge(std::min(found_, text_.size()) - std::min(pos, text_.size()) + 1);
    }
    return found_;
  }

private:
  std::string_view text_;
  WorkBudget &work_;
  std::size_t from_ = std::string_view::npos;
  std::size_t found_ = std::string_view::npos;
};

// The same for object headers.
class NextHeader {
public:
  NextHeader(std::string_view text, WorkBudget &work) : text_(text), work_(work) {}

  std::optional<ObjectHeader> at_or_after(std::size_t pos) {
    if (pos < from_ || (found_ && pos > found_->keyword)) {
      from_ = pos;
      found_ = next_object_header(text_, pos, work_);
    }
    return found_;
  }

private:
  std::string_view text_;
  WorkBudget &work_;
  std::size_t from_ = std::string_view::npos;
  std::optional<ObjectHeader> found_;
};

// Where the run of blanks that holds a position ends. Streams whose /Length lands in one long
// run would each step over the rest of it again; the stretches stepped over are remembered
// (each from where a step began to the end of its run), so that each blank is stepped over once.
class BlankRuns {
public:
  BlankRuns(std::string_view text, WorkBudget &work) : text_(text), work_(work) {}

  std::size_t end_of_run(std::size_t pos) {
    // A short run is stepped over at once; only a long one is worth remembering.
    const std::size_t near = std::min(text_.size(), pos + kShortRun);
    std::size_t end = pos;
    while (end < near && is_pdf_space_byte(text_[end])) {
      ++end;
    }
    work_.charge(end - pos + 1);
    if (end < near || end == text_.size()) {
      return end;
    }
    const auto after = stretches_.upper_bound(pos);
    if (after != stretches_.begin()) {
      const auto before = std::prev(after);
      if (pos < before->second) {
        work_.charge(1);
        return before->second;
      }
    }
    // Step up to the run's end, or to a stretch stepped over before, which ends where it does.
    const std::size_t stop = after == stretches_.end() ? text_.size() : after->first;
    end = pos;
    while (end < stop && is_pdf_space_byte(text_[end])) {
      ++end;
    }
    work_.charge(end - pos + 1);
    if (end == stop && after != stretches_.end()) {
      end = after->second;
      stretches_.erase(after);
    }
    if (end > pos) {
      stretches_.emplace(pos, end);
    }
    return end;
  }

private:
  static constexpr std::size_t kShortRun = 256;

  std::string_view text_;
  WorkBudget &work_;
  std::map<std::size_t, std::size_t> stretches_; // start, end of its run
};

// A direct /Length, or none (one given by reference is not read). Read with the lexer: every
// stream's dictionary is read for it, and token lists would cost far more than the scan.
std::optional<std::size_t> direct_length(std::string_view dictionary, WorkBudget &work) {
  Lexer lexer(dictionary, work);
  for (PdfLexeme l = lexer.next(); l.kind != PdfLexemeKind::End; l = lexer.next()) {
    if (l.kind != PdfLexemeKind::Name || l.text != "/Length") {
      continue;
    }
    Lexer after(dictionary, work, lexer.pos());
    const PdfLexeme value = after.next();
    const auto length = value.kind == PdfLexemeKind::Word ? whole_number(value.text) : std::nullopt;
    if (!length) {
      continue;
    }
    const PdfLexeme generation = after.next();
    const PdfLexeme r = after.next();
    if (generation.kind == PdfLexemeKind::Word && whole_number(generation.text) &&
        r.kind == PdfLexemeKind::Word && r.text == "R") {
      continue;
    }
    return static_cast<std::size_t>(*length);
  }
  return std::nullopt;
}

// An object written out in the file: offsets of its dictionary (the whole body of an object
// without a stream) and of its stream data.
struct ScannedObject {
  std::int32_t number = 0;
  std::uint32_t dictionary = 0;
  std::uint32_t dictionary_end = 0;
  std::uint32_t data = 0;
  std::uint32_t data_end = 0;
  bool stream = false;
};

// Every object the scan finds, in file order. An object ends at its "endobj" or, without one,
// where the next object starts; a stream's data is cut at its /Length where "endstream" stands
// there, else at the next "endstream", and is stepped over, not searched. Linear in the file.
std::vector<ScannedObject> scan_objects(std::string_view text, WorkBudget &work) {
  std::vector<ScannedObject> objects;
  NextHeader headers(text, work);
  NextOccurrence endobjs(text, "endobj", work);
  NextStreamKeyword streams(text, work);
  NextOccurrence endstreams(text, "endstream", work);
  BlankRuns blanks(text, work);
  std::size_t pos = 0;
  while (objects.size() < kMaxObjects) {
    work.charge(1);
    const auto header = headers.at_or_after(pos);
    if (!header) {
      break;
    }
    const std::size_t body = header->keyword + 3;
    const auto next = headers.at_or_after(body);
    const std::size_t endobj = std::min(endobjs.at_or_after(body), text.size());
    const std::size_t end = std::max(std::min(next ? next->start : text.size(), endobj), body);
    const std::size_t keyword = streams.at_or_after(body);
    ScannedObject object;
    object.number = header->number;
    object.dictionary = static_cast<std::uint32_t>(body);
    if (keyword == std::string_view::npos || keyword >= end) {
      object.dictionary_end = static_cast<std::uint32_t>(end);
      objects.push_back(object);
      pos = end == endobj ? std::min(endobj + 6, text.size()) : end;
      continue;
    }
    object.dictionary_end = static_cast<std::uint32_t>(keyword);
    std::size_t start = keyword + 6;
    if (start < text.size() && text[start] == '\r') {
      ++start;
    }
    if (start < text.size() && text[start] == '\n') {
      ++start;
    }
    std::size_t data_end = std::string_view::npos;
    if (const auto length = direct_length(text.substr(body, keyword - body), work);
        length && *length <= text.size() - start) {
      const std::size_t after = blanks.end_of_run(start + *length);
      if (text.substr(after, 9) == "endstream") {
        data_end = start + *length;
      }
    }
    if (data_end == std::string_view::npos) {
      data_end = std::min(endstreams.at_or_after(start), text.size());
    }
    object.data = static_cast<std::uint32_t>(std::min(start, data_end));
    object.data_end = static_cast<std::uint32_t>(data_end);
    object.stream = true;
    objects.push_back(object);
    pos = data_end;
  }
  return objects;
}

// An object kept in an object stream: its place in the stream's inflated data (`end` open for
// the last one, which runs to the data's end).
struct Member {
  std::int32_t number = 0;
  std::uint32_t stream = 0; // index of the object stream among the scanned objects
  std::uint32_t begin = 0;
  std::uint32_t end = kOpenEnd;
};

using XObjectNames = std::unordered_map<std::string, std::int32_t>;
using XObjectNamesPtr = std::shared_ptr<const XObjectNames>;
using SharedNames = std::unordered_map<std::int32_t, std::optional<XObjectNamesPtr>>;

class BoundsCheck {
public:
  BoundsCheck(std::string_view bytes, const std::string &path, const PdfRenderBudget &budget,
              WorkBudget &work)
      : text_(bytes), path_(path), budget_(budget), work_(work) {
    if (bytes.size() >= kOpenEnd) {
      refuse("the file is larger than can be read for its images"); // callers cap it far below
    }
    objects_ = scan_objects(text_, work_);
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      by_number_.emplace_back(objects_[i].number, static_cast<std::uint32_t>(i));
    }
    // The last definition in the file wins.
    charge_sort(by_number_.size());
    std::stable_sort(by_number_.begin(), by_number_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    keep_last_of_each(by_number_);
    index_object_stream_members();
  }

  void run(std::uint32_t page_index) {
    const auto page = find_page(page_index);
    if (page) {
      reach_from_page(*page);
    }
    // One inflated stream at a time: the content streams come next.
    release_loaded_stream();
    // Without a page tree the page's own objects cannot be told from the others': every object
    // of the file counts, each page's draws on their own.
    const auto counts = [&](std::size_t i) {
      return !page || (reached_.count(objects_[i].number) != 0 &&
                       raw_index(objects_[i].number) == std::optional<std::size_t>(i));
    };
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      work_.charge(1);
      if (!objects_[i].stream || !counts(i)) {
        continue;
      }
      const std::string_view dictionary = dictionary_text(objects_[i]);
      const PdfTokens tokens = tokens_in(dictionary);
      if (has_pair(dictionary, work_, "/Subtype", "/Image")) {
        check_image(objects_[i].number, tokens);
      } else if (is_content(dictionary, tokens)) {
        check_content(objects_[i].number, tokens, data_text(objects_[i]));
      }
    }
    if (page) {
      check_page_draws(*page);
      return;
    }
    std::set<std::int32_t> pages;
    for (const ScannedObject &object : objects_) {
      work_.charge(1);
      if (!object.stream && has_pair(dictionary_text(object), work_, "/Type", "/Page")) {
        pages.insert(object.number);
      }
    }
    for (const Member &member : members_) {
      work_.charge(1);
      if (raw_index(member.number) || member_of(member.number) != &member) {
        continue;
      }
      const auto text = member_text(member);
      if (text && has_pair(*text, work_, "/Type", "/Page")) {
        pages.insert(member.number);
      }
    }
    for (const std::int32_t number : pages) {
      check_page_draws(number);
    }
  }

private:
  [[noreturn]] void refuse(const std::string &why) const {
    throw PdfRefusedError("PdfRenderer: refused '" + path_ + "': " + why);
  }

  // A sort of n entries: n steps for each time the entries are halved.
  void charge_sort(std::size_t n) {
    std::uint64_t levels = 1;
    while ((std::size_t{1} << levels) < n && levels < 63) {
      ++levels;
    }
    work_.charge(static_cast<std::uint64_t>(n) * levels);
  }

  // The tokens of a text, charged for the list and for a few passes over it: by its bytes
  // before, by its tokens (each made as a string) after.
  PdfTokens tokens_in(std::string_view text) {
    work_.charge(4 * static_cast<std::uint64_t>(text.size()) + 1);
    PdfTokens tokens = tokenize_pdf(text);
    work_.charge(16 * static_cast<std::uint64_t>(tokens.size()));
    return tokens;
  }

  // Inflates at most `cap` bytes of Flate data, charged by what it reads and gives, and never
  // further than the work budget allows: data that gives more than is left ends the check.
  platform::RawInflateResult inflate(std::string_view data, std::uint64_t cap,
                                     std::vector<std::uint8_t> &out) {
    const std::uint64_t room = work_.left();
    const platform::RawInflateResult result = platform::zlib_inflate(
        reinterpret_cast<const std::uint8_t *>(data.data()), data.size(), std::min(cap, room), out);
    work_.charge(result.produced + result.consumed + 1);
    if (result.status == platform::RawInflateStatus::output_too_big && room < cap) {
      throw WorkSpent{};
    }
    return result;
  }

  template <class Pairs> static void keep_last_of_each(Pairs &pairs) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (out > 0 && pairs[out - 1].first == pairs[i].first) {
        pairs[out - 1] = pairs[i];
      } else {
        pairs[out++] = pairs[i];
      }
    }
    pairs.resize(out);
  }

  std::string_view dictionary_text(const ScannedObject &object) const {
    return text_.substr(object.dictionary, object.dictionary_end - object.dictionary);
  }

  std::string_view data_text(const ScannedObject &object) const {
    return text_.substr(object.data, object.data_end - object.data);
  }

  // A page's content, a form, a tiling pattern, a glyph or an appearance: dictionaries of these
  // keys only (a page's content and a glyph carry no type), or a form or pattern by its type.
  bool is_content(std::string_view dictionary, const PdfTokens &tokens) {
    if (has_pair(dictionary, work_, "/Subtype", "/Form") ||
        has_pair(dictionary, work_, "/PatternType", "1")) {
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

  // --- Objects by number -------------------------------------------------------------------

  std::optional<std::size_t> raw_index(std::int32_t number) const {
    const auto found = std::lower_bound(by_number_.begin(), by_number_.end(), number,
                                        [](const std::pair<std::int32_t, std::uint32_t> &a,
                                           std::int32_t n) { return a.first < n; });
    if (found == by_number_.end() || found->first != number) {
      return std::nullopt;
    }
    return found->second;
  }

  const Member *member_of(std::int32_t number) const {
    const auto found = std::lower_bound(member_by_number_.begin(), member_by_number_.end(), number,
                                        [](const std::pair<std::int32_t, std::uint32_t> &a,
                                           std::int32_t n) { return a.first < n; });
    if (found == member_by_number_.end() || found->first != number) {
      return nullptr;
    }
    return &members_[found->second];
  }

  // An object written out in the file (a stream can be nothing else).
  const ScannedObject *object_of(std::int32_t number) const {
    const auto index = raw_index(number);
    return index ? &objects_[*index] : nullptr;
  }

  // The dictionary text of any object, written out or kept in an object stream. The text of a
  // member may live only until the next object is read: callers read it at once.
  std::optional<std::string_view> object_text(std::int32_t number) {
    if (const ScannedObject *object = object_of(number)) {
      return dictionary_text(*object);
    }
    if (const Member *member = member_of(number)) {
      return member_text(*member);
    }
    return std::nullopt;
  }

  std::optional<PdfTokens> tokens_of(std::int32_t number) {
    const auto text = object_text(number);
    if (!text) {
      return std::nullopt;
    }
    return tokens_in(*text);
  }

  // --- Object streams ----------------------------------------------------------------------

  // Whether a stream's data is under Flate alone (true) or unfiltered (false); nothing for a
  // filter the check does not decode.
  static std::optional<bool> flate_only(const PdfTokens &tokens) {
    const auto filter = find_dict_value(tokens, "/Filter");
    if (!filter) {
      return false;
    }
    std::size_t flate = 0;
    std::size_t names = 0;
    for (std::size_t k = filter->first; k <= filter->last; ++k) {
      names += tokens[k].kind == PdfTokenKind::Name ? 1 : 0;
      flate += tokens[k].text == "/FlateDecode" || tokens[k].text == "/Fl" ? 1 : 0;
    }
    if (names != 1 || flate != 1) {
      return std::nullopt;
    }
    return true;
  }

  // Only each stream's header is read here (it lists the objects and where they start): the
  // objects themselves are read when a page needs them, so an object stream of any size costs
  // nothing unless the page uses what it holds.
  void index_object_stream_members() {
    std::vector<std::uint8_t> header_bytes;
    for (std::size_t i = 0; i < objects_.size() && members_.size() < kMaxObjects; ++i) {
      work_.charge(1);
      if (!objects_[i].stream || raw_index(objects_[i].number) != i) {
        continue;
      }
      const std::string_view dictionary = dictionary_text(objects_[i]);
      work_.charge(dictionary.size());
      if (dictionary.find("/ObjStm") == std::string_view::npos) {
        continue;
      }
      const PdfTokens tokens = tokens_in(dictionary);
      const auto first = number_of(tokens, "/First");
      const auto flate = flate_only(tokens);
      if (!has_pair(dictionary, work_, "/Type", "/ObjStm") || !first || !(*first >= 0.0) ||
          !flate) {
        continue;
      }
      if (*first > static_cast<double>(budget_.content_bytes)) {
        refuse_object_stream(objects_[i].number);
      }
      const auto header_size = static_cast<std::size_t>(*first);
      std::string_view header;
      const std::string_view data = data_text(objects_[i]);
      if (*flate) {
        inflate(data, header_size, header_bytes);
        header = std::string_view(reinterpret_cast<const char *>(header_bytes.data()),
                                  header_bytes.size());
      } else {
        header = data;
      }
      if (header.size() < header_size) {
        continue;
      }
      stream_members_[static_cast<std::uint32_t>(i)].flate = *flate;
      index_header(header.substr(0, header_size), static_cast<std::uint32_t>(i));
    }
    for (std::size_t m = 0; m < members_.size(); ++m) {
      member_by_number_.emplace_back(members_[m].number, static_cast<std::uint32_t>(m));
    }
    // The first stream to hold an object keeps it; one written out in the file overrides both.
    charge_sort(member_by_number_.size());
    std::stable_sort(member_by_number_.begin(), member_by_number_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    member_by_number_.erase(
        std::unique(member_by_number_.begin(), member_by_number_.end(),
                    [](const auto &a, const auto &b) { return a.first == b.first; }),
        member_by_number_.end());
    // Numbers read so far were looked for among the objects written out only.
    numbers_.clear();
  }

  // Pairs "number offset" up to the first that is not, or whose offset goes back.
  void index_header(std::string_view header, std::uint32_t stream) {
    const auto first = static_cast<std::uint32_t>(header.size());
    const std::size_t from = members_.size();
    StreamMembers &range = stream_members_[stream];
    range.first = static_cast<std::uint32_t>(from);
    range.kept = range.first;
    Lexer lexer(header, work_);
    while (members_.size() < kMaxObjects) {
      const PdfLexeme number = lexer.next();
      const PdfLexeme offset = lexer.next();
      const auto n = number.kind == PdfLexemeKind::Word ? whole_number(number.text) : std::nullopt;
      const auto o = offset.kind == PdfLexemeKind::Word ? whole_number(offset.text) : std::nullopt;
      if (!n || !o ||
          static_cast<std::uint64_t>(*o) + first >= static_cast<std::uint64_t>(kOpenEnd)) {
        break;
      }
      const auto begin = static_cast<std::uint32_t>(first + static_cast<std::uint32_t>(*o));
      if (members_.size() > from && begin < members_.back().begin) {
        break;
      }
      if (members_.size() > from) {
        members_.back().end = begin;
      }
      members_.push_back(Member{*n, stream, begin, kOpenEnd});
    }
    range.end = static_cast<std::uint32_t>(members_.size());
  }

  [[noreturn]] void refuse_object_stream(std::int32_t number) const {
    refuse("object stream object " + std::to_string(number) + " inflates past " +
           size_text(budget_.content_bytes) + ", more than can be read for the page's objects");
  }

  // The Flate stream's data up to `needed` bytes at least (or all it has), as the one stream
  // held; false once the inflation spent on members is used up.
  bool load_stream(std::uint32_t stream, std::uint64_t needed) {
    if (loaded_ == stream && (loaded_whole_ || loaded_view_.size() >= needed)) {
      return true;
    }
    const ScannedObject &object = objects_[stream];
    const std::string_view data = data_text(object);
    if (inflation_spent_ > kMemberInflation) {
      return false;
    }
    // A stream read again reads twice as far as it did before, so a stream read in steps costs
    // about twice its size, and its short objects are soon all kept.
    StreamMembers &range = stream_members_[stream];
    const std::uint64_t cap = std::min(std::max(needed, 2 * range.loaded), budget_.content_bytes);
    const platform::RawInflateResult result = inflate(data, cap, loaded_bytes_);
    inflation_spent_ += loaded_bytes_.size();
    range.loaded = std::max<std::uint64_t>(range.loaded, loaded_bytes_.size());
    loaded_ = stream;
    loaded_whole_ = result.status != platform::RawInflateStatus::output_too_big;
    loaded_view_ = std::string_view(reinterpret_cast<const char *>(loaded_bytes_.data()),
                                    loaded_bytes_.size());
    if (!loaded_whole_ && needed > budget_.content_bytes) {
      refuse_object_stream(object.number);
    }
    keep_loaded_members(stream);
    return true;
  }

  // The short objects of the stream just read are kept, in the order they stand there, while
  // the total allows: a file's object streams are then mostly read once, whatever order the
  // page needs their objects in.
  void keep_loaded_members(std::uint32_t stream) {
    StreamMembers &range = stream_members_[stream];
    for (; range.kept < range.end; ++range.kept) {
      work_.charge(1);
      const Member &member = members_[range.kept];
      const bool within =
          member.end == kOpenEnd ? loaded_whole_ : member.end <= loaded_view_.size();
      if (!within || member.begin > loaded_view_.size()) {
        return;
      }
      const std::size_t size =
          std::min<std::size_t>(member.end, loaded_view_.size()) - member.begin;
      if (size <= kKeptMemberBytes && kept_bytes_ + size <= kKeptMembersTotal &&
          member_of(member.number) == &member && !raw_index(member.number) &&
          kept_.emplace(member.number, std::string(loaded_view_.substr(member.begin, size)))
              .second) {
        work_.charge(size);
        kept_bytes_ += size;
      }
    }
  }

  void release_loaded_stream() {
    loaded_ = kOpenEnd;
    loaded_view_ = {};
    std::vector<std::uint8_t>().swap(loaded_bytes_);
  }

  std::optional<std::string_view> member_text(const Member &member) {
    if (const auto kept = kept_.find(member.number); kept != kept_.end()) {
      return std::string_view(kept->second);
    }
    const ScannedObject &stream = objects_[member.stream];
    std::string_view data = data_text(stream); // unfiltered: read in place
    if (stream_members_[member.stream].flate) {
      const std::uint64_t needed =
          member.end == kOpenEnd ? budget_.content_bytes + 1 : std::uint64_t{member.end};
      if (!load_stream(member.stream, needed)) {
        return std::nullopt;
      }
      if (const auto kept = kept_.find(member.number); kept != kept_.end()) {
        return std::string_view(kept->second);
      }
      data = loaded_view_;
    }
    if (member.begin > data.size()) {
      return std::nullopt;
    }
    return data.substr(member.begin, std::min<std::size_t>(member.end, data.size()) - member.begin);
  }

  // --- The page and what it reaches --------------------------------------------------------

  std::optional<std::int32_t> reference_of(std::string_view text, std::string_view key) {
    const auto value = top_level_value(text, work_, key);
    std::optional<std::int32_t> found;
    if (value) {
      for_each_reference(*value, work_, [&](std::int32_t number, std::string_view) {
        found = found ? found : std::optional<std::int32_t>(number);
      });
    }
    return found;
  }

  // The document catalog: named by the last trailer or cross-reference stream in the file, else
  // the last object typed as one.
  std::optional<std::int32_t> find_catalog() {
    std::optional<std::int32_t> root;
    std::size_t root_at = 0;
    const auto trailer = text_.rfind("trailer");
    work_.charge(text_.size() - (trailer == std::string_view::npos ? 0 : trailer));
    if (trailer != std::string_view::npos) {
      root = reference_of(text_.substr(trailer + 7, 4096), "/Root");
      root_at = trailer;
    }
    for (auto object = objects_.rbegin(); object != objects_.rend(); ++object) {
      work_.charge(1);
      if (object->dictionary < root_at && root) {
        break;
      }
      if (object->stream && has_pair(dictionary_text(*object), work_, "/Type", "/XRef")) {
        if (const auto xref_root = reference_of(dictionary_text(*object), "/Root")) {
          return xref_root;
        }
      }
    }
    if (root) {
      return root;
    }
    for (auto object = objects_.rbegin(); object != objects_.rend(); ++object) {
      work_.charge(1);
      if (!object->stream && has_pair(dictionary_text(*object), work_, "/Type", "/Catalog")) {
        return object->number;
      }
    }
    return std::nullopt;
  }

  // The page at `page_index` in the page tree, each node read once.
  std::optional<std::int32_t> find_page(std::uint32_t page_index) {
    const auto catalog = find_catalog();
    const auto catalog_text = catalog ? object_text(*catalog) : std::nullopt;
    const auto root = catalog_text ? reference_of(*catalog_text, "/Pages") : std::nullopt;
    if (!root) {
      return std::nullopt;
    }
    struct Level {
      std::vector<std::int32_t> kids;
      std::size_t next = 0;
    };
    std::vector<Level> stack{{{*root}, 0}};
    std::unordered_set<std::int32_t> seen;
    std::uint64_t pages = 0;
    while (!stack.empty()) {
      work_.charge(1);
      Level &level = stack.back();
      if (level.next >= level.kids.size()) {
        stack.pop_back();
        continue;
      }
      const std::int32_t node = level.kids[level.next++];
      const auto text = seen.insert(node).second ? object_text(node) : std::nullopt;
      if (!text) {
        continue;
      }
      const auto kids = top_level_value(*text, work_, "/Kids");
      if (kids && kids->front() == '[') {
        if (stack.size() < static_cast<std::size_t>(kTreeDepth)) {
          Level below;
          for_each_reference(
              *kids, work_, [&](std::int32_t kid, std::string_view) { below.kids.push_back(kid); });
          stack.push_back(std::move(below));
        }
      } else if (has_pair(*text, work_, "/Type", "/Page") && pages++ == page_index) {
        return node;
      }
    }
    return std::nullopt;
  }

  // Every object the page may have a renderer read: what its dictionary refers to, and what
  // that refers to in turn, with the resources it inherits; not its parent, nor other pages and
  // page tree nodes (an annotation or a link may name them). Each object is read once, those of
  // one object stream together.
  void reach_from_page(std::int32_t page) {
    std::vector<std::int32_t> written;
    std::vector<const Member *> kept_in_streams;
    const auto add = [&](std::int32_t number, std::string_view) {
      if (!reached_.insert(number).second) {
        return;
      }
      if (object_of(number) != nullptr) {
        written.push_back(number);
      } else if (const Member *member = member_of(number)) {
        kept_in_streams.push_back(member);
      }
    };
    reached_.insert(page);
    const auto page_text = object_text(page);
    if (!page_text) {
      return;
    }
    for_each_reference(*page_text, work_, [&](std::int32_t number, std::string_view key) {
      if (key != "/Parent") {
        add(number, key);
      }
    });
    if (!top_level_value(*page_text, work_, "/Resources")) {
      add_inherited_resources(*page_text, add);
    }
    const auto visit = [&](std::int32_t number) {
      const auto text = object_text(number);
      if (text && !has_pair(*text, work_, "/Type", "/Page") &&
          !has_pair(*text, work_, "/Type", "/Pages")) {
        for_each_reference(*text, work_, add);
      }
    };
    while (!written.empty() || !kept_in_streams.empty()) {
      while (!written.empty()) {
        const std::int32_t number = written.back();
        written.pop_back();
        visit(number);
      }
      // Those of one stream in the order they stand there, so that each stream is read once.
      std::vector<const Member *> batch;
      batch.swap(kept_in_streams);
      charge_sort(batch.size());
      std::sort(batch.begin(), batch.end(), [](const Member *a, const Member *b) {
        return a->stream != b->stream ? a->stream < b->stream : a->begin < b->begin;
      });
      for (const Member *member : batch) {
        visit(member->number);
      }
    }
  }

  // The nearest /Resources up the page's parents.
  template <class Add> void add_inherited_resources(std::string_view page_text, Add &add) {
    std::unordered_set<std::int32_t> seen;
    auto parent = reference_of(page_text, "/Parent");
    for (int depth = 0; parent && depth < kTreeDepth && seen.insert(*parent).second; ++depth) {
      const auto text = object_text(*parent);
      if (!text) {
        return;
      }
      if (const auto resources = top_level_value(*text, work_, "/Resources")) {
        for_each_reference(*resources, work_, add);
        return;
      }
      parent = reference_of(*text, "/Parent");
    }
  }

  // --- Checks ------------------------------------------------------------------------------

  // The number a key gives, directly or through a reference to an object holding a number.
  std::optional<double> number_of(const PdfTokens &tokens, std::string_view key) {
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
  std::optional<double> referenced_number(std::int32_t number) {
    if (const auto known = numbers_.find(number); known != numbers_.end()) {
      return known->second;
    }
    std::optional<double> value;
    if (const auto tokens = tokens_of(number)) {
      if (tokens->size() == 1 && (*tokens)[0].kind == PdfTokenKind::Number) {
        value = (*tokens)[0].value;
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

  void check_image(std::int32_t number, const PdfTokens &tokens) {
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
                                               std::vector<std::uint8_t> &inflated) {
    const auto flate = flate_only(tokens);
    if (!flate) {
      return std::nullopt;
    }
    if (!*flate) {
      return data;
    }
    const platform::RawInflateResult result = inflate(data, budget_.content_bytes, inflated);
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
    work_.charge(2 * text->size());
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

  // The position after the next operator "BI", or nothing.
  std::optional<std::size_t> next_inline_image(std::string_view text, std::size_t pos) {
    Lexer lexer(text, work_, pos, PdfHexStrings::AsWords);
    for (PdfLexeme l = lexer.next(); l.kind != PdfLexemeKind::End; l = lexer.next()) {
      if (l.kind == PdfLexemeKind::Word && l.text == "BI") {
        return lexer.pos();
      }
    }
    return std::nullopt;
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
    Lexer lexer(text, work_, start, PdfHexStrings::AsWords);
    std::size_t id = std::string_view::npos;
    for (std::size_t count = 0; count < kInlineDictionaryTokens;) {
      const PdfLexeme l = lexer.next();
      if (l.kind == PdfLexemeKind::End) {
        return text.size();
      }
      if (l.kind != PdfLexemeKind::Word) {
        continue;
      }
      ++count;
      const auto word = static_cast<std::size_t>(l.text.data() - text.data());
      if (l.text == "ID") {
        id = word;
        break;
      }
      if (l.text == "BI" || l.text == "EI") {
        return word; // no data here
      }
    }
    if (id == std::string_view::npos) {
      return lexer.pos();
    }
    const PdfTokens tokens = tokens_in(text.substr(start, id - start));
    const auto no_names = [](const PdfTokens &, std::size_t, std::size_t) {
      return std::optional<int>();
    };
    const std::size_t data = id + 3;
    const PdfInlineImageMeasure measure =
        tokens.empty() ? PdfInlineImageMeasure{}
                       : measure_inline_image(text, data, tokens, 0, tokens.size() - 1, no_names);
    // What the measure read, inflated and searched (with the few tokens after an "EI" it found).
    work_.charge(measure.examined - std::min(measure.examined, data) + measure.inflated + 1024);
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
    // Where the end is unknown, what was read as its data is not read again for a later image:
    // a stream of images without "EI" costs one pass.
    return measure.end ? *measure.end + 2 : std::min(std::max(data, measure.examined), text.size());
  }

  XObjectNamesPtr names_in(const PdfTokens &xobjects) {
    auto names = std::make_shared<XObjectNames>();
    std::size_t depth = 0;
    for (std::size_t i = 0; i < xobjects.size(); ++i) {
      const PdfToken &token = xobjects[i];
      depth += token.kind == PdfTokenKind::DictOpen ? 1 : 0;
      depth -= token.kind == PdfTokenKind::DictClose && depth > 0 ? 1 : 0;
      if (depth == 1 && token.kind == PdfTokenKind::Name && is_reference_at(xobjects, i + 1)) {
        work_.charge(token.text.size() + kLookupSteps);
        (*names)[token.text] = reference_number(xobjects[i + 1]);
      }
    }
    return names;
  }

  // The value of `key`, a dictionary, as names read from it: inline, or read once for each
  // object a reference names (`shared`), however many pages and forms share it. Nothing when
  // the key is missing or names no dictionary.
  template <class Read>
  std::optional<XObjectNamesPtr> dictionary_names(const PdfTokens &tokens, std::string_view key,
                                                  SharedNames &shared, Read read) {
    const auto value = find_dict_value(tokens, key);
    if (!value) {
      return std::nullopt;
    }
    if (is_reference_at(tokens, value->first)) {
      const std::int32_t number = reference_number(tokens[value->first]);
      if (const auto known = shared.find(number); known != shared.end()) {
        return known->second;
      }
      const auto dictionary = tokens_of(number);
      std::optional<XObjectNamesPtr> names;
      if (dictionary) {
        names = read(*dictionary);
      }
      shared.emplace(number, names);
      return names;
    }
    if (tokens[value->first].kind != PdfTokenKind::DictOpen) {
      return std::nullopt;
    }
    work_.charge(value->last - value->first + 1);
    return read(PdfTokens(tokens.begin() + static_cast<std::ptrdiff_t>(value->first),
                          tokens.begin() + static_cast<std::ptrdiff_t>(value->last) + 1));
  }

  // Names of the XObjects of the resources that a page, a page tree node or a form gives
  // itself, and the objects they name; nothing when it gives no resources.
  std::optional<XObjectNamesPtr> resource_names(const PdfTokens &holder) {
    return dictionary_names(holder, "/Resources", resource_names_, [this](const PdfTokens &r) {
      return dictionary_names(r, "/XObject", xobject_names_,
                              [this](const PdfTokens &x) { return names_in(x); })
          .value_or(std::make_shared<XObjectNames>());
    });
  }

  static std::optional<std::int32_t> parent_of(const PdfTokens &node) {
    const auto parent = find_dict_value(node, "/Parent");
    if (!parent || !is_reference_at(node, parent->first)) {
      return std::nullopt;
    }
    return reference_number(node[parent->first]);
  }

  // The XObject names of a page's resources, its own or those it inherits. What a page tree
  // node gives is kept, so that the pages under it find it once between them.
  XObjectNamesPtr page_names(const PdfTokens &page) {
    if (auto names = resource_names(page)) {
      return *names;
    }
    std::vector<std::int32_t> walked;
    XObjectNamesPtr names;
    auto parent = parent_of(page);
    for (int depth = 0; parent && depth < kTreeDepth && !names; ++depth) {
      work_.charge(1);
      if (const auto known = inherited_names_.find(*parent); known != inherited_names_.end()) {
        names = known->second;
        break;
      }
      walked.push_back(*parent);
      const auto node = tokens_of(*parent);
      if (!node) {
        break;
      }
      names = resource_names(*node).value_or(nullptr);
      parent = parent_of(*node);
    }
    if (!names) {
      names = std::make_shared<XObjectNames>();
    }
    for (const std::int32_t node : walked) {
      inherited_names_[node] = names;
    }
    return names;
  }

  // Pixels a renderer decodes for a page: each image at each draw, through the forms that draw
  // it (the system renderer decodes an image again at every draw). Names that cannot be
  // resolved count nothing.
  void check_page_draws(std::int32_t page) {
    const auto tokens = tokens_of(page);
    if (!tokens) {
      return;
    }
    const XObjectNamesPtr names = page_names(*tokens);
    // A stream listed many times is counted once for all its listings.
    std::map<std::int32_t, std::uint64_t> contents;
    if (const auto value = find_dict_value(*tokens, "/Contents")) {
      for (std::size_t k = value->first; k <= value->last; ++k) {
        if (is_reference_at(*tokens, k)) {
          work_.charge(kLookupSteps);
          ++contents[reference_number((*tokens)[k])];
          k += 2;
        }
      }
    }
    double drawn = 0.0;
    for (const auto &[content, listed] : contents) {
      drawn += static_cast<double>(listed) * stream_draws(content, names, 0);
    }
    if (drawn > static_cast<double>(budget_.drawn_pixels)) {
      refuse("page object " + std::to_string(page) + " draws images of " + claim_text(drawn) +
             " pixels in all, more than the " + std::to_string(budget_.drawn_pixels) +
             " a page may have decoded (an image is decoded again at each draw)");
    }
  }

  // How often a content stream draws each XObject name.
  std::map<std::string, std::uint64_t, std::less<>> count_draws(std::string_view text) {
    std::map<std::string, std::uint64_t, std::less<>> draws;
    std::string_view last_name;
    Lexer lexer(text, work_, 0, PdfHexStrings::AsWords);
    for (PdfLexeme l = lexer.next(); l.kind != PdfLexemeKind::End; l = lexer.next()) {
      if (l.kind == PdfLexemeKind::Name) {
        last_name = l.text;
        continue;
      }
      if (l.kind != PdfLexemeKind::Word) {
        continue; // brackets end no operands
      }
      if (l.text == "Do" && !last_name.empty()) {
        work_.charge(last_name.size() + kLookupSteps);
        // Past as many names as resources can list, a new name is not kept: content of a few
        // MiB could otherwise fill the memory with names that name nothing. (A file that hides
        // its images behind so many names is bounded by the worker instead.)
        if (const auto known = draws.find(last_name); known != draws.end()) {
          ++known->second;
        } else if (draws.size() < kDrawnNames) {
          draws.emplace(std::string(last_name), 1);
        }
      } else if (l.text == "ID") {
        // Inline image data is passed by its end marker; its own size is checked elsewhere.
        const std::size_t end = text.find("EI", lexer.pos());
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 2;
        work_.charge(next - lexer.pos());
        lexer.move_to(next);
      }
      last_name = {};
    }
    return draws;
  }

  // What a content stream draws under one set of names, each image and each form with its own
  // resources summed once, each form that uses these names listed for its own count.
  struct ResolvedDraws {
    XObjectNamesPtr names; // keeps the names, and with them this entry's key, alive
    double drawn = 0.0;
    std::vector<std::pair<std::int32_t, std::uint64_t>> forms; // number, draws
  };

  // Resolves a stream's draws once for each set of names it is drawn under: a form without
  // resources drawn many times by a page of many names would otherwise look its names up again
  // at every draw. The smaller of the two lists is walked.
  const ResolvedDraws &resolve_draws(std::int32_t number, const XObjectNamesPtr &names,
                                     const std::map<std::string, std::uint64_t, std::less<>> &draws,
                                     int depth) {
    const auto key = std::make_pair(number, names.get());
    if (const auto known = resolved_.find(key); known != resolved_.end()) {
      work_.charge(kLookupSteps);
      return known->second;
    }
    ResolvedDraws resolved;
    resolved.names = names;
    std::vector<std::pair<std::int32_t, std::uint64_t>> named; // object, draws
    const auto take = [&](std::int32_t object, std::uint64_t count) {
      const XObjectInfo &info = xobject_info(object);
      if (info.form && (!info.names || forms_in_progress_.count(object) != 0)) {
        resolved.forms.emplace_back(object, count);
      } else {
        named.emplace_back(object, count);
      }
    };
    if (draws.size() <= names->size()) {
      for (const auto &[name, count] : draws) {
        work_.charge(name.size() + kLookupSteps);
        if (const auto found = names->find(name); found != names->end()) {
          take(found->second, count);
        }
      }
    } else {
      for (const auto &[name, object] : *names) {
        work_.charge(name.size() + kLookupSteps);
        if (const auto found = draws.find(name); found != draws.end()) {
          take(object, found->second);
        }
      }
    }
    // Images, and forms whose own resources make their count the same wherever they are drawn.
    for (const auto &[object, count] : named) {
      resolved.drawn += static_cast<double>(count) * xobject_pixels(object, names, depth);
    }
    return resolved_.emplace(key, std::move(resolved)).first->second;
  }

  // Pixels the images drawn by one content stream claim, each counted at each of its draws.
  double stream_draws(std::int32_t number, const XObjectNamesPtr &names, int depth) {
    const auto counted = draws_.find(number);
    if (counted == draws_.end() || depth > 16) {
      return 0.0;
    }
    const ResolvedDraws &resolved = resolve_draws(number, names, counted->second, depth);
    double drawn = resolved.drawn;
    // Forms that use the names they are drawn under are counted at each use.
    for (const auto &[form, count] : resolved.forms) {
      work_.charge(1);
      drawn += static_cast<double>(count) * xobject_pixels(form, names, depth);
    }
    return drawn;
  }

  // Pixels one draw of an XObject decodes: an image's claim, or what a form draws.
  double xobject_pixels(std::int32_t number, const XObjectNamesPtr &names, int depth) {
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
    std::optional<XObjectNamesPtr> names;
  };

  const XObjectInfo &xobject_info(std::int32_t number) {
    work_.charge(kLookupSteps);
    if (const auto known = xobjects_.find(number); known != xobjects_.end()) {
      return known->second;
    }
    XObjectInfo info;
    const ScannedObject *object = object_of(number);
    if (object != nullptr && object->stream) {
      const std::string_view dictionary = dictionary_text(*object);
      const PdfTokens tokens = tokens_in(dictionary);
      if (has_pair(dictionary, work_, "/Subtype", "/Image")) {
        const auto width = number_of(tokens, "/Width");
        const auto height = number_of(tokens, "/Height");
        info.pixels = width && height && *width >= 1.0 && *height >= 1.0 ? *width * *height : 0.0;
      } else if (has_pair(dictionary, work_, "/Subtype", "/Form")) {
        info.form = true;
        info.names = resource_names(tokens);
      }
    }
    return xobjects_.emplace(number, std::move(info)).first->second;
  }

  std::string_view text_;
  const std::string &path_;
  const PdfRenderBudget &budget_;
  WorkBudget &work_;
  std::vector<ScannedObject> objects_;
  // Object number and index of its definition, by number.
  std::vector<std::pair<std::int32_t, std::uint32_t>> by_number_;
  std::vector<Member> members_; // in stream order
  // Each object stream's members in `members_`, and how far they were looked at for keeping.
  struct StreamMembers {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::uint32_t kept = 0;
    std::uint64_t loaded = 0; // the most of its data inflated at once
    bool flate = false;       // under Flate, else unfiltered
  };
  std::unordered_map<std::uint32_t, StreamMembers> stream_members_;
  std::vector<std::pair<std::int32_t, std::uint32_t>> member_by_number_;
  // The one object stream held inflated (its index, or none), and the short objects kept.
  std::uint32_t loaded_ = kOpenEnd;
  bool loaded_whole_ = false;
  std::vector<std::uint8_t> loaded_bytes_;
  std::string_view loaded_view_;
  std::uint64_t inflation_spent_ = 0;
  std::unordered_map<std::int32_t, std::string> kept_;
  std::size_t kept_bytes_ = 0;
  std::unordered_set<std::int32_t> reached_;
  std::unordered_map<std::int32_t, std::optional<double>> numbers_;
  std::set<std::int32_t> forms_in_progress_;
  std::unordered_map<std::int32_t, double> form_pixels_;
  std::size_t form_counts_ = 0;
  std::unordered_map<std::int32_t, XObjectInfo> xobjects_;
  std::unordered_map<std::int32_t, XObjectNamesPtr> inherited_names_;
  SharedNames resource_names_; // by the object number of a resource dictionary
  SharedNames xobject_names_;  // by the object number of an XObject dictionary
  // How often each content stream draws each XObject name; streams that draw none are absent.
  std::unordered_map<std::int32_t, std::map<std::string, std::uint64_t, std::less<>>> draws_;
  std::map<std::pair<std::int32_t, const XObjectNames *>, ResolvedDraws> resolved_;
  std::uint64_t inline_inflated_ = 0;
};

} // namespace

PdfRenderBoundsWork check_pdf_render_bounds(std::string_view bytes, const std::string &path,
                                            std::uint32_t page_index,
                                            const PdfRenderBudget &budget) {
  const std::uint64_t size = bytes.size();
  const std::uint64_t per_byte = budget.work_per_byte;
  const std::uint64_t steps =
      per_byte != 0 &&
              size > (std::numeric_limits<std::uint64_t>::max() - budget.work_floor) / per_byte
          ? std::numeric_limits<std::uint64_t>::max()
          : budget.work_floor + size * per_byte;
  WorkBudget work(steps);
  try {
    BoundsCheck(bytes, path, budget, work).run(page_index);
  } catch (const WorkSpent &) {
    Logger::instance().log(LogLevel::Info, "PdfRenderer: the check of page ", page_index + 1,
                           " of '", path, "' stopped after ", work.spent(),
                           " steps, its budget for ", size,
                           " bytes; the page is left to the renderer's memory and time bounds");
    return {work.spent(), false};
  }
  return {work.spent(), true};
}

} // namespace pelmo
