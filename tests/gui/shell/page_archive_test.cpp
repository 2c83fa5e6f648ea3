#include "gui/shell/page_archive.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>

#include "gui/shell/page_host.h"

namespace pelmo {
namespace {

// Seventeen ids repeated over 200 paragraphs make the text highly repetitive, so it compresses
// well; the seed changes the text so each page differs.
std::string page_text(int seed) {
  std::string text = "<html><body>";
  for (int i = 0; i < 200; ++i) {
    text += "<p id=\"p" + std::to_string(i % 17) + "\">row " + std::to_string(seed) + "</p>";
  }
  return text + "</body></html>";
}

// The third field of each input asks for compression; the PNG bytes hold an embedded zero and are
// stored as given.
std::string sample_archive() {
  std::string out;
  std::vector<PageArchiveInput> members = {
      {"whats_new_dialog.html", page_text(1), true},
      {"about_dialog.html", page_text(2), true},
      {"edit_size.html", page_text(3), true},
      {"pelmo_rip_icon_preview.png", std::string("\x89PNG\r\n\x1a\n\0\1\2", 11), false},
      {"a", "tiny", true}, // does not shrink: stored as is
  };
  // EXPECT_TRUE is used because an ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(pack_page_archive(members, out));
  return out;
}

TEST(PageArchive, PackerAndReaderRoundTrip) {
  const std::string block = sample_archive();
  PageArchive archive;
  ASSERT_TRUE(archive.open(block));
  EXPECT_EQ(archive.member_count(), 5u);
  std::string bytes;
  ASSERT_TRUE(archive.read_member("edit_size.html", bytes));
  EXPECT_EQ(bytes, page_text(3));
  ASSERT_TRUE(archive.read_member("pelmo_rip_icon_preview.png", bytes));
  EXPECT_EQ(bytes, std::string("\x89PNG\r\n\x1a\n\0\1\2", 11));
  ASSERT_TRUE(archive.read_member("a", bytes));
  EXPECT_EQ(bytes, "tiny");
  // The block holds three pages plus two small members yet is under twice the size of one page,
  // which only compression can explain.
  EXPECT_LT(block.size(), page_text(1).size() * 2); // pages are compressed
  // The lookup is exact and case-sensitive: near misses, a trailing slash, the empty name, and "b"
  // and "ab" next to the stored "a" all fail.
  for (const char *missing : {"Edit_Size.html", "edit_size", "edit_size.html/", "", "b", "ab"}) {
    EXPECT_FALSE(archive.read_member(missing, bytes)) << missing;
  }
}

TEST(PageArchive, RoundTripOfManyNames) {
  std::vector<PageArchiveInput> members;
  // 7919 shares no factor with 1000, so the 300 names are distinct and not in sorted order, which
  // exercises the name tree on many keys.
  for (int i = 0; i < 300; ++i) {
    members.push_back({"page_" + std::to_string(i * 7919 % 1000) + ".html", page_text(i), true});
  }
  std::string block;
  ASSERT_TRUE(pack_page_archive(members, block));
  PageArchive archive;
  ASSERT_TRUE(archive.open(block));
  for (const PageArchiveInput &m : members) {
    std::string bytes;
    ASSERT_TRUE(archive.read_member(m.name, bytes)) << m.name;
    EXPECT_EQ(bytes, m.bytes);
  }
}

TEST(PageArchive, PackerRefusesBadNames) {
  std::string out;
  std::string error;
  // Refused names: empty, a parent step, a forward slash, a backslash, and a name that starts with
  // a 0xFF byte.
  for (const char *name : {"", "../x.html", "dir/x.html", "a\\b", "\xFF.html"}) {
    EXPECT_FALSE(pack_page_archive({{name, "x", false}}, out, &error)) << name;
  }
  // The same name twice is refused, and the error text names the duplicate.
  EXPECT_FALSE(pack_page_archive({{"x", "1", false}, {"x", "2", false}}, out, &error));
  EXPECT_NE(error.find("duplicate"), std::string::npos);
}

// Writes v little-endian over four existing bytes at the given position; it does not grow the
// string.
void put_u32(std::string &s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

TEST(PageArchive, HostileArchivesAreRefused) {
  const std::string good = sample_archive();
  PageArchive archive;
  std::string error;

  // Changing one byte of the magic is enough for open to refuse the block with its own message.
  std::string bad_magic = good;
  bad_magic[2] = 'x';
  EXPECT_FALSE(archive.open(bad_magic, &error));
  EXPECT_EQ(error, "bad archive magic");
  // Ten bytes cannot hold the header and its counts, so open must fail.
  EXPECT_FALSE(archive.open(good.substr(0, 10), &error));

  // Node count beyond the block.
  std::string nodes_past_end = good;
  // The node count sits after the 4-byte magic; 30000 nodes of 8 bytes each would need about
  // 240000 bytes, far past the block's end.
  put_u32(nodes_past_end, 4, 30000);
  EXPECT_FALSE(archive.open(nodes_past_end, &error));

  // A member offset past the end.
  std::uint32_t node_count = 0;
  std::memcpy(&node_count, good.data() + 4, 4);
  // The member table starts after the 8-byte header, 8 bytes per node and a 4-byte member count;
  // the first u32 of its first record is the member's offset.
  const std::size_t table = 8 + node_count * 8 + 4;
  std::string offset_past_end = good;
  put_u32(offset_past_end, table, static_cast<std::uint32_t>(good.size()));
  EXPECT_FALSE(archive.open(offset_past_end, &error));
  EXPECT_NE(error.find("past the end"), std::string::npos);

  // A link out of range.
  std::string bad_link = good;
  // Bytes 10 and 11 are the first node's second u16, set to 0x7F7F, far above any node index in
  // this small block.
  bad_link[8 + 2] = 0x7F;
  bad_link[8 + 3] = 0x7F;
  EXPECT_FALSE(archive.open(bad_link, &error));
  EXPECT_EQ(error, "name tree link out of range");

  // An unpacked size that does not match: the member fails, the archive stays usable.
  std::string wrong_size = good;
  // Records are 12 bytes, so table + 12 is the second record and + 8 is its third u32, the
  // unpacked size that the reader checks.
  put_u32(wrong_size, table + 12 + 8, 999999); // member 2, "about_dialog.html", is compressed
  // The size is only checked when a member is read, so open still succeeds and other members stay
  // readable.
  ASSERT_TRUE(archive.open(wrong_size, &error));
  std::string bytes;
  EXPECT_FALSE(archive.read_member("about_dialog.html", bytes, &error));
  EXPECT_TRUE(archive.read_member("edit_size.html", bytes));
}

TEST(PageArchive, LoopingLinksEndTheLookup) {
  // Two nodes whose low links point at each other: a lookup must stop.
  std::string block("SAr\0", 4);
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      block += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
  };
  auto u16 = [&](std::uint16_t v) {
    block += static_cast<char>(v & 0xFF);
    block += static_cast<char>(v >> 8);
  };
  u32(2);
  u16('z'), u16(1), u16(0xFFFF), u16(0xFFFF);
  u16('y'), u16(0), u16(0xFFFF), u16(0xFFFF);
  u32(1);
  // The member offset is the block size after this 12-byte record, which points at the single "x"
  // appended next, with a size of 1.
  u32(static_cast<std::uint32_t>(block.size() + 12)), u32(1), u32(0);
  block += "x";
  PageArchive archive;
  ASSERT_TRUE(archive.open(block));
  std::string bytes;
  // "a" matches neither node character, so the lookup follows the two links back and forth and
  // must end on its own with a failure.
  EXPECT_FALSE(archive.read_member("a", bytes));
}

TEST(PageHost, ServeAppUri) {
  const std::string block = sample_archive();
  PageArchive archive;
  ASSERT_TRUE(archive.open(block));
  using Outcome = ServedResource::Outcome;
  struct Case {
    const char *uri;
    Outcome outcome;
  };
  const Case cases[] = {
      {"this://app/edit_size.html", Outcome::Served},
      {"this://app///edit_size.html", Outcome::Served}, // a leading "//" of the rest is dropped
      {"this://App/edit_size.html", Outcome::PassThrough},
      {"https://example.invalid/edit_size.html", Outcome::PassThrough},
      {"this://app/", Outcome::Discard},
      {"this://app/missing.html", Outcome::Discard},
      {"this://app/edit_size.html?x=1", Outcome::Discard}, // no query stripping
      {"this://app/../etc/passwd", Outcome::Discard},
      {"this://app/Edit_Size.html", Outcome::Discard},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(serve_app_uri(&archive, c.uri).outcome, c.outcome) << c.uri;
  }
  const ServedResource page = serve_app_uri(&archive, "this://app/edit_size.html");
  EXPECT_EQ(page.bytes, page_text(3));
  // The MIME type follows the file extension: .html gives text/html and .png gives image/png.
  EXPECT_EQ(page.mime_type, "text/html");
  EXPECT_EQ(serve_app_uri(&archive, "this://app/pelmo_rip_icon_preview.png").mime_type,
            "image/png");
  // With no archive, even a registered page is discarded rather than passed through.
  EXPECT_EQ(serve_app_uri(nullptr, "this://app/edit_size.html").outcome, Outcome::Discard);
}

TEST(PageHost, PageTableIsExact) {
  // The page table has exactly 14 entries, and lookups match the exact file name only.
  EXPECT_EQ(embedded_pages().size(), 14u);
  ASSERT_TRUE(find_embedded_page("edit_size.html"));
  EXPECT_EQ(find_embedded_page("edit_size.html")->uri, "this://app/edit_size.html");
  EXPECT_FALSE(find_embedded_page("Edit_Size.html"));
  EXPECT_FALSE(find_embedded_page("edit_size"));
  EXPECT_FALSE(find_embedded_page(""));
}

TEST(PageHost, AFailedArchiveOpenIsDecidedOnce) {
  std::string block = sample_archive();
  // Breaking the first magic byte makes the first open fail.
  block[0] = 'X';
  PageHost host(block);
  std::string first;
  std::string second;
  EXPECT_FALSE(host.open_archive(&first));
  block = sample_archive(); // even a repaired block is not opened a second time
  // The outcome of the first open is kept, so the second call returns the same message without
  // trying the block again.
  EXPECT_FALSE(host.open_archive(&second));
  EXPECT_EQ(first, "Sciter archive open failed for generated GUI asset bundle.");
  EXPECT_EQ(first, second);
  // An empty block gets its own message, distinct from the one for a failed open.
  PageHost empty(std::string_view{});
  EXPECT_FALSE(empty.open_archive(&first));
  EXPECT_EQ(first, "Generated Sciter asset archive is empty.");
}

TEST(PageHost, ModelAnswers) {
  struct Case {
    bool made;
    std::string answer;
    bool ok;
    std::string error;
  };
  // Each case gives whether the call was made, its answer, the expected result and the expected
  // start of the error; an empty error prefix accepts any text.
  const Case cases[] = {
      {false, "", false, "error:getModelJson() call failed"},
      {true, "", false, "error:getModelJson() returned empty"},
      {true, "error:missing element folder_path", false, "error:missing element folder_path"},
      {true, "[1,2]", false, ""},
      {true, "{}", true, ""},
      {true, "{\"a\":\"\\u2028\"}", true, ""},
      {true, "{\"a\":1 /* c */}", false, "error:json parse failed: "},
      {true, "error", false, "error:json parse failed: "},
  };
  for (const Case &c : cases) {
    nlohmann::json model = {{"untouched", true}};
    std::string error;
    EXPECT_EQ(read_model_answer(c.made, c.answer, model, &error), c.ok) << c.answer;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.answer;
    // On success the model is replaced by the parsed object; on failure it keeps its old content.
    if (c.ok) {
      EXPECT_TRUE(model.is_object());
      EXPECT_FALSE(model.contains("untouched"));
    } else {
      EXPECT_TRUE(model.contains("untouched")) << c.answer;
    }
  }
}

TEST(PageHost, ElementIdWalkLimits) {
  // A span inside a button: the button's id.
  EXPECT_EQ(find_element_id({"", "ok_btn", "dialog"}, kElementIdLimitWide), "ok_btn");
  // An id on the ninth element (8 levels above the clicked one).
  std::vector<std::string> chain(8, "");
  chain.push_back("far_btn");
  // kElementIdLimit reaches index 8 of the chain and finds the id, while kElementIdLimitWide stops
  // short of it and gives an empty result.
  EXPECT_EQ(find_element_id(chain, kElementIdLimit), "far_btn");
  EXPECT_EQ(find_element_id(chain, kElementIdLimitWide), "");
  EXPECT_EQ(find_element_id({}, kElementIdLimit), "");
}

} // namespace
} // namespace pelmo
