/*
 * Tests a partial PDF reader that works on raw text. It tokenizes PDF syntax and scans "n g obj …
 * endobj" into a table of object bodies. It also reads dictionary keys, literal and hex strings,
 * stream data with a size cap on flate output, and checks whether a declared /Length lands on
 * endstream. Inline images are handled by finding where their data ends and measuring how much
 * flate data they inflate. Further tests decode 8-bit image samples, read a MediaBox and read a
 * file under a byte cap. All cases run on literal strings except the file-read test.
 */
#include "image/pdf_object_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "support/pdf_writer.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// A token is a Number only when strtod consumes all of it, so "1.2.3", a lone "-" and a lone "."
// are Words. Names keep their '#' escapes in the token text and carry value 0.
TEST(PdfTokenizer, ClassifiesNumbersWordsAndNames) {
  struct Case {
    const char *text;
    PdfTokenKind kind;
    double value;
  };
  const Case cases[] = {
      {"1.5", PdfTokenKind::Number, 1.5}, {"-.5", PdfTokenKind::Number, -0.5},
      {"+3", PdfTokenKind::Number, 3.0},  {"4.", PdfTokenKind::Number, 4.0},
      {"1.2.3", PdfTokenKind::Word, 0.0}, {"-", PdfTokenKind::Word, 0.0},
      {".", PdfTokenKind::Word, 0.0},     {"R", PdfTokenKind::Word, 0.0},
      {"/A#42", PdfTokenKind::Name, 0.0}, {"/", PdfTokenKind::Name, 0.0},
  };
  for (const Case &c : cases) {
    const PdfTokens tokens = tokenize_pdf(c.text);
    ASSERT_EQ(tokens.size(), 1U) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    EXPECT_EQ(tokens[0].text, c.text);
    EXPECT_DOUBLE_EQ(tokens[0].value, c.value) << c.text;
  }
  // strtod accepts these, so they are numbers; painters must cope with their values.
  EXPECT_TRUE(std::isinf(tokenize_pdf("inf")[0].value));
  EXPECT_TRUE(std::isnan(tokenize_pdf("nan")[0].value));
}

// Literal strings, including nested and escaped parentheses, and comments drop out entirely. A hex
// string leaves only its inner digits, which tokenize as a Number. Braces are dropped. Vertical
// tab is not PDF whitespace, so it stays a token of its own.
TEST(PdfTokenizer, SkipsStringsCommentsAndHexBrackets) {
  const PdfTokens tokens = tokenize_pdf("%PDF-1.7\n<< /T (a (nested) \\) b) /H <20> >>[1]{x}\x0b");
  std::vector<std::string> texts;
  for (const PdfToken &t : tokens) {
    texts.push_back(t.text);
  }
  const std::vector<std::string> expected{"<<", "/T", "/H", "20", ">>", "[", "1", "]", "x", "\x0b"};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(tokens[3].kind, PdfTokenKind::Number);
  // An unterminated string yields no tokens at all, not the tokens seen before it.
  EXPECT_TRUE(tokenize_pdf("(unterminated [1 2 3").empty());
}

// Exactly kPdfMaxTokens tokens are kept. One more discards the whole list instead of truncating
// it.
TEST(PdfTokenizer, DiscardsListsPastTheTokenCap) {
  std::string text;
  for (std::size_t i = 0; i < kPdfMaxTokens; ++i) {
    text += "1 ";
  }
  EXPECT_EQ(tokenize_pdf(text).size(), kPdfMaxTokens);
  text += "1";
  EXPECT_TRUE(tokenize_pdf(text).empty());
}

// The body is the text between "obj" and "endobj" even with no spacing. It tokenizes to "<<",
// "/Type", "/Page" and ">>".
TEST(PdfObjectScan, FindsObjectsAsWritten) {
  const PdfObjectTable compact = scan_indirect_objects("1 0 obj<</Type/Page>>endobj");
  ASSERT_EQ(compact.size(), 1U);
  EXPECT_EQ(compact.find(1)->body, "<</Type/Page>>");
  const PdfTokens tokens = compact.tokens_of(1);
  ASSERT_EQ(tokens.size(), 4U);
  EXPECT_EQ(tokens[1].text, "/Type");
  EXPECT_EQ(tokens[2].text, "/Page");

  const PdfObjectTable table = scan_indirect_objects(
      "%PDF-1.4\n3 0 obj\n12 0 R\n5 0 obj (first) endobj 5 0 obj (second) endobj 7 0 obj (x)");
  // "12 0 R" inside object 3 is not an object; object 3 has no endobj of its own, so it spans
  // to the first endobj; the later definition of 5 wins; 7 has no endobj and ends the scan.
  EXPECT_EQ(table.size(), 2U);
  EXPECT_EQ(table.find(5)->body, " (second) ");
  EXPECT_EQ(table.find(7), nullptr);
  EXPECT_EQ(table.find(12), nullptr);
}

// A 200,000-digit run before the objects is not mistaken for an object number and does not stop
// the scan.
TEST(PdfObjectScan, SurvivesHostileDigitRunsAndHugeNumbers) {
  std::string text(200'000, '7');
  text += " 99999999999999999999 0 obj (big) endobj 4 0 obj (four) endobj";
  const PdfObjectTable table = scan_indirect_objects(text);
  ASSERT_NE(table.find(4), nullptr);
  // The overlong object number saturates instead of overflowing.
  ASSERT_NE(table.find(2147483647), nullptr);
  EXPECT_EQ(table.find(2147483647)->body, " (big) ");
}

TEST(PdfKeyLookup, ReadsIntegersReferencesAndTexts) {
  // Values are rounded half away from zero: 640.5 gives 641 and −2.5 gives −3.
  EXPECT_EQ(read_int_key("<< /W 640.5 >>", "/W"), 641);
  EXPECT_EQ(read_int_key("<< /W -2.5 >>", "/W"), -3);
  // The first /W has a name for its value, so the later "/W 7" is read.
  EXPECT_EQ(read_int_key("<< /W /X /W 7 >>", "/W"), 7);
  // A number written as a reference would read as its object number: absent instead.
  EXPECT_EQ(read_int_key("<< /Length 12 0 R >>", "/Length"), std::nullopt);
  EXPECT_EQ(read_int_key("<< /W inf >>", "/W"), std::nullopt);
  // Non-finite values give no result, while finite values too large for int clamp to 2147483647.
  EXPECT_EQ(read_int_key("<< /W 1e300 >>", "/W"), 2147483647);
  EXPECT_EQ(read_ref_key("<< /P 9 0 R >>", "/P"), 9);
  // read_ref_key needs the full "n g R" form. Without the R there is no reference.
  EXPECT_EQ(read_ref_key("<< /P 9 0 >>", "/P"), std::nullopt);

  // "#" followed by two hex digits decodes to that byte. An incomplete escape such as "#4" is kept
  // literally. The leading '/' is dropped.
  EXPECT_EQ(decode_pdf_name("/A#42"), "AB");
  EXPECT_EQ(decode_pdf_name("/A#4"), "A#4");
  EXPECT_EQ(decode_pdf_name("/White#20Ink"), "White Ink");

  const PdfObjectTable table = scan_indirect_objects("4 0 obj << /Font 1 >> endobj");
  // A reference is followed to the object's body. An inline dictionary comes back rebuilt from its
  // tokens, with strings dropped and tokens joined by single spaces. A reference to a missing
  // object gives no result.
  EXPECT_EQ(read_dict_text_key("<< /Resources 4 0 R >>", table, "/Resources"), " << /Font 1 >> ");
  EXPECT_EQ(read_dict_text_key("<< /Resources << /A [1 (s) 2] >> >>", table, "/Resources"),
            "<< /A [ 1 2 ] >>");
  EXPECT_EQ(read_dict_text_key("<< /Resources 5 0 R >>", table, "/Resources"), std::nullopt);
  EXPECT_EQ(read_dict_text_key("<< /Resources /X /Resources <<>> >>", table, "/Resources"),
            "<< >>");
}

TEST(PdfKeyLookup, FindsValueRangesAndMatchingBrackets) {
  // find_dict_value gives the token range of a key's value. /A's array spans the 7 tokens "[ 1 [ 2
  // ] 3 ]", so last − first is 6.
  const PdfTokens tokens = tokenize_pdf("<< /A [1 [2] 3] /B << /C 4 >> /D 5 0 R /E [1 2");
  const auto a = find_dict_value(tokens, "/A");
  ASSERT_TRUE(a);
  EXPECT_EQ(tokens[a->last].text, "]");
  EXPECT_EQ(a->last - a->first, 6U);
  const auto d = find_dict_value(tokens, "/D");
  ASSERT_TRUE(d);
  // For /D the value range is the single token 5, while object_end extends it over "5 0 R" to the
  // R.
  EXPECT_EQ(d->first, d->last);
  EXPECT_EQ(object_end(tokens, d->first), d->first + 2);
  const auto e = find_dict_value(tokens, "/E");
  EXPECT_EQ(e->last, tokens.size() - 1); // unbalanced: runs to the end
}

TEST(PdfStrings, ParsesLiteralAndHexStrings) {
  // Nested parentheses are kept, \( and \) unescape, \n becomes a newline, and an unknown escape
  // such as \q keeps just the letter. An unterminated string returns what it holds.
  EXPECT_EQ(parse_pdf_string(" (a\\(b\\)c (d) \\n\\q)"), "a(b)c (d) \nq");
  EXPECT_EQ(parse_pdf_string("(open"), "open");
  // In hex strings whitespace is skipped and an odd final digit is padded with 0, so "4" becomes
  // 0x40, '@'.
  EXPECT_EQ(parse_pdf_string("<41 42 4>"), "AB@");
  EXPECT_EQ(parse_pdf_string("<< /A 1 >>"), std::nullopt);
  EXPECT_EQ(parse_pdf_string("12"), std::nullopt);
}

// Data starts after the end-of-line that follows "stream", whether it is CRLF, LF or CR, and the
// exact /Length of 3 is read.
TEST(PdfStreams, FindsDataAfterEveryLineEnd) {
  for (const char *eol : {"\r\n", "\n", "\r"}) {
    const std::string body = std::string("<< /Length 3 >> stream") + eol + "abc\nendstream";
    EXPECT_EQ(extract_stream_data(body, 100), "abc") << "eol length " << std::string(eol).size();
  }
  // A length that runs past the body falls back to the endstream keyword.
  EXPECT_EQ(extract_stream_data("<< /Length 999 >> stream\nxyz\nendstream", 100), "xyz\n");
  EXPECT_EQ(extract_stream_data("<< /Length 4 0 R >> stream\nxyz\nendstream", 100), "xyz\n");
  // Unknown filters come back raw.
  EXPECT_EQ(extract_stream_data("<< /Filter /DCTDecode /Length 4 >> stream\n\xFF\xD8\xFF\xE0"
                                "\nendstream",
                                100),
            "\xFF\xD8\xFF\xE0");
  // The second argument is a byte cap: 3 bytes of data exceed a cap of 2. The last two bodies have
  // no endstream.
  EXPECT_EQ(extract_stream_data("<< /Length 3 >> stream\nabc\nendstream", 2), std::nullopt);
  EXPECT_EQ(extract_stream_data("<< /Length 3 >> stream\nabc", 0), std::nullopt);
  EXPECT_EQ(extract_stream_data("<< >> stream\nabc", 100), std::nullopt);
}

// 40,000 bytes inflate under a cap of exactly 40,000 and fail under 39,999. Cutting the last 6
// bytes of the zlib data, or passing text that is not zlib, also fails.
TEST(PdfStreams, InflatesFlateUpToTheCap) {
  const std::string data(40'000, 'q');
  const std::string body = test::PdfWriter::stream_body("", data, true);
  EXPECT_EQ(extract_stream_data(body, data.size()), data);
  EXPECT_EQ(extract_stream_data(body, data.size() - 1), std::nullopt);
  const std::string packed = test::zlib_compress(data);
  EXPECT_EQ(inflate_zlib_capped(packed.substr(0, packed.size() - 6), 1'000'000), std::nullopt);
  EXPECT_EQ(inflate_zlib_capped("not zlib", 100), std::nullopt);
}

TEST(PdfStreams, TellWhetherTheirLengthEndsAtEndstream) {
  // Object 9 holds 5, matching "abcde", and object 8 holds 3. Object 7 does not exist.
  PdfObjectTable table;
  table.objects[9] = PdfIndirectObject{9, 0, " 5 "};
  table.objects[8] = PdfIndirectObject{8, 0, " 3 "};
  struct Case {
    const char *body;
    bool ends;
  };
  // A length that is right lands exactly on the end-of-line before "endstream", with LF or CRLF.
  // When the length cannot be known, through a missing /Length or a missing object, the answer is
  // true.
  const Case cases[] = {
      {"<< /Length 5 >>\nstream\nabcde\nendstream", true},
      {"<< /Length 5 >>\r\nstream\r\nabcde\r\nendstream", true},
      {"<< /Length 3 >>\nstream\nabcde\nendstream", false},  // too short: "de" follows
      {"<< /Length 7 >>\nstream\nabcde\nendstream", false},  // too long
      {"<< /Length 99 >>\nstream\nabcde\nendstream", false}, // past the body
      {"<< /Length 9 0 R >>\nstream\nabcde\nendstream", true},
      {"<< /Length 8 0 R >>\nstream\nabcde\nendstream", false},
      {"<< /Length 7 0 R >>\nstream\nabcde\nendstream", true}, // unknown: searched, as renderers do
      {"<< >>\nstream\nabcde\nendstream", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(stream_length_ends_stream(c.body, table), c.ends) << c.body;
  }
}

// The callback resolves named colour spaces: /Cs1 has 3 components and every other name is
// unknown. The expected end is the offset of the "EI" that follows the data and one space.
TEST(PdfInlineImages, EndWhereTheirDataEnds) {
  const std::string flate = test::zlib_compress(std::string(64, 'x'));
  const auto components = [](const PdfTokens &tokens, std::size_t first, std::size_t) {
    return tokens[first].text == "/Cs1" ? std::optional<int>(3) : std::nullopt;
  };
  struct Case {
    const char *name;
    std::string dictionary;
    std::string data;
    bool found; // the EI after the data ends the image
  };
  // When the size is known, it alone decides where the data ends, so an "EI" inside the data is
  // skipped. Sizes: 8×1 gray gives 8 bytes. 3×2 at 4 bits gives 36 bits, rounded to 5 bytes per
  // row, ×2 = 10. A 9×1 stencil gives 2 bytes. /Cs1 at 2×1×3 gives 6. /L 4 overrides the computed
  // size.
  const Case cases[] = {
      {"gray samples holding EI", "/W 8 /H 1 /BPC 8 /CS /G", "0 EI 1 2", true},
      {"rows padded to whole bytes", "/W 3 /H 2 /BPC 4 /CS /RGB", "abcd EI hi", true},
      {"stencil mask", "/W 9 /H 1 /IM true", " E", true},
      {"named colour space", "/W 2 /H 1 /BPC 8 /CS /Cs1", "EI EI ", true},
      {"declared length", "/W 90 /H 90 /BPC 8 /CS /G /L 4", "EI 1", true},
      {"data longer than its size", "/W 2 /H 1 /BPC 8 /CS /G", "abc", false},
      {"data shorter than its size", "/W 9 /H 1 /BPC 8 /CS /G", "abc", false},
      {"unknown colour space", "/W 2 /H 1 /BPC 8 /CS /Cs2", "ab", true}, // EI then plain content
      {"hexadecimal", "/W 8 /H 1 /BPC 8 /CS /G /F /AHx", "45 49 20 45 49>", true},
      {"ASCII85", "/W 8 /H 1 /BPC 8 /CS /G /F [/A85 /Fl]", "EI EI~>", true},
      {"run length", "/W 8 /H 1 /BPC 8 /CS /G /F /RL",
       std::string("\x02"
                   " EI\xf9"
                   "E\x80",
                   7),
       true},
      {"flate", "/W 8 /H 8 /BPC 8 /CS /G /F /Fl", flate, true},
  };
  for (const Case &c : cases) {
    const std::string text = "BI " + c.dictionary + " ID " + c.data + " EI Q";
    const PdfTokens tokens = tokenize_pdf(text);
    std::size_t id = 0;
    while (tokens[id].text != "ID") {
      ++id;
    }
    // The data starts 3 bytes after the start of "ID": the two letters and one whitespace byte.
    const std::size_t data = tokens[id].offset + 3;
    const auto end = find_inline_image_end(text, data, tokens, 1, id - 1, components);
    if (c.found) {
      ASSERT_TRUE(end.has_value()) << c.name;
      EXPECT_EQ(*end, data + c.data.size() + 1) << c.name;
    } else {
      EXPECT_FALSE(end.has_value()) << c.name;
    }
  }
}

// Each case's dictionary is an 8×8 image of 8-bit gray, 64 samples, except for the Cs9 cases.
TEST(PdfInlineImages, CountFlateDataOnlyAsFarAsTheirSamplesNeed) {
  const auto none = [](const PdfTokens &, std::size_t, std::size_t) {
    return std::optional<int>();
  };
  // 64 samples; 4 MiB of zeros inflate from a few KB, far past what the image needs.
  const std::string bomb = test::zlib_compress(std::string(4U << 20, '\0'));
  const std::string bomb_length = " /L " + std::to_string(bomb.size());
  struct Case {
    const char *name;
    std::string dictionary;
    std::string data;
    bool found;
    bool overran;
    std::uint64_t most_inflated; // the count stops soon after this
  };
  // One extra row of padding, 72 bytes, is still accepted. For a bomb, inflating stops soon after
  // the samples needed and sets inflate_overran. A declared /L still gives an end, but the overrun
  // is reported.
  const Case cases[] = {
      {"samples as declared", "/W 8 /H 8 /BPC 8 /CS /G /F /Fl",
       test::zlib_compress(std::string(64, 'x')), true, false, 64},
      {"a row of padding", "/W 8 /H 8 /BPC 8 /CS /G /F /Fl",
       test::zlib_compress(std::string(72, 'x')), true, false, 72},
      {"a bomb", "/W 8 /H 8 /BPC 8 /CS /G /F /Fl", bomb, false, true, 65'536 + 64 + 8},
      // The end is declared, and the data is still a bomb to a renderer that inflates it.
      {"a bomb of declared length", "/W 8 /H 8 /BPC 8 /CS /G /F /Fl" + bomb_length, bomb, true,
       true, 65'536 + 64 + 8},
      {"a bomb of unknown samples", "/W 8 /H 8 /BPC 8 /CS /Cs9 /F /Fl", bomb, true, false,
       4U << 20},
      {"a bomb past the reader's cap", "/W 8 /H 8 /BPC 8 /CS /Cs9 /F /Fl",
       test::zlib_compress(std::string(kPdfMaxStreamBytes + 1, '\0')), false, true,
       kPdfMaxStreamBytes},
  };
  for (const Case &c : cases) {
    const std::string text = "BI " + c.dictionary + " ID " + c.data + " EI Q";
    // Only the text up to "ID" is tokenized, so the image bytes never become tokens. Index 1 is
    // the first dictionary token and size − 2 the last, with "ID" at size − 1.
    const PdfTokens tokens = tokenize_pdf(text.substr(0, text.find(" ID ") + 3));
    const std::size_t data = text.find(" ID ") + 4;
    const PdfInlineImageMeasure measure =
        measure_inline_image(text, data, tokens, 1, tokens.size() - 2, none);
    EXPECT_EQ(measure.end.has_value(), c.found) << c.name;
    EXPECT_EQ(measure.inflate_overran, c.overran) << c.name;
    EXPECT_EQ(measure.width, 8U) << c.name;
    // Counted through a small scratch buffer: no more than one of its fills past the limit.
    EXPECT_LE(measure.inflated, c.most_inflated + 16'384) << c.name;
    EXPECT_GE(measure.inflated, std::min<std::uint64_t>(c.most_inflated, 64)) << c.name;
  }
}

// With DCT data of unknown size, an "EI" ends the image only when operators or the end of the
// content follow it. Binary bytes, or words that are not operators, reject it.
TEST(PdfInlineImages, WhoseEndIsUnknownEndAtAnEIOnlyWhenPlainContentFollows) {
  const auto none = [](const PdfTokens &, std::size_t, std::size_t) {
    return std::optional<int>();
  };
  struct Case {
    const char *name;
    std::string data;
    std::string after;
    std::optional<std::size_t> end; // offset of the EI in the data
    // How far the data was read (past the first EI searched for), from the data; none: to the
    // end of the text. A reader that cannot place the end goes on from there.
    std::optional<std::size_t> examined;
  };
  const Case cases[] = {
      {"operators follow", "\xff\xd8 ab", " EI Q 1 0 0 rg", 6, 8},
      {"the content ends", "\xff\xd8 ab", " EI ", 6, 8},
      {"binary follows a false EI", "\xff EI \x01\x02", " EI Q", std::nullopt, 4},
      {"words that are no operators", "ab EI xy zz", " EI Q", std::nullopt, 5},
      {"no EI", "\xff BI ab", " Q", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    const std::string text = "BI /W 4 /H 4 /BPC 8 /CS /G /F /DCT ID " + c.data + c.after;
    const PdfTokens tokens = tokenize_pdf(text.substr(0, text.find(" ID ") + 3));
    const std::size_t data = text.find(" ID ") + 4;
    const auto end = find_inline_image_end(text, data, tokens, 1, tokens.size() - 2, none);
    if (c.end) {
      ASSERT_TRUE(end.has_value()) << c.name;
      EXPECT_EQ(*end, data + *c.end) << c.name;
    } else {
      EXPECT_FALSE(end.has_value()) << c.name;
    }
    EXPECT_EQ(measure_inline_image(text, data, tokens, 1, tokens.size() - 2, none).examined,
              c.examined ? data + *c.examined : text.size())
        << c.name;
  }
}

// Samples are read only at 8 bits per component. The buffer must hold exactly width × height
// bytes.
TEST(PdfImageSamples, DecodesEightBitSamplesOnly) {
  const auto image = [](const std::string &extra, const std::string &data) {
    return test::PdfWriter::stream_body("/BitsPerComponent 8 " + extra, data, false);
  };
  EXPECT_EQ(decode_image_samples(image("", "\x01\x02\x03\x04"), 2, 2),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // A predictor byte per row does not fit width × height.
  EXPECT_EQ(decode_image_samples(image("", std::string("\x00\x01\x02\x00\x03\x04", 6)), 2, 2),
            std::nullopt);
  // Predictor 2 adds each byte to its left neighbour within a row: {1,2} becomes {1,3}, and
  // {3,255} becomes {3,258 mod 256 = 2}.
  EXPECT_EQ(decode_image_samples(image("/Predictor 2", "\x01\x02\x03\xFF"), 2, 2),
            (std::vector<std::uint8_t>{1, 3, 3, 2}));
  EXPECT_EQ(decode_image_samples(test::PdfWriter::stream_body("/BitsPerComponent 1", "\x01", false),
                                 1, 1),
            std::nullopt);
  // Zero width, 1-bit samples and a 2^20 × 2^20 image all give no result.
  EXPECT_EQ(decode_image_samples(image("", "\x01"), 0, 1), std::nullopt);
  EXPECT_EQ(decode_image_samples(image("", "\x01"), 1 << 20, 1 << 20), std::nullopt);
}

TEST(PdfMediaBoxReader, AcceptsOnlyOrderedFiniteInlineBoxes) {
  // Non-number tokens such as "/x" inside the array are skipped and only four numbers are used, so
  // the trailing 9 is ignored.
  const auto box = read_media_box("<< /MediaBox [0 /x 0 612 792 9] >>");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->x1, 612.0);
  EXPECT_EQ(box->y1, 792.0);
  // A box is rejected if its corners are reversed, if it is a reference rather than an inline
  // array, or if it holds inf. It is also rejected when the width, 1e308 − (−1e308), overflows
  // double to infinity.
  EXPECT_FALSE(read_media_box("<< /MediaBox [612 0 0 792] >>"));
  EXPECT_FALSE(read_media_box("<< /MediaBox 5 0 R /Type /Page >>"));
  EXPECT_FALSE(read_media_box("<< /MediaBox [0 0 inf 792] >>"));
  EXPECT_FALSE(read_media_box("<< /MediaBox [-1e308 0 1e308 792] >>"));
  // The first box is reversed and the second is used.
  const auto second = read_media_box("<< /MediaBox [1 1 0 0] /MediaBox [0 0 5 5] >>");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->x1, 5.0);
}

// The cap is inclusive: 10 bytes pass with a cap of 10 and 11 fail. An empty file gives an empty
// string, not a failure, and a missing file gives no result.
TEST(PdfFileRead, HonoursTheCap) {
  test::TempFolder folder;
  const std::string ten = folder.write_file("ten.pdf", "0123456789");
  EXPECT_EQ(read_file_bytes(ten, 10), "0123456789");
  EXPECT_EQ(read_file_bytes(folder.write_file("eleven.pdf", "0123456789A"), 10), std::nullopt);
  EXPECT_EQ(read_file_bytes(folder.write_file("empty.pdf", ""), 10), "");
  EXPECT_EQ(read_file_bytes(folder.file("missing.pdf"), 10), std::nullopt);
  EXPECT_EQ(to_lower_copy("/DeviceN /WHITE"), "/devicen /white");
}

} // namespace
} // namespace pelmo
