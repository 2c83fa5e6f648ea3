/*
 * Tests the ZIP reader end to end. Archives are built in memory with the test writer, written into
 * a temporary folder and read back with read_zip_archive; entries are then extracted and the
 * folder tree is inspected. Name sanitizing, name decoding, inflate limits, extension checks and
 * probing are also called directly. Malformed cases pin both the exact error text and the class
 * classify_zip_error gives it.
 */
#include "archive/zip_reader.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "test_zip_writer.h"

namespace pelmo {
namespace {

using test::build_test_zip;
using test::TempFolder;
using test::TestZipEntry;
using test::TestZipLayout;

// Holds the result of one read_zip_archive call; error holds the reader's text when ok is false.
struct ReadOutcome {
  bool ok;
  std::string error;
  ZipArchive archive;
};

ReadOutcome read_bytes(const TempFolder &dir, const std::string &zip,
                       const std::string &name = "a.zip") {
  ReadOutcome r;
  // Each call writes under the same default name, so a later case replaces the earlier file in the
  // folder.
  r.ok = read_zip_archive(dir.write_file(name, zip), r.archive, r.error);
  return r;
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesAndExtractsThem) {
  TempFolder dir;
  const std::string big(100000, 'x');
  const std::string zip =
      build_test_zip({TestZipEntry("a.png", "stored bytes", 0), TestZipEntry("sub/b.png", big, 8),
                      TestZipEntry("empty.png", "", 8), TestZipEntry("img/", "", 0)});
  ReadOutcome r = read_bytes(dir, zip);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.archive.entries.size(), 3U); // the directory entry is left out
  // Index 1 after the directory is dropped shows that the remaining entries keep archive order.
  EXPECT_EQ(r.archive.entries[1].name, "sub/b.png");
  const std::string dest = dir.file("out");
  for (const ZipEntry &entry : r.archive.entries) {
    std::string written;
    std::string error;
    ASSERT_TRUE(extract_zip_entry(r.archive, entry, dest, written, error)) << error;
  }
  EXPECT_EQ(test::read_whole_file(dir.file("out/a.png")), "stored bytes");
  EXPECT_EQ(test::read_whole_file(dir.file("out/sub/b.png")), big);
  // An empty deflated entry must still produce a file, so only its existence is checked.
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/empty.png")));
}

TEST(ZipReader, SanitizesEntryNames) {
  struct Case {
    const char *name;
    bool safe;
    const char *result;
  };
  // Refused names leave out empty. Accepted names lose leading slashes and ./ parts, have doubled
  // slashes collapsed and have backslashes turned into slashes. A letter followed by a colon is
  // refused as a drive prefix, while 1: is kept. A .. anywhere is refused, whichever separator
  // surrounds it.
  const Case cases[] = {
      {"../x.png", false, ""},
      {"C:evil.png", false, ""},
      {"a/../b.png", false, ""},
      {"/abs.png", true, "abs.png"},
      {"./a//b.png", true, "a/b.png"},
      {"a\\b.png", true, "a/b.png"},
      {"", false, ""},
      {"///", false, ""},
      {"./.", false, ""},
      {"1:x.png", true, "1:x.png"},
      {"..\\x.png", false, ""},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(sanitize_zip_entry_path(c.name, out), c.safe) << c.name;
    EXPECT_EQ(out, c.result) << c.name;
  }
}

TEST(ZipReader, UnsafeEntriesAreLeftOutAndNothingLandsOutsideTheDestination) {
  TempFolder dir;
  const std::string zip =
      build_test_zip({TestZipEntry("../evil.png", "e"), TestZipEntry("C:evil.png", "e"),
                      TestZipEntry("/abs.png", "ok"), TestZipEntry("a/../../evil2.png", "e"),
                      TestZipEntry("bad\xff.png", "e", 8, 0x0800)});
  // Unsafe names are dropped from the entry list rather than failing the whole read.
  ReadOutcome r = read_bytes(dir, zip);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.archive.entries.size(), 1U);
  EXPECT_EQ(r.archive.entries[0].name, "abs.png");
  std::string written;
  std::string error;
  ASSERT_TRUE(extract_zip_entry(r.archive, r.archive.entries[0], dir.file("dest"), written, error));
  std::size_t files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path())) {
    files += e.is_regular_file() ? 1 : 0;
  }
  // Regular files are counted across the whole temporary folder, not only dest, which proves
  // nothing was written beside or above the destination.
  EXPECT_EQ(files, 2U); // the archive and dest/abs.png
}

TEST(ZipReader, DecodesNamesByTheUtf8FlagOrCodePage437) {
  const std::uint8_t cp437[] = {0x84, 'b', 0xE1, '.', 'p', 'n', 'g'};
  // With the UTF-8 flag off, the bytes are read as code page 437. The expected text shows each
  // high byte becoming a two-byte UTF-8 sequence while ASCII passes through unchanged.
  EXPECT_EQ(decode_zip_entry_name(cp437, sizeof cp437, false), "\xC3\xA4"
                                                               "b\xC3\x9F.png");
  const std::string utf8 = "\xC3\xA4.png";
  EXPECT_EQ(
      decode_zip_entry_name(reinterpret_cast<const std::uint8_t *>(utf8.data()), utf8.size(), true),
      utf8);
  TempFolder dir;
  // The writer sets no flags by default, so this name also goes through the code page 437 path
  // inside the reader.
  ReadOutcome r = read_bytes(dir, build_test_zip({TestZipEntry("\x84.png", "d")}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.archive.entries[0].name, "\xC3\xA4.png");
}

TEST(ZipReader, DataDescriptorEntriesMayLeaveLocalSizesAtZero) {
  TempFolder dir;
  auto deferred = [](std::uint16_t flags) {
    return test::with(TestZipEntry("a.png", "payload", 8, flags),
                      [](TestZipEntry &e) { e.local_sizes_zero = true; });
  };
  // Flag 0x0008 says the CRC and sizes follow in a data descriptor, so zeros in the local header
  // are accepted; without the flag the zeros count as a mismatch. The writer writes no descriptor,
  // so only the header comparison is exercised.
  EXPECT_TRUE(read_bytes(dir, build_test_zip({deferred(0x0008)})).ok);
  EXPECT_EQ(read_bytes(dir, build_test_zip({deferred(0)})).error,
            "local header sizes or CRC do not match central directory");
}

TEST(ZipReader, LocalNameMatchesAcrossSeparatorStyles) {
  TempFolder dir;
  ReadOutcome r =
      read_bytes(dir, build_test_zip({test::with(TestZipEntry("a/b.png", "d"), [](TestZipEntry &e) {
                   // Only the local copy uses a backslash, and the read is still expected to
                   // succeed.
                   e.local_name = std::string("a\\b.png");
                 })}));
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(ZipReader, RefusesMalformedArchivesWithFixedTexts) {
  // Cutting 5 bytes off this archive removes part of its 22-byte end record, so no complete end
  // record remains.
  const std::string one = build_test_zip({TestZipEntry("a.png", "hello hello hello")});
  // A small stored entry keeps sizes exact for the layout cases. In the comment case, the comment
  // holds the end-record signature bytes, and the reader must still find the real record.
  const TestZipEntry stored("a.png", "data", 0);
  struct Case {
    const char *label;
    std::string bytes;
    const char *error;
    int klass;
  };
  // A klass of 0 marks a case that must read successfully. Otherwise the read must fail with
  // exactly the given error text, and classify_zip_error must map that text to klass.
  const Case cases[] = {
      {"21 bytes", std::string(21, '\0'), "ZIP too small", 1},
      {"cut short", one.substr(0, one.size() - 5), "EOCD not found", 1},
      {"trailing bytes",
       build_test_zip({stored},
                      test::with(TestZipLayout{}, [](TestZipLayout &l) { l.trailing = "xyz"; })),
       "EOCD not found", 1},
      {"signature in comment",
       build_test_zip({stored}, test::with(TestZipLayout{},
                                           [](TestZipLayout &l) { l.comment = "PK\x05\x06zz"; })),
       "", 0},
      {"multi-disk",
       build_test_zip({stored},
                      test::with(TestZipLayout{}, [](TestZipLayout &l) { l.disk_number = 1; })),
       "multi-disk ZIP is not supported", 2},
      {"zip64 count",
       build_test_zip({stored}, test::with(TestZipLayout{},
                                           [](TestZipLayout &l) { l.total_entries = 0xFFFF; })),
       "ZIP64 is not supported", 2},
      {"zip64 offset",
       build_test_zip(
           {stored},
           test::with(TestZipLayout{}, [](TestZipLayout &l) { l.central_offset = 0xFFFFFFFFU; })),
       "ZIP64 is not supported", 2},
      {"too many",
       build_test_zip({}, test::with(TestZipLayout{},
                                     [](TestZipLayout &l) {
                                       // Both counts are set, so the only thing that fails is the
                                       // entry cap, exceeded by one.
                                       l.disk_entries = 10001;
                                       l.total_entries = 10001;
                                     })),
       "ZIP has too many entries", 2},
      {"directory beyond file",
       build_test_zip({stored},
                      test::with(TestZipLayout{}, [](TestZipLayout &l) { l.central_size = 5000; })),
       "central directory range is out of file bounds", 1},
      {"entries beyond directory",
       build_test_zip({stored}, test::with(TestZipLayout{},
                                           [](TestZipLayout &l) {
                                             // Claims three entries while the directory holds one
                                             // record, so the reader runs past the end of the
                                             // directory.
                                             l.disk_entries = 3;
                                             l.total_entries = 3;
                                           })),
       "central directory entry truncated", 1},
      {"directory at a local header",
       build_test_zip({stored},
                      test::with(TestZipLayout{}, [](TestZipLayout &l) { l.central_offset = 0; })),
       "invalid central directory signature", 2},
      {"method", build_test_zip({TestZipEntry("a.png", "d", 12)}),
       "unsupported ZIP compression method", 2},
      {"entry too big",
       build_test_zip(
           {test::with(TestZipEntry("a.png", "d"),
                       [](TestZipEntry &e) { e.central_uncompressed_size = 536870913U; })}),
       "ZIP entry uncompressed size exceeds cap", 2},
      {"compressed too big",
       build_test_zip(
           {test::with(TestZipEntry("a.png", "d"),
                       [](TestZipEntry &e) { e.central_compressed_size = 268435457U; })}),
       "ZIP entry compressed size exceeds cap", 2},
      {"local method",
       build_test_zip({test::with(TestZipEntry("a.png", "d"),
                                  [](TestZipEntry &e) { e.local_method = std::uint16_t{0}; })}),
       "local header compression method does not match central directory", 2},
      {"local name",
       build_test_zip({test::with(TestZipEntry("a.png", "d"),
                                  [](TestZipEntry &e) { e.local_name = std::string("b.png"); })}),
       "local header filename does not match central directory", 2},
      {"local crc",
       build_test_zip(
           {test::with(TestZipEntry("a.png", "d"), [](TestZipEntry &e) { e.local_crc = 7U; })}),
       "local header sizes or CRC do not match central directory", 2},
  };
  // A central offset of 0 points at the first local header, whose signature is not a central
  // record's. A central size of 5000 runs past the end of this small file.
  TempFolder dir;
  for (const Case &c : cases) {
    ReadOutcome r = read_bytes(dir, c.bytes);
    if (c.klass == 0) {
      EXPECT_TRUE(r.ok) << c.label << ": " << r.error;
      continue;
    }
    EXPECT_FALSE(r.ok) << c.label;
    EXPECT_EQ(r.error, c.error) << c.label;
    EXPECT_EQ(classify_zip_error(r.error), c.klass) << c.label;
  }
} // namespace

TEST(ZipReader, AcceptsAnEmptyArchiveAndTheEntryCapExactly) {
  TempFolder dir;
  // An archive with no entries is valid and must read.
  ReadOutcome empty = read_bytes(dir, build_test_zip({}));
  EXPECT_TRUE(empty.ok) << empty.error;
  // The end record alone: a 4-byte signature, four 2-byte counts, a 4-byte size, a 4-byte offset
  // and a 2-byte comment length make 22 bytes.
  EXPECT_EQ(build_test_zip({}).size(), 22U);

  std::vector<TestZipEntry> many;
  // Exactly 10000 entries must pass, while 10001 declared in the end record fails in the malformed
  // cases.
  for (int i = 0; i < 10000; ++i) {
    many.push_back(TestZipEntry("f" + std::to_string(i) + ".png", "x", 0));
  }
  ReadOutcome full = read_bytes(dir, build_test_zip(many));
  EXPECT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.archive.entries.size(), 10000U);
}

TEST(ZipReader, TotalUncompressedSizeIsCappedAtOneGibibyte) {
  TempFolder dir;
  // Only the declared central size changes, and the local header mirrors it. Each entry really
  // holds one byte, so the cap is judged on declared sizes.
  auto declared = [](const char *name, std::uint32_t size) {
    return test::with(TestZipEntry(name, "d", 0),
                      [size](TestZipEntry &e) { e.central_uncompressed_size = size; });
  };
  ReadOutcome at_cap =
      read_bytes(dir, build_test_zip({declared("a", 536870912U), declared("b", 536870912U)}));
  EXPECT_TRUE(at_cap.ok) << at_cap.error;
  ReadOutcome over = read_bytes(
      dir,
      build_test_zip({declared("a", 536870912U), declared("b", 536870912U), declared("c", 1U)}));
  EXPECT_EQ(over.error, "ZIP total uncompressed size exceeds cap");
}

TEST(ZipReader, InflateStopsAtTheDeclaredSize) {
  // 8 MiB of zeros in a few kilobytes: a header that declares 0 or 10 bytes must not let it out.
  const std::string bomb = test::raw_deflate(std::string(8 << 20, '\0'));
  const auto *data = reinterpret_cast<const std::uint8_t *>(bomb.data());
  for (const std::uint64_t declared : {std::uint64_t{0}, std::uint64_t{10}}) {
    std::vector<std::uint8_t> out;
    std::string error;
    // Both limits that are too small fail with the size text and leave out empty, so no partial
    // output is handed back.
    EXPECT_FALSE(inflate_zip_entry(data, bomb.size(), declared, out, error));
    EXPECT_EQ(error, "inflate output size mismatch");
    EXPECT_TRUE(out.empty());
  }
  std::vector<std::uint8_t> out;
  std::string error;
  // Declaring the exact size lets the stream inflate fully.
  EXPECT_TRUE(inflate_zip_entry(data, bomb.size(), 8 << 20, out, error)) << error;
  EXPECT_EQ(out.size(), std::size_t{8} << 20);
  // Bytes after the end of the stream are not part of it.
  const std::string padded = bomb + "junk";
  EXPECT_FALSE(inflate_zip_entry(reinterpret_cast<const std::uint8_t *>(padded.data()),
                                 padded.size(), 8 << 20, out, error));
  // The stream ends before the four added bytes, and leftover input is refused.
  EXPECT_EQ(error, "inflate input was not fully consumed");
  const std::string garbage = "\xff\xff\xff\xff";
  EXPECT_FALSE(inflate_zip_entry(reinterpret_cast<const std::uint8_t *>(garbage.data()),
                                 garbage.size(), 4, out, error));
  // Bytes that are not a valid deflate stream give the generic failure text.
  EXPECT_EQ(error, "inflate failed");
}

TEST(ZipReader, ExtractionChecksSizeAndCrcAndWritesNothingOnFailure) {
  TempFolder dir;
  struct Case {
    TestZipEntry entry;
    const char *error;
  };
  // Reading succeeds in every case because the local header mirrors the wrong central values; only
  // extraction sees the mismatch.
  const Case cases[] = {
      {test::with(TestZipEntry("a.png", "abc", 0), [](TestZipEntry &e) { e.central_crc = 1U; }),
       "ZIP entry CRC mismatch"},
      {test::with(TestZipEntry("a.png", "abc", 8), [](TestZipEntry &e) { e.central_crc = 1U; }),
       "ZIP entry CRC mismatch"},
      {test::with(TestZipEntry("a.png", "abcdef", 8),
                  [](TestZipEntry &e) { e.central_uncompressed_size = 0U; }),
       "inflate output size mismatch"},
      {test::with(TestZipEntry("a.png", "abc", 0),
                  [](TestZipEntry &e) {
                    // Only 2 of the 3 stored bytes are taken while 3 are expected as output, so
                    // the produced size falls short.
                    e.central_compressed_size = 2U;
                    e.central_uncompressed_size = 3U;
                  }),
       "ZIP entry output size mismatch"},
  };
  for (const Case &c : cases) {
    ReadOutcome r = read_bytes(dir, build_test_zip({c.entry}));
    ASSERT_TRUE(r.ok) << r.error;
    std::string written;
    std::string error;
    EXPECT_FALSE(
        extract_zip_entry(r.archive, r.archive.entries[0], dir.file("dest"), written, error));
    EXPECT_EQ(error, c.error);
    // No failing case may leave a file at the target path.
    EXPECT_FALSE(std::filesystem::exists(dir.file("dest/a.png")));
  }
}

TEST(ZipReader, ProbeAndExtension) {
  struct Ext {
    const char *path;
    bool zip;
  };
  // The check ignores case and applies only to the end of the whole path, so a .part suffix, a
  // bare zip, or .zip on a folder all fail.
  for (const Ext &e : {Ext{"a.zip", true}, Ext{"A.ZIP", true}, Ext{"a.zip.part", false},
                       Ext{"zip", false}, Ext{"a.", false}, Ext{"dir.zip/a", false}}) {
    EXPECT_EQ(has_zip_extension(e.path), e.zip) << e.path;
  }
  TempFolder dir;
  const std::string zip = build_test_zip({TestZipEntry("a.png", "hello")});
  EXPECT_EQ(probe_zip_archive(dir.write_file("ok.zip", zip)).status, ZipProbeOutcome::ok);
  // The first 30 bytes hold no end record, which probing reports as incomplete with the reader's
  // own text.
  const ZipProbeResult cut = probe_zip_archive(dir.write_file("cut.zip", zip.substr(0, 30)));
  EXPECT_EQ(cut.status, ZipProbeOutcome::incomplete);
  EXPECT_EQ(cut.message, "EOCD not found");
  // This archive is valid but carries a .part name, and it is reported as not a ZIP archive.
  const ZipProbeResult part = probe_zip_archive(dir.write_file("x.zip.part", zip));
  EXPECT_EQ(part.status, ZipProbeOutcome::invalid);
  EXPECT_EQ(part.message, "not a ZIP archive");
  // A missing file counts as incomplete, not invalid.
  EXPECT_EQ(probe_zip_archive(dir.file("missing.zip")).status, ZipProbeOutcome::incomplete);
}

} // namespace
} // namespace pelmo
