/*
 * Tests HosonWriter end to end. It writes device files into temporary folders and compares them
 * byte for byte with bytes rebuilt on their own from the fixture's pattern levels. A file is a
 * 48-byte header of 32-bit little-endian words, then one cycle per device row, bottom row first;
 * each cycle holds one stride-wide slot per output channel, in the head's slot order. Writes go
 * through begin_stream_write, any number of write_dropmaps_strip calls and end_stream_write, which
 * moves a temporary beside the target into place; write_dropmaps runs the same path for a whole
 * image. Fault hooks, environment variables and injected free-space queries drive the failures,
 * threading and disk checks.
 */
#include "engine/hoson_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/drop_map_fixture.h"
#include "platform/file_system.h"
#include "settings/parallelism.h"
#include "support/child_holder.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <sys/wait.h>
#include <unistd.h>

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using test::packed_map;
using test::pattern_level;
using test::pattern_map;
using test::pattern_maps;
using test::ScopedEnv;
using test::TempFolder;
using ::testing::ThrowsMessage;

// The first variable picks the packing mode (off, force, auto and their spellings) and the second
// the thread count; ScopedEnv sets or unsets them for one case at a time.
constexpr const char *kWriterRows = "PELMO_RIP_PARALLEL_WRITER_ROWS";
constexpr const char *kWriterThreads = "PELMO_RIP_WRITER_THREADS";

// Packed bytes of one slot of device row y, built dot by dot from the pattern (channel < 0:
// an empty slot).
std::string expected_slot(int channel, std::uint32_t w, std::uint32_t y, std::uint32_t stride) {
  // The slot starts all zero, so an empty slot, bits not yet set and padding past the last dot
  // byte all stay 0.
  std::string out(stride, '\0');
  if (channel < 0) {
    return out;
  }
  // Each dot ORs its 2-bit level into byte x / 4, with the first dot of a byte in the top two
  // bits: for x = 5 the level is shifted by 6 - 2 * 1 = 4 into byte 1.
  for (std::uint32_t x = 0; x < w; ++x) {
    const auto level = pattern_level(static_cast<std::uint32_t>(channel), x, y);
    out[x / 4] =
        static_cast<char>(static_cast<std::uint8_t>(out[x / 4]) | (level << (6 - 2 * (x % 4))));
  }
  return out;
}

// Reads header word i from bytes 4i..4i+3, with byte 4i+3 the most significant: bytes 01 02 00 00
// give 0x0201 = 513.
std::uint32_t word_at(const std::string &file, std::size_t i) {
  std::uint32_t v = 0;
  for (int b = 3; b >= 0; --b) {
    v = (v << 8) | static_cast<std::uint8_t>(file[4 * i + static_cast<std::size_t>(b)]);
  }
  return v;
}

// Whole body of a file: cycles for rows h-1 .. 0, slots carrying the given channels.
std::string expected_body(const std::vector<int> &slot_channels, std::uint32_t w, std::uint32_t h,
                          std::uint32_t stride) {
  std::string body;
  // Cycle i holds device row h - 1 - i, so the first cycle after the header is the last device
  // row; within a cycle the slots follow slot_channels in order.
  for (std::uint32_t i = 0; i < h; ++i) {
    for (int ch : slot_channels) {
      body += expected_slot(ch, w, h - 1 - i, stride);
    }
  }
  return body;
}

// Counts entries whose name holds the temporary marker, so tests can prove a path left no
// temporary behind, or count the ones running writers hold.
std::size_t temp_files_in(const fs::path &dir) {
  std::size_t n = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    n += entry.path().filename().string().find(".pelmo_tmp_") != std::string::npos ? 1 : 0;
  }
  return n;
}

TEST(HosonWriter, WritesHeaderAndPackedRowCyclesByteForByte) {
  TempFolder dir;
  const std::string target = dir.file("sheet.prt");
  HosonWriter writer;
  writer.config.print_head = PrintHead::i3200;
  writer.config.print_mode = *find_print_mode(PrintHead::i3200, "720x1800_6pass");
  writer.config.channel_map = default_output_channel_map(PrintHead::i3200);
  // The maps come in C, M, Y, K, W order, so the K slot reads map 3 and both white slots read map
  // 4.
  writer.write_dropmaps(pattern_maps(5, 1001, 3), target);

  const std::string file = test::read_whole_file(target);
  // 1001 dots need 251 bytes, rounded to a 252-byte stride; six slots make a 1512-byte cycle, and
  // three rows give 48 + 3 * 1512 = 4584 bytes.
  ASSERT_EQ(file.size(), 4584u);
  const std::vector<std::uint8_t> header = {
      0x55, 0x55, 0x00, 0x00, 0xd0, 0x02, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00,
      0xfc, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xe9, 0x03, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
      0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 48), header);
  // Slots K C M Y W W; the first cycle is device row 2.
  EXPECT_EQ(file.substr(48), expected_body({3, 0, 1, 2, 4, 4}, 1001, 3, 252));
  // The first slot is checked again on its own so that a wrong first slot is reported apart from
  // the whole body.
  EXPECT_EQ(file.substr(48, 252), expected_slot(3, 1001, 2, 252));
  // Dot 1000 sits alone in byte 250: its low six bits and the padding byte 251 are 0.
  EXPECT_EQ(static_cast<std::uint8_t>(file[48 + 250]) & 0x3F, 0);
  EXPECT_EQ(file[48 + 251], '\0');
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

// One head to check: the mode id and map overlay, the stride and header words expected back, and
// the map that feeds each slot. An empty map leaves the head's default order in place.
struct HeadCase {
  PrintHead head;
  const char *mode_id;
  std::vector<OutputChannel> map;
  std::uint32_t stride;
  std::uint32_t x_dpi, y_dpi, head_word;
  std::vector<int> slot_channels; // -1: empty slot
};

// The stride is 1001 dots' 251 bytes rounded up to the head's alignment: 252 for the i-series
// heads and 256 for xp600.
TEST(HosonWriter, FollowsEachHeadsStrideSlotsAndHeadWord) {
  using enum OutputChannel;
  const std::vector<HeadCase> cases = {
      {PrintHead::i3200, "720x1200_4pass", {}, 252, 720, 1200, 4, {3, 0, 1, 2, 4, 4}},
      // The i1600 head word is 4 whatever the passes of its mode (12 here).
      {PrintHead::i1600, "i1600_720x1800_observed", {}, 252, 720, 1800, 4, {3, 0, 1, 2, 4, -1}},
      {PrintHead::xp600,
       "xp600_720x1080",
       {K, C, M, Y, Off, Off, W},
       256,
       720,
       1080,
       0,
       {3, 0, 1, 2, -1, -1, 4}},
      // A map without white on xp600 gets W in its last slot.
      {PrintHead::xp600,
       "xp600_720x720",
       {K, C, M, Y, Off, Off, Off},
       256,
       720,
       720,
       0,
       {3, 0, 1, 2, -1, -1, 4}},
      // A short map overlays the head's default; an unknown mode id resolves by resolution.
      {PrintHead::i3200, "nonexistent", {C, Off}, 252, 720, 1800, 6, {0, -1, 1, 2, 4, 4}},
  };
  for (const HeadCase &c : cases) {
    SCOPED_TRACE(c.mode_id);
    TempFolder dir;
    const std::string target = dir.file("out.prt");
    HosonWriter writer;
    writer.config.print_head = c.head;
    const PrintMode *mode = find_print_mode(c.head, c.mode_id);
    // An unknown id makes find_print_mode return null, so the case builds its own 720 x 1800 mode;
    // its 6 is what that i3200 case expects back in header word 9.
    writer.config.print_mode = mode != nullptr ? *mode : PrintMode{c.mode_id, "", 720, 1800, 6, 2};
    writer.config.channel_map = c.map;
    writer.write_dropmaps(pattern_maps(5, 1001, 4), target);

    const std::string file = test::read_whole_file(target);
    const auto slots = static_cast<std::uint32_t>(c.slot_channels.size());
    // The size is header plus rows * slots * stride: xp600 with 7 slots of 256 bytes over 4 rows
    // gives 48 + 4 * 7 * 256 = 7216.
    ASSERT_EQ(file.size(), 48u + 4u * slots * c.stride);
    EXPECT_EQ(word_at(file, 1), c.x_dpi);
    EXPECT_EQ(word_at(file, 2), c.y_dpi);
    EXPECT_EQ(word_at(file, 3), c.stride);
    EXPECT_EQ(word_at(file, 4), 4u);
    EXPECT_EQ(word_at(file, 5), 1001u);
    EXPECT_EQ(word_at(file, 7), slots);
    EXPECT_EQ(word_at(file, 8), 2u);
    EXPECT_EQ(word_at(file, 9), c.head_word);
    EXPECT_EQ(file.substr(48), expected_body(c.slot_channels, 1001, 4, c.stride));

    // After the write, cycle_descriptor reports the same slot count the file used, and the
    // alignment hoson_stride rounded to.
    const DeviceCycle cycle = writer.cycle_descriptor();
    EXPECT_EQ(cycle.slots, slots);
    EXPECT_EQ(cycle.stride_alignment, c.head == PrintHead::xp600 ? 8u : 4u);
  }
}

// The white slots read map 4 if it has dots, otherwise map 5, otherwise they stay blank; an empty
// magenta map leaves its own slot blank instead of shifting the others.
TEST(HosonWriter, WhiteSlotsFallBackToTheSecondWhiteMap) {
  struct Case {
    std::vector<bool> present; // which of maps 0..5 carry dots
    std::vector<int> slot_channels;
  };
  const std::vector<Case> cases = {
      {{true, true, true, true, false, true}, {3, 0, 1, 2, 5, 5}},
      {{true, true, true, true, false, false}, {3, 0, 1, 2, -1, -1}},
      {{true, true, true, true}, {3, 0, 1, 2, -1, -1}},
      {{true, false, true, true, true}, {3, 0, -1, 2, 4, 4}}, // empty magenta: blank slot
  };
  for (const Case &c : cases) {
    TempFolder dir;
    std::vector<DropMap> maps;
    for (std::size_t i = 0; i < c.present.size(); ++i) {
      // A missing map is a default DropMap with no size and no bytes, which the writer treats as
      // carrying no dots.
      maps.push_back(c.present[i] ? pattern_map(static_cast<std::uint32_t>(i), 9, 2) : DropMap{});
    }
    HosonWriter writer;
    writer.write_dropmaps(maps, dir.file("w.prt"));
    // Nine dots pack into 3 bytes, rounded to a 4-byte stride on the default head.
    EXPECT_EQ(test::read_whole_file(dir.file("w.prt")).substr(48),
              expected_body(c.slot_channels, 9, 2, 4));
  }

  // slot_dropmap_index returns the map index a slot reads, or nullopt for Off, for an enum value
  // outside the channels, and for a channel whose map lies past the end of the span.
  std::vector<DropMap> maps = pattern_maps(6, 4, 1);
  EXPECT_EQ(slot_dropmap_index(OutputChannel::W, maps), 4u);
  maps[4] = DropMap{};
  EXPECT_EQ(slot_dropmap_index(OutputChannel::W, maps), 5u);
  EXPECT_EQ(slot_dropmap_index(OutputChannel::Off, maps), std::nullopt);
  EXPECT_EQ(slot_dropmap_index(static_cast<OutputChannel>(9), maps), std::nullopt);
  EXPECT_EQ(slot_dropmap_index(OutputChannel::K, std::span(maps).first(3)), std::nullopt);
}

// Each strip is generated from its own top row, so its rows equal those rows of the whole image;
// the streamed file must match whatever order the strips arrive in.
TEST(HosonWriter, StripsInAnyOrderEqualTheWholeImage) {
  TempFolder dir;
  const std::uint32_t w = 37, h = 10;
  HosonWriter whole;
  whole.write_dropmaps(pattern_maps(5, w, h), dir.file("whole.prt"));

  // Strips as {top row, rows}: bottom-up, top-down and scattered.
  using Order = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const Order orders[] = {
      {{6, 4}, {1, 5}, {0, 1}}, {{0, 1}, {1, 5}, {6, 4}}, {{1, 5}, {6, 4}, {0, 1}}};
  for (const Order &order : orders) {
    HosonWriter streamed;
    const std::string out = dir.file("streamed.prt");
    streamed.begin_stream_write(out, w, h);
    // 37 dots take 10 bytes, rounded to 12; six slots make a 72-byte cycle.
    EXPECT_EQ(streamed.stride(), 12u);
    EXPECT_EQ(streamed.cycle_length(), 72u);
    // A well-formed strip of no rows (maps of height 0 without bytes) changes nothing, even with
    // its top row outside the device, in the middle of the sheet and as its last strip.
    const std::vector<DropMap> empty_rows = pattern_maps(5, w, 0);
    ASSERT_TRUE(empty_rows[0].data.empty());
    for (const auto &[top, rows] : order) {
      // The second argument is the strip's top device row, so the writer places each strip by
      // position rather than by arrival.
      streamed.write_dropmaps_strip(pattern_maps(5, w, rows, top), top);
      streamed.write_dropmaps_strip(empty_rows, 1000);
    }
    streamed.write_dropmaps_strip(empty_rows, 0);
    // The stream stays open until end_stream_write, which closes it and commits the file in one
    // step.
    EXPECT_TRUE(streamed.is_open());
    streamed.end_stream_write();
    EXPECT_FALSE(streamed.is_open());

    EXPECT_EQ(test::read_whole_file(out), test::read_whole_file(dir.file("whole.prt")));
    EXPECT_EQ(temp_files_in(dir.path()), 0u);
  }
}

TEST(HosonWriter, ChunkedWritingGivesTheSameFileForAnyChunkAndThreadCount) {
  // xp600: empty slots and stride padding, which reused chunk buffers must keep at 0.
  const std::uint32_t w = 1001, h = 23, stride = 256, cycle = 7 * stride;
  const std::vector<int> slots = {3, 0, 1, 2, -1, -1, 4};
  struct Case {
    std::size_t chunk_bytes;
    const char *pack_mode;
  };
  const std::vector<Case> cases = {
      {0, "off"},   {1, "off"},       {cycle, "off"},       {2 * cycle + 5, "off"},
      {1, "force"}, {cycle, "force"}, {5 * cycle, "force"}, {0, "force"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk_bytes) + " " + c.pack_mode);
    ScopedEnv mode(kWriterRows, c.pack_mode);
    ScopedEnv threads(kWriterThreads, "3");
    TempFolder dir;
    // Only the second option, the chunk size in bytes, is set; the fault hook before it and the
    // field after it stay defaulted.
    HosonWriter writer(HosonWriterOptions{{}, c.chunk_bytes, {}});
    writer.config.print_head = PrintHead::xp600;
    writer.config.print_mode = default_print_mode_copy(PrintHead::xp600);
    writer.config.channel_map = default_output_channel_map(PrintHead::xp600);
    writer.begin_stream_write(dir.file("x.prt"), w, h);
    // The strips cover rows 13..22, then 12, then 0..11: all 23 rows, out of order.
    writer.write_dropmaps_strip(pattern_maps(5, w, 10, 13), 13);
    writer.write_dropmaps_strip(pattern_maps(5, w, 1, 12), 12);
    writer.write_dropmaps_strip(pattern_maps(5, w, 12, 0), 0);
    writer.end_stream_write();
    const std::string file = test::read_whole_file(dir.file("x.prt"));
    ASSERT_EQ(file.size(), 48u + std::size_t{h} * cycle);
    EXPECT_EQ(file.substr(48), expected_body(slots, w, h, stride));
  }
}

// Maps packed four dots a byte by packed_map must give the same file as maps of one byte a dot,
// whether all maps are packed or only the colour ones.
TEST(HosonWriter, PackedMapsWriteTheSameFileAsMapsOfAByteADot) {
  // Odd widths leave a partly filled last byte; xp600 has empty slots and stride padding.
  for (const PrintHead head : {PrintHead::i3200, PrintHead::xp600}) {
    for (const std::uint32_t w : {37u, 1001u}) {
      SCOPED_TRACE(std::to_string(w));
      const std::uint32_t h = 9;
      TempFolder dir;
      const auto write = [&](const std::string &name, bool pack_colour, bool pack_white) {
        HosonWriter writer;
        writer.config.print_head = head;
        writer.config.print_mode = default_print_mode_copy(head);
        writer.config.channel_map = default_output_channel_map(head);
        writer.begin_stream_write(dir.file(name), w, h);
        for (const auto &[top, rows] : {std::pair{4u, 5u}, std::pair{0u, 4u}}) {
          // Each map is two rows taller than the rows passed to the strip call; the three files go
          // through the same call, so the comparison isolates the packing format.
          std::vector<DropMap> maps = pattern_maps(5, w, rows + 2, top);
          for (std::size_t c = 0; c < maps.size(); ++c) {
            if (c < 4 ? pack_colour : pack_white) {
              // Colour maps 0..3 and the white map 4 are packed independently, so one strip can
              // mix the two formats.
              maps[c] = packed_map(maps[c]);
            }
          }
          writer.write_dropmaps_strip(maps, top, 1, rows);
        }
        writer.end_stream_write();
        return test::read_whole_file(dir.file(name));
      };
      const std::string bytes = write("bytes.prt", false, false);
      EXPECT_EQ(write("packed.prt", true, true), bytes);
      EXPECT_EQ(write("mixed.prt", true, false), bytes);
    }
  }
}

// The layout is fixed when the stream opens: later config changes to xp600 must still yield the
// i3200 file of a whole-image write.
TEST(HosonWriter, AnOpenStreamKeepsTheHeadItOpenedWith) {
  TempFolder dir;
  const std::uint32_t w = 37, h = 6;
  HosonWriter whole;
  whole.write_dropmaps(pattern_maps(5, w, h), dir.file("whole.prt"));

  HosonWriter streamed;
  streamed.begin_stream_write(dir.file("streamed.prt"), w, h);
  // A head with more slots and a wider stride would not fit the cycles sized at open.
  streamed.config.print_head = PrintHead::xp600;
  streamed.config.print_mode = default_print_mode_copy(PrintHead::xp600);
  streamed.config.channel_map = default_output_channel_map(PrintHead::xp600);
  streamed.write_dropmaps_strip(pattern_maps(5, w, 3, 3), 3);
  streamed.write_dropmaps_strip(pattern_maps(5, w, 3, 0), 0);
  streamed.end_stream_write();

  EXPECT_EQ(test::read_whole_file(dir.file("streamed.prt")),
            test::read_whole_file(dir.file("whole.prt")));
}

// Until the commit the target keeps its old bytes, and the strip goes into a temporary named from
// the target, the marker and this process id.
TEST(HosonWriter, ReplacesAnExistingTargetOnlyOnceTheFileIsComplete) {
  TempFolder dir;
  const std::string target = dir.write_file("sheet.prt", "old");
  HosonWriter writer;
  writer.begin_stream_write(target, 8, 2);
  const std::string temp = writer.temp_path();
  EXPECT_EQ(
      temp.rfind(target + ".pelmo_tmp_" + std::to_string(platform::current_process_id()) + "_", 0),
      0u);
  EXPECT_TRUE(fs::exists(temp));
  writer.write_dropmaps_strip(pattern_maps(5, 8, 2), 0);
  EXPECT_EQ(test::read_whole_file(target), "old");
  writer.end_stream_write();
  // 8 dots give a stride of 4; with six slots and 2 rows that is 48 + 2 * 6 * 4 = 96 bytes. The
  // temporary is gone because it was moved onto the target.
  EXPECT_EQ(test::read_whole_file(target).size(), 48u + 2 * 6 * 4);
  EXPECT_FALSE(fs::exists(temp));
}

// With keep_existing_target set, the hook, run at the Rename step and returning 0 so the step
// still goes ahead, plants something at the target just before the move. The writer must then
// throw DeviceFileExistsError, leave what appeared, close the stream and remove its temporary.
TEST(HosonWriter, KeepsWhatAppearedAtATargetItMustNotReplace) {
  struct Case {
    const char *name;
    std::function<void(const std::string &target)> appear; // just before the commit
    fs::file_type left = fs::file_type::regular;
  };
  const Case cases[] = {
      {"nothing appears", [](const std::string &) {}},
      {"another rip's file", [](const std::string &t) { std::ofstream(t) << "other sheet"; }},
      {"a dangling link", [](const std::string &t) { fs::create_symlink("gone.prt", t); },
       fs::file_type::symlink},
      {"a folder", [](const std::string &t) { fs::create_directory(t); }, fs::file_type::directory},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir.file("sheet.prt");
    HosonWriterOptions options;
    options.keep_existing_target = true;
    options.fault_hook = [&](HosonFileStep step) {
      if (step == HosonFileStep::Rename) {
        c.appear(target);
      }
      return 0;
    };
    HosonWriter writer(options);
    writer.begin_stream_write(target, 8, 2);
    writer.write_dropmaps_strip(pattern_maps(5, 8, 2), 0);
    // When nothing appears, the commit succeeds normally, so only the written size is checked.
    if (std::string(c.name) == "nothing appears") {
      writer.end_stream_write();
      EXPECT_EQ(fs::file_size(target), 48u + 2 * 6 * 4);
      continue;
    }
    EXPECT_THAT([&] { writer.end_stream_write(); },
                ThrowsMessage<DeviceFileExistsError>(
                    "HosonWriter::end_stream_write: target already exists: " + target));
    // symlink_status looks at the link itself, so a dangling link counts as a symlink rather than
    // as a missing file.
    EXPECT_EQ(fs::symlink_status(target).type(), c.left);
    if (fs::is_regular_file(fs::symlink_status(target))) {
      EXPECT_EQ(test::read_whole_file(target), "other sheet");
    }
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(temp_files_in(dir.path()), 0u);
  }
}

// One failure of the error table: what to do, the error kind and text, and whether the stream
// stays open.
struct ErrorCase {
  const char *name;
  std::function<void(HosonWriter &, const std::string &target)> act;
  std::string message;
  bool stays_open = false;
  // A hook returning nonzero fails its file step with that value as the error number, whose system
  // text then appears in the message; an empty hook lets every step run for real.
  HosonFaultHook fault_hook = {};
};

// Five maps of the fixture pattern; width 8 matches the streams these tests open.
std::vector<DropMap> strip(std::uint32_t rows, std::uint32_t first_row = 0, std::uint32_t w = 8) {
  return pattern_maps(5, w, rows, first_row);
}

TEST(HosonWriter, FailuresLeaveTheTargetAndNoTemporaryFile) {
  // Opens an 8-dot, 4-row stream on the target.
  const auto open4 = [](HosonWriter &w, const std::string &t) { w.begin_stream_write(t, 8, 4); };
  // Fails the step from its `after`-th call on (0: every call).
  const auto fail_on = [](HosonFileStep failing, int after = 0) {
    // The counter is held in a shared_ptr so that copies of the hook share one count. With after =
    // 1 the first Write, the header's, succeeds, and every later one fails.
    return [failing, calls = std::make_shared<int>(0), after](HosonFileStep step) {
      return step == failing && (*calls)++ >= after ? 5 : 0;
    };
  };
  // Cases marked stays_open leave the stream usable after the throw; every other case must close
  // it and delete its temporary.
  const std::vector<ErrorCase> runtime_cases = {
      {"begin while open",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.begin_stream_write(t, 8, 4);
       },
       "HosonWriter::begin_stream_write: stream is already open", true},
      {"width mismatch",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.write_dropmaps_strip(strip(4, 0, 9), 0);
       },
       "HosonWriter::write_dropmaps_strip: width mismatch"},
      {"out of bounds",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         // A 2-row strip at top 3 would end at row 5 of a 4-row device.
         w.write_dropmaps_strip(strip(2), 3);
       },
       "HosonWriter::write_dropmaps_strip: strip is out of device bounds"},
      {"unequal sizes",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         std::vector<DropMap> maps = strip(4);
         // Map 4 has 3 rows while the others have 4.
         maps[4] = pattern_map(4, 8, 3);
         w.write_dropmaps_strip(maps, 0);
       },
       "HosonWriter::write_dropmaps_strip: inconsistent strip dropmap sizes"},
      {"map bytes that do not match its size",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         std::vector<DropMap> maps = strip(4);
         // The size fields still say 8 x 4, but only 5 bytes follow.
         maps[2].data.resize(5);
         w.write_dropmaps_strip(maps, 0);
       },
       "HosonWriter::write_dropmaps_strip: inconsistent strip dropmap sizes"},
      {"same strip twice",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.write_dropmaps_strip(strip(2), 0);
         w.write_dropmaps_strip(strip(2), 0);
       },
       "HosonWriter::write_dropmaps_strip: strip overlaps device rows already written"},
      {"strip ending inside a strip written before",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         // Rows 2..3 first, then rows 1..2: they share row 2.
         w.write_dropmaps_strip(strip(2, 2), 2);
         w.write_dropmaps_strip(strip(2, 1), 1);
       },
       "HosonWriter::write_dropmaps_strip: strip overlaps device rows already written"},
      {"strip starting inside a strip written before",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.write_dropmaps_strip(strip(2, 1), 1);
         // Rows 1..2, then rows 2..3, which start on row 2, already written.
         w.write_dropmaps_strip(strip(2, 2), 2);
       },
       "HosonWriter::write_dropmaps_strip: strip overlaps device rows already written"},
      {"gap between strips",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         // Rows 3 and 0..1 leave row 2 unwritten; strip calls accept the gap, and only
         // end_stream_write finds it.
         w.write_dropmaps_strip(strip(1, 3), 3);
         w.write_dropmaps_strip(strip(2), 0);
         w.end_stream_write();
       },
       "HosonWriter::end_stream_write: stream finished before all rows were written"},
      {"rows missing",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.write_dropmaps_strip(strip(2, 2), 2);
         w.end_stream_write();
       },
       "HosonWriter::end_stream_write: stream finished before all rows were written"},
      {"strip without stream",
       [&](HosonWriter &w, const std::string &) { w.write_dropmaps_strip(strip(4), 0); },
       "HosonWriter::write_dropmaps_strip: stream is not open"},
      {"header write fails", [&](HosonWriter &w, const std::string &t) { open4(w, t); },
       "write_dropmaps: failed to write header field: Input/output error: ", false,
       fail_on(HosonFileStep::Write)},
      {"strip write fails",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.write_dropmaps_strip(strip(4), 0);
       },
       "write_dropmaps: failed to write strip row cycles: Input/output error: ", false,
       fail_on(HosonFileStep::Write, 1)},
      {"commit fails",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.write_dropmaps_strip(strip(4), 0);
         w.end_stream_write();
       },
       "HosonWriter::end_stream_write: flush/commit failed: Input/output error: ", false,
       fail_on(HosonFileStep::Sync)},
      {"close fails",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.write_dropmaps_strip(strip(4), 0);
         w.end_stream_write();
       },
       "HosonWriter::end_stream_write: close failed: Input/output error: ", false,
       fail_on(HosonFileStep::Close)},
      {"move fails",
       [&](HosonWriter &w, const std::string &t) {
         open4(w, t);
         w.write_dropmaps_strip(strip(4), 0);
         // The move's message carries no system reason, unlike the messages of the other file
         // steps.
         w.end_stream_write();
       },
       "HosonWriter::end_stream_write: atomic replace failed: ", false,
       fail_on(HosonFileStep::Rename)},
      {"no temporary name can be created",
       [&](HosonWriter &w, const std::string &t) { open4(w, t); },
       "HosonWriter::begin_stream_write: cannot open output file (Input/output error): ", false,
       fail_on(HosonFileStep::Create)},
  };
  for (const ErrorCase &c : runtime_cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir.write_file("sheet.prt", "previous sheet");
    HosonWriter writer(HosonWriterOptions{c.fault_hook, 0, {}});
    // A message ending in a space is one that names the file, so the target path is appended
    // before comparing.
    const bool names_target = c.message.back() == ' ';
    EXPECT_THAT([&] { c.act(writer, target); },
                ThrowsMessage<std::runtime_error>(names_target ? c.message + target : c.message));
    EXPECT_EQ(writer.is_open(), c.stays_open);
    // Whatever failed, the previous target bytes must still be there.
    EXPECT_EQ(test::read_whole_file(target), "previous sheet");
    if (!c.stays_open) {
      EXPECT_EQ(temp_files_in(dir.path()), 0u);
      EXPECT_TRUE(writer.temp_path().empty());
      EXPECT_NO_THROW(writer.end_stream_write()); // nothing left to end
    }
  }
}

// The reserve is total / 20, 5 percent, capped at 1 GiB: at 20 GiB the two are equal, 0 gives 0,
// and even the largest total yields the cap.
TEST(HosonWriter, TheReserveIsFivePercentOfASmallDiskAndAtMostOneGibibyte) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t total;
    std::uint64_t reserve;
  };
  const Case cases[] = {
      {0, 0},
      {256 * kMiB, 256 * kMiB / 20},
      {8 * kGiB, 8 * kGiB / 20},
      {20 * kGiB, kGiB},
      {std::uint64_t{4} << 40, kGiB},
      {~std::uint64_t{0}, kGiB},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(free_space_reserve(c.total), c.reserve) << c.total;
  }
}

TEST(HosonWriter, ASmallDiskTakesAJobThatFitsAndKeepsItsReserve) {
  constexpr std::uint64_t kMB = 1000000;
  struct Case {
    const char *name;
    std::uint64_t bytes;
    FolderSpace space;
    bool admitted;
  };
  const Case cases[] = {
      {"31 MB job, 200 MB free on a 256 MB stick", 31 * kMB, {200 * kMB, 256 * kMB}, true},
      {"9.7 MB job, 200 MB free on a 256 MB stick", 9700000, {200 * kMB, 256 * kMB}, true},
      {"job into the stick's reserve", 190 * kMB, {200 * kMB, 256 * kMB}, false},
      {"31 MB job, 200 MB free on a 1 TB disk", 31 * kMB, {200 * kMB, 1000000 * kMB}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto query = [&](const std::string &) { return c.space; };
    if (c.admitted) {
      EXPECT_NO_THROW(check_device_file_space(dir.file("job.prt"), c.bytes, query));
    } else {
      EXPECT_THROW(check_device_file_space(dir.file("job.prt"), c.bytes, query),
                   DeviceFileSpaceError);
    }
  }
}

TEST(HosonWriter, RefusesAFileItsDiskCannotHoldBeforeMakingAnything) {
  // 8 dots: stride 4, six slots, 24 bytes a row.
  const std::uint64_t bytes = hoson_file_bytes(HosonWriter::Config{}, 8, 4);
  EXPECT_EQ(bytes, 48u + 4 * 24);
  // The query below reports 1 TiB total, so the reserve is the 1 GiB cap, and a file needs its
  // bytes plus the cap free.
  const std::uint64_t reserve = kFreeSpaceReserveCapBytes;
  struct Case {
    const char *name;
    std::uint64_t free;
    bool refused;
  };
  const Case cases[] = {
      {"room and reserve", bytes + reserve, false},
      {"one byte short", bytes + reserve - 1, true},
      {"less than the reserve", reserve / 2, true},
      {"nothing free", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir.write_file("sheet.prt", "previous sheet");
    std::string asked;
    HosonWriterOptions options;
    // The query records the folder it is asked about, which must be the target's folder rather
    // than the target itself.
    options.free_space = [&](const std::string &folder) {
      asked = folder;
      return FolderSpace{c.free, std::uint64_t{1} << 40};
    };
    HosonWriter writer(options);
    if (!c.refused) {
      writer.begin_stream_write(target, 8, 4);
      writer.write_dropmaps_strip(strip(4), 0);
      writer.end_stream_write();
      EXPECT_EQ(fs::file_size(target), bytes);
      continue;
    }
    // Refusal happens inside begin_stream_write, before any temporary exists, so nothing is left
    // to clean up.
    EXPECT_THAT([&] { writer.begin_stream_write(target, 8, 4); },
                ThrowsMessage<DeviceFileSpaceError>(
                    "HosonWriter: not enough free disk space for the device file " + target + " (" +
                    std::to_string(bytes) + " bytes needed, " + std::to_string(c.free) +
                    " bytes free, " + std::to_string(reserve) + " kept free)"));
    EXPECT_EQ(asked, dir.path().string());
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(temp_files_in(dir.path()), 0u);
    EXPECT_EQ(test::read_whole_file(target), "previous sheet");
  }
}

TEST(HosonWriter, SizesTheFileFromTheHeadsRowCycle) {
  HosonWriter::Config xp600;
  xp600.print_head = PrintHead::xp600;
  xp600.print_mode = default_print_mode_copy(PrintHead::xp600);
  // 100 dots: 25 bytes, rounded to 28 (i3200) or 32 (xp600) per slot.
  EXPECT_EQ(hoson_file_bytes(HosonWriter::Config{}, 100, 10), 48u + 10ULL * 6 * 28);
  EXPECT_EQ(hoson_file_bytes(xp600, 100, 10),
            48u + 10ULL * device_channel_count(PrintHead::xp600) * 32);
  // A 200 x 200 in sheet at 720 x 1200 dpi is far beyond any disk but still has a size.
  EXPECT_GT(hoson_file_bytes(HosonWriter::Config{}, 144000, 240000), 40ULL << 30);
}

// 19 of 19 killed rips left their temporary device files, up to 2.7 GB each, for good.
TEST(HosonWriter, TheTemporaryFilesOfKilledRipsOfTheTargetGoWhenItIsWrittenAgain) {
  TempFolder dir;
  const std::string target = dir.file("sheet.prt");
  const std::string other = dir.file("other.prt");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The forked child opens one stream on each target, signals through the pipe and waits. SIGKILL
  // then ends it without running any destructor, leaving both temporaries behind.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HosonWriter sheet;
    HosonWriter neighbour;
    sheet.begin_stream_write(target, 8, 4);
    neighbour.begin_stream_write(other, 8, 4);
    const char done = 1;
    static_cast<void>(::write(ready[1], &done, 1));
    ::pause();
    ::_exit(0);
  }
  char done = 0;
  // Waiting for the byte guarantees both temporaries exist before the kill.
  ASSERT_EQ(::read(ready[0], &done, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(temp_files_in(dir.path()), 2u);

  HosonWriter live;
  // Opening a stream sweeps only temporaries of its own target whose writer has ended, so the
  // child's sheet temporary goes and other.prt's stays.
  live.begin_stream_write(target, 8, 4);
  HosonWriter again;
  again.begin_stream_write(target, 8, 4);   // a running writer's file stays
  EXPECT_EQ(temp_files_in(dir.path()), 3u); // the two running ones and the other target's
  again.write_dropmaps_strip(strip(4), 0);
  again.end_stream_write();
  // Committing through `again` must not have swept the temporary that `live` still holds open.
  EXPECT_TRUE(fs::exists(live.temp_path()));
}

// The temporary at `path` renamed to carry `pid` as its writer's process id, as a sweep in
// another PID namespace sees the name of a writer it cannot see.
std::string with_writer_pid(const std::string &path, const std::string &pid) {
  // Replaces the digits between the marker and the next underscore: a.prt.pelmo_tmp_123_4_0.lk
  // with pid 9 becomes a.prt.pelmo_tmp_9_4_0.lk.
  const std::size_t at = path.find(".pelmo_tmp_") + std::string(".pelmo_tmp_").size();
  const std::string renamed = path.substr(0, at) + pid + path.substr(path.find('_', at));
  fs::rename(path, renamed);
  return renamed;
}

// A rip in another PID namespace (a container, or another computer on a network folder) lost its
// temporary to a rip starting beside it and failed at the move with no output.
TEST(HosonWriter, ATemporaryIsSweptOnlyOnceItsWriterEndedWhateverProcessIdItNames) {
  TempFolder dir;
  const std::string target = dir.file("sheet.prt");
  // The writer is leaked inside the child so that its stream, and the lock on its temporary, stay
  // held until the child is killed.
  test::ChildHolder writer([&] {
    auto *running = new HosonWriter; // the child's, until it is killed
    running->begin_stream_write(target, 8, 4);
    return true;
  });
  ASSERT_TRUE(writer.took());
  std::string temp;
  for (const auto &entry : fs::directory_iterator(dir.path())) {
    temp = entry.path().string();
  }
  // The only entry in the folder is the child's temporary, and its name ends in .lk.
  ASSERT_TRUE(temp.ends_with(".lk")) << temp;
  // The name now gives a process id that has ended, so going by the id alone the file would look
  // orphaned.
  const std::string unseen = with_writer_pid(temp, std::to_string(test::ended_process_id()));

  HosonWriter starting;
  starting.begin_stream_write(target, 8, 4); // sweeps the target's temporaries
  // A folder sweep returns the paths it removed; none here, because the writer still holds its
  // lock.
  EXPECT_TRUE(remove_orphaned_device_temps_in(dir.path().string()).empty());
  EXPECT_TRUE(fs::exists(unseen));

  writer.kill();
  // Its process id now names a live process here: the free lock still says the writer ended.
  const std::string reused = with_writer_pid(unseen, std::to_string(::getppid()));
  EXPECT_EQ(remove_orphaned_device_temps_in(dir.path().string()), std::vector<std::string>{reused});
  // Only the killed writer's temporary went; the one held by `starting` stays.
  EXPECT_TRUE(fs::exists(starting.temp_path()));
}

// A sweep takes only names of the very shape a writer makes; a user's file whose name merely
// holds the marker stays, however old and whatever process id it seems to name.
TEST(HosonWriter, SweepsRemoveOnlyNamesOfTheShapeTheWriterMakes) {
  TempFolder dir;
  const std::string gone = std::to_string(test::ended_process_id());
  struct Case {
    std::string name;
    bool removed;
  };
  // Removed names are a non-empty prefix, the marker, a process id and two numbers, with or
  // without .lk. Extra or missing numbers, an empty number, a word in place of a number, a
  // trailing suffix, an upper-case suffix or an empty prefix all keep the file.
  const Case cases[] = {
      {"sheet.prt.pelmo_tmp_" + gone + "_17_0.lk", true},
      {"notes.pelmo_tmp_" + gone + "_18_2.lk", true},
      {"older.prt.pelmo_tmp_" + gone + "_16_0", true}, // an older build's, quiet for hours
      {"notes.pelmo_tmp_42_keep.lk", false},
      {"report.pelmo_tmp_5_final.docx.lk", false},
      {"notes.pelmo_tmp_999999_old", false},
      {"sheet.prt.pelmo_tmp_" + gone + "_17.lk", false},
      {"sheet.prt.pelmo_tmp_" + gone + "_17_0_1.lk", false},
      {"sheet.prt.pelmo_tmp_" + gone + "__0.lk", false},
      {"sheet.prt.pelmo_tmp_" + gone + "_17_0.lk.bak", false},
      {"sheet.prt.pelmo_tmp_" + gone + "_17_0.LK", false},
      {".pelmo_tmp_" + gone + "_17_0.lk", false},
  };
  for (const Case &c : cases) {
    const std::string path = dir.write_file(c.name, "kept by its user");
    // Every file is backdated three hours, so its age cannot be what keeps it.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(3));
  }
  // Both sweeps: the one of a target as its rip starts, and the one of a whole folder.
  test::LogCapture log;
  {
    HosonWriter starting;
    // The target sweep covers names prefixed with notes, and the folder sweep covers the rest.
    starting.begin_stream_write(dir.file("notes"), 8, 4);
    remove_orphaned_device_temps_in(dir.path().string());
  }
  for (const Case &c : cases) {
    EXPECT_EQ(fs::exists(dir.file(c.name)), !c.removed) << c.name;
    // Each removal is logged with its path; kept files are never mentioned.
    EXPECT_EQ(log.contains(dir.file(c.name)), c.removed) << c.name;
  }
}

TEST(HosonWriter, WriteErrorsCarryTheSystemsReason) {
  TempFolder dir;
  const std::string target = dir.file("sheet.prt");
  HosonWriterOptions options;
  // ENOSPC on the header write must surface with its system text and the target, and leave no
  // temporary behind.
  options.fault_hook = [](HosonFileStep step) { return step == HosonFileStep::Write ? ENOSPC : 0; };
  HosonWriter writer(options);
  EXPECT_THAT(
      [&] { writer.begin_stream_write(target, 8, 4); },
      ThrowsMessage<std::runtime_error>(
          "write_dropmaps: failed to write header field: No space left on device: " + target));
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

TEST(HosonWriter, RejectsBadArgumentsWithTheirErrorKinds) {
  TempFolder dir;
  const std::string target = dir.file("x.prt");
  HosonWriter writer;
  EXPECT_NO_THROW(writer.end_stream_write()); // never opened: nothing happens

  const auto expect_invalid = [](const std::function<void()> &f, const std::string &text) {
    EXPECT_THAT(f, ThrowsMessage<std::invalid_argument>(text));
  };
  expect_invalid([&] { writer.begin_stream_write(target, 0, 5); },
                 "HosonWriter::begin_stream_write: invalid device size");
  expect_invalid([&] { writer.begin_stream_write(target, 5, 0); },
                 "HosonWriter::begin_stream_write: invalid device size");
  // Three maps are fewer than the four colour maps required.
  std::vector<DropMap> three = strip(2);
  three.resize(3);
  expect_invalid([&] { writer.write_dropmaps(three, target); },
                 "write_dropmaps: need at least 4 non-empty dropmaps (CMYK)");
  std::vector<DropMap> no_cyan = strip(2);
  // Emptying map 0, the cyan one, fails the same check even with five maps given.
  no_cyan[0] = DropMap{};
  expect_invalid([&] { writer.write_dropmaps(no_cyan, target); },
                 "write_dropmaps: need at least 4 non-empty dropmaps (CMYK)");

  writer.begin_stream_write(target, 8, 2);
  expect_invalid([&] { writer.write_dropmaps_strip(three, 0); },
                 "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)");
  // A rejected strip closes the open stream and deletes its temporary; nothing was committed, so
  // no target appears.
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
  EXPECT_FALSE(fs::exists(target));

  // A cycle beyond 32 bits: 7 slots of 2^30 bytes.
  writer.config.print_head = PrintHead::xp600;
  // The stride is computed before anything is created, so the overflow leaves no stream and no
  // temporary.
  EXPECT_THAT([&] { writer.begin_stream_write(target, 0xFFFFFFFFu, 1); },
              ThrowsMessage<std::overflow_error>("HosonWriter stride cycle_len overflow"));
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
  // The stride is ceil(width / 4) rounded up to the alignment: 0xFFFFFFFF dots give exactly 2^30
  // bytes, 1001 gives 251, which becomes 252 or 256, and 1 dot gives 1 byte, rounded up to 4.
  EXPECT_EQ(hoson_stride(0xFFFFFFFFu, 8), 1u << 30);
  EXPECT_EQ(hoson_stride(1001, 4), 252u);
  EXPECT_EQ(hoson_stride(1001, 8), 256u);
  EXPECT_EQ(hoson_stride(1, 4), 4u);
}

TEST(HosonWriter, RealFileSystemFailuresKeepTheTarget) {
  TempFolder dir;
  HosonWriter writer;
  // A folder standing where the device file must go: the final move fails.
  const std::string target = dir.file("busy.prt");
  fs::create_directory(target);
  // strip(3) is a valid 3-row, 8-dot image, so only the rename onto the folder fails, and the
  // folder is left in place.
  EXPECT_THAT([&] { writer.write_dropmaps(strip(3), target); },
              ThrowsMessage<std::runtime_error>(
                  "HosonWriter::end_stream_write: atomic replace failed: " + target));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(temp_files_in(dir.path()), 0u);

  // A folder that does not exist: no temporary file can be created, and the message says why.
  const std::string lost = dir.file("missing/sheet.prt");
  // The missing parent folder stops the temporary from being created; the system text goes in
  // parentheses before the path.
  EXPECT_THAT([&] { writer.begin_stream_write(lost, 8, 2); },
              ThrowsMessage<std::runtime_error>(
                  "HosonWriter::begin_stream_write: cannot open output file (No such file or "
                  "directory): " +
                  lost));
  EXPECT_FALSE(writer.is_open());
}

TEST(HosonWriter, FailedFolderSyncIsReportedAfterTheMove) {
  TempFolder dir;
  const std::string target = dir.write_file("sheet.prt", "previous sheet");
  // SyncFolder runs after the rename, so its failure is reported with the new file already at the
  // target and the temporary gone.
  HosonWriter writer(HosonWriterOptions{
      [](HosonFileStep step) { return step == HosonFileStep::SyncFolder ? 5 : 0; }, 0, {}});
  EXPECT_THAT([&] { writer.write_dropmaps(strip(2), target); },
              ThrowsMessage<std::runtime_error>(
                  "HosonWriter::end_stream_write: folder sync failed: " + target));
  // The new file is in place; only its durability is in doubt.
  EXPECT_EQ(test::read_whole_file(target).size(), 48u + 2 * 6 * 4);
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

TEST(HosonWriter, DestroyingAnOpenWriterRemovesItsTemporaryFile) {
  TempFolder dir;
  const std::string target = dir.write_file("sheet.prt", "keep");
  {
    HosonWriter writer;
    // Rows 0..1 are never written, and the writer is destroyed without end_stream_write, so the
    // partial file is discarded.
    writer.begin_stream_write(target, 8, 4);
    writer.write_dropmaps_strip(strip(2, 2), 2);
    EXPECT_EQ(temp_files_in(dir.path()), 1u);
  }
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
  EXPECT_EQ(test::read_whole_file(target), "keep");
}

TEST(HosonWriter, PackThreadsFollowTheEnvironment) {
  // This is the fallback thread count, hardware threads clamped to 2..12 and then capped by rows;
  // it is used when the count is empty, 0 or not a number.
  const std::uint32_t hw = std::clamp<std::uint32_t>(hardware_thread_count(), 2, 12);
  struct Case {
    std::optional<std::string> mode, threads;
    std::uint32_t rows, cycle_len, expected;
  };
  // FORCE, Force, yes and on all force parallel packing. Unset mode packs serially. Empty or
  // unknown text means auto, which uses rows / 128 threads only when rows * cycle_len reaches 16
  // MiB. A count like 7abc is read from its leading digits, and 64 comes back as 32.
  const std::vector<Case> cases = {
      {"FORCE", "64", 100, 1512, 32},
      {"Force", "7abc", 100, 1512, 7},
      {"yes", "3", 2, 1512, 2}, // never more threads than rows
      {std::nullopt, std::nullopt, 511, 1u << 30, 1},
      {"auto", "12", 4096, 1u << 20, 12}, // 4096 / 128 = 32, capped by the count
      {"", "12", 1024, 1u << 20, 8},      // 1024 / 128
      {"bogus", "12", 1024, 1000, 1},     // auto, but under 16 MiB
      {"OFF", "12", 4096, 1u << 20, 1},
      {"disable", "12", 4096, 1u << 20, 1},
      {"force", "12", 1, 1512, 1},
      {"force", "12", 100, 0, 1},
      {"force", "0", 100, 1512, std::min<std::uint32_t>(hw, 100)},
      {"force", "", 100, 1512, std::min<std::uint32_t>(hw, 100)},
      {"force", "many", 100, 1512, std::min<std::uint32_t>(hw, 100)},
      {"on", std::nullopt, 100, 1512, std::min<std::uint32_t>(hw, 100)},
  };
  for (const Case &c : cases) {
    ScopedEnv mode(kWriterRows, c.mode);
    ScopedEnv threads(kWriterThreads, c.threads);
    // A single row or a zero-length cycle always gives one thread, even when forced.
    EXPECT_EQ(writer_pack_threads(c.rows, c.cycle_len), c.expected)
        << c.mode.value_or("<unset>") << " / " << c.threads.value_or("<unset>") << " rows "
        << c.rows;
  }
}

TEST(HosonWriter, ParallelPackingWritesTheSameFile) {
  TempFolder dir;
  const std::uint32_t w = 203, h = 97;
  {
    ScopedEnv mode(kWriterRows, "off");
    HosonWriter writer;
    // The same 203 x 97 image is written serially here and with eight threads below; the two files
    // must be equal.
    writer.write_dropmaps(pattern_maps(5, w, h), dir.file("serial.prt"));
  }
  {
    ScopedEnv mode(kWriterRows, "force");
    ScopedEnv threads(kWriterThreads, "8");
    HosonWriter writer;
    writer.write_dropmaps(pattern_maps(5, w, h), dir.file("parallel.prt"));
  }
  EXPECT_EQ(test::read_whole_file(dir.file("parallel.prt")),
            test::read_whole_file(dir.file("serial.prt")));
}

TEST(HosonWriter, CountsRowsAndBytesOnlyWhileProfiling) {
  TempFolder dir;
  HosonWriter writer;
  writer.write_dropmaps(strip(3), dir.file("a.prt"));
  // The counters stay at zero while profiling is off, even after a full write.
  EXPECT_EQ(writer.profile_snapshot().rows, 0u);

  writer.set_profiling(true);
  writer.begin_stream_write(dir.file("b.prt"), 8, 5);
  writer.write_dropmaps_strip(strip(2, 3), 3);
  writer.write_dropmaps_strip(strip(3, 0), 0);
  writer.end_stream_write();
  const HosonWriter::Profile p = writer.profile_snapshot();
  EXPECT_EQ(p.rows, 5u);
  // Bytes count row cycles only, not the header: 5 rows of 24-byte cycles.
  EXPECT_EQ(p.bytes, 5u * writer.cycle_length());

  // reset_profile zeroes both counters.
  writer.reset_profile();
  EXPECT_EQ(writer.profile_snapshot().rows, 0u);
  EXPECT_EQ(writer.profile_snapshot().bytes, 0u);
}

TEST(HosonWriter, WholeImageWriteLogsSizeAndCompletion) {
  TempFolder dir;
  const std::string target = dir.file("log.prt");
  test::LogCapture log;
  HosonWriter writer;
  writer.write_dropmaps(pattern_maps(5, 1001, 3), target);
  // The 4584-byte file shows as size=~0MB in the log line, beside its 252-byte stride and
  // 1512-byte cycle.
  EXPECT_TRUE(log.contains("write_dropmaps: 1001x3 stride=252 cycle=1512 size=~0MB -> " + target));
  EXPECT_TRUE(log.contains("write_dropmaps: done -> " + target));
}

} // namespace
} // namespace pelmo
