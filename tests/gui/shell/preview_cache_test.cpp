#include "gui/shell/preview_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/file_system.h"
#include "platform/pdf_worker.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelmo {
namespace {

RenderedSheet sheet_of(std::int32_t width, std::int32_t height) {
  auto bitmap = std::make_shared<PreviewBitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0U);
  return {bitmap, width, height};
}

TEST(SyntheticPreviewCache, RendersOncePerSheetAndStep) {
  SyntheticPreviewCache cache;
  int renders = 0;
  const auto render = [&renders](std::int32_t step) {
    ++renders;
    return sheet_of(step, 40);
  };
  SyntheticSheetKey key{"f1", 3, 23.0F, 77};
  EXPECT_EQ(cache.get(key, 960, render).width, 960);
  EXPECT_EQ(cache.get(key, 640, render).width, 960); // zooming out keeps it
  EXPECT_EQ(renders, 1);
  struct Change {
    const char *what;
    SyntheticSheetKey key;
    std::int32_t step;
  };
  for (const Change &change :
       {Change{"copies", {"f1", 4, 23.0F, 77}, 960}, Change{"width", {"f1", 4, 22.0F, 77}, 960},
        Change{"layout", {"f1", 4, 22.0F, 78}, 960}, Change{"file", {"f2", 4, 22.0F, 78}, 960},
        Change{"larger step", {"f2", 4, 22.0F, 78}, 1280}}) {
    const int before = renders;
    cache.get(change.key, change.step, render);
    EXPECT_EQ(renders, before + 1) << change.what;
  }
  // A width within the tolerance is the same sheet.
  cache.get({"f2", 4, 22.00005F, 78}, 1280, render);
  EXPECT_EQ(renders, 6);
  cache.drop("other");
  EXPECT_TRUE(cache.valid());
  cache.drop("f2");
  EXPECT_FALSE(cache.valid());
}

TEST(SyntheticPreviewCache, ALongSheetRenderedNarrowerStillServesItsStep) {
  SyntheticPreviewCache cache;
  int renders = 0;
  const auto render = [&renders](std::int32_t) {
    ++renders;
    return sheet_of(301, 32717); // narrower than its step under the row cap
  };
  const SyntheticSheetKey key{"f1", 200, 23.0F, 5};
  for (int paint = 0; paint < 3; ++paint) {
    EXPECT_EQ(cache.get(key, 1280, render).height, 32717);
  }
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(cache.step(), 1280);
}

TEST(SyntheticPreviewCache, KeepsNothingOfAnEmptyRender) {
  SyntheticPreviewCache cache;
  EXPECT_FALSE(
      cache.get({"f1", 2, 23.0F, 1}, 640, [](std::int32_t) { return RenderedSheet{}; }).bitmap);
  EXPECT_FALSE(cache.valid());
}

struct ImageCacheFixture : ::testing::Test {
  UiEventQueue events;
  std::vector<std::function<void()>> tasks;
  int decodes = 0;
  bool decode_fails = false;
  SubmitTask submit = [this](std::function<void()> task) {
    tasks.push_back(std::move(task));
    return true;
  };
  ImagePreviewCache cache{[this](const std::string &, std::int32_t side) {
    ++decodes;
    Thumbnail result;
    if (decode_fails) {
      result.error = "cannot open file";
      return result;
    }
    result.ok = true;
    result.bitmap = PreviewBitmap{
        side, side / 2, std::vector<std::uint32_t>(static_cast<std::size_t>(side * (side / 2)))};
    return result;
  }};

  // Runs the queued decodes and hands their notices to the cache as the window would.
  int deliver(bool file_exists = true) {
    for (auto &task : tasks) {
      task();
    }
    tasks.clear();
    int invalidations = 0;
    events.drain([&](UiEvent &event) {
      auto *notice = dynamic_cast<PreviewBitmapNotice *>(event.payload.get());
      ASSERT_NE(notice, nullptr);
      invalidations += cache.on_notice(*notice, file_exists) ? 1 : 0;
    });
    return invalidations;
  }
};

TEST_F(ImageCacheFixture, TwoRequestsForTheSameFileStartOneDecode) {
  EXPECT_TRUE(cache.request("f1", "/a.png", 700, events, submit));
  EXPECT_FALSE(cache.request("f1", "/a.png", 900, events, submit)); // same step, pending
  EXPECT_EQ(tasks.size(), 1U);
  EXPECT_EQ(deliver(), 1);
  EXPECT_EQ(decodes, 1);
  ASSERT_NE(cache.picture("f1", 900), nullptr);
  EXPECT_EQ(cache.picture("f1", 900)->width, 960);
  EXPECT_FALSE(cache.request("f1", "/a.png", 500, events, submit)); // served
  EXPECT_EQ(cache.picture("f1", 1200), nullptr);                    // needs 1280
  EXPECT_TRUE(cache.request("f1", "/a.png", 1200, events, submit));
  deliver();
  EXPECT_NE(cache.picture("f1", 1200), nullptr);
}

TEST_F(ImageCacheFixture, ARequestForAnotherFileClearsTheFirst) {
  cache.request("f1", "/a.png", 700, events, submit);
  deliver();
  ASSERT_NE(cache.picture("f1", 700), nullptr);
  cache.request("f2", "/b.png", 700, events, submit);
  EXPECT_EQ(cache.picture("f1", 700), nullptr);
}

TEST_F(ImageCacheFixture, AFailedDecodeIsNotRepeatedUntilTheFileIsDropped) {
  decode_fails = true;
  EXPECT_TRUE(cache.request("f1", "/gone.png", 700, events, submit));
  EXPECT_EQ(deliver(), 1); // one repaint, which shows the thumbnail
  EXPECT_FALSE(cache.pending());
  EXPECT_TRUE(cache.failed("f1"));
  for (int paint = 0; paint < 5; ++paint) {
    EXPECT_FALSE(cache.request("f1", "/gone.png", 700, events, submit));
    EXPECT_FALSE(cache.request("f1", "/gone.png", 1500, events, submit));
  }
  EXPECT_EQ(decodes, 1);
  // Another file still decodes; dropping the failed one lets it be asked again.
  decode_fails = false;
  EXPECT_TRUE(cache.request("f2", "/b.png", 700, events, submit));
  deliver();
  cache.drop("f1");
  EXPECT_TRUE(cache.request("f1", "/back.png", 700, events, submit));
  deliver();
  EXPECT_NE(cache.picture("f1", 700), nullptr);
}

TEST_F(ImageCacheFixture, ANoticeForARemovedFileOnlyFreesItsBitmap) {
  cache.request("f1", "/a.png", 700, events, submit);
  deliver(false);
  EXPECT_EQ(cache.picture("f1", 700), nullptr);
  EXPECT_FALSE(cache.pending());
  EXPECT_FALSE(cache.failed("f1"));
}

// A request nobody waits for any more (another took its place, its file was dropped, or the
// cache was cleared) is skipped before it decodes anything, and says nothing.
TEST_F(ImageCacheFixture, ARequestNobodyWaitsForIsNeverDecoded) {
  EXPECT_TRUE(cache.request("f1", "/a.png", 700, events, submit));
  EXPECT_TRUE(cache.request("f2", "/b.png", 700, events, submit));
  EXPECT_TRUE(cache.request("f2", "/b.png", 1500, events, submit)); // a larger step
  cache.drop("f2");
  EXPECT_TRUE(cache.request("f3", "/c.png", 700, events, submit));
  cache.clear();
  EXPECT_EQ(tasks.size(), 4U);
  EXPECT_EQ(deliver(), 0);
  EXPECT_EQ(decodes, 0);

  // A picture that came while a request for the same one waited serves it.
  EXPECT_TRUE(cache.request("f4", "/d.png", 700, events, submit));
  cache.drop("f4");
  EXPECT_TRUE(cache.request("f4", "/d.png", 700, events, submit));
  auto first = std::move(tasks.front());
  tasks.erase(tasks.begin());
  cache.drop("f4"); // as a thumbnail's arrival does
  EXPECT_TRUE(cache.request("f4", "/d.png", 700, events, submit));
  first(); // began before the drop: it still answers
  EXPECT_EQ(deliver(), 1);
  EXPECT_EQ(decodes, 1);
  EXPECT_NE(cache.picture("f4", 700), nullptr);
}

TEST_F(ImageCacheFixture, ARefusedSubmissionForgetsThePendingRequest) {
  const SubmitTask refuse = [](std::function<void()>) { return false; };
  EXPECT_FALSE(cache.request("f1", "/a.png", 700, events, refuse));
  EXPECT_FALSE(cache.pending());
  EXPECT_TRUE(cache.request("f1", "/a.png", 700, events, submit));
}

Thumbnail drawn() {
  Thumbnail thumb;
  thumb.ok = true;
  return thumb;
}

Thumbnail failed(bool cut_short, const std::string &why) {
  Thumbnail thumb;
  thumb.cut_short = cut_short;
  thumb.error = why;
  return thumb;
}

PreviewDecode preview_of(std::string path, std::function<Thumbnail()> decode,
                         std::function<void(Thumbnail)> deliver, bool takes_turns = false) {
  PreviewDecode preview;
  preview.path = std::move(path);
  preview.decode = std::move(decode);
  preview.deliver = std::move(deliver);
  preview.takes_turns = takes_turns;
  return preview;
}

// Only a PDF page whose preview may need much memory, or whose size is not known, takes turns.
TEST(PdfPreviewLane, OnlyLargePagesTakeTurns) {
  struct Case {
    const char *path;
    float width_in, height_in, dpi;
    bool takes_turns;
  };
  for (const Case &c : {
           Case{"/jobs/a.pdf", 10.0F, 10.0F, 300.0F, false},
           Case{"/jobs/a.PDF", 22.0F, 48.0F, 300.0F, false}, // 95 M pixels
           Case{"/jobs/a.pdf", 22.0F, 60.0F, 300.0F, true},  // 119 M pixels
           Case{"/jobs/a.pdf", 22.0F, 60.0F, 150.0F, false},
           Case{"/jobs/a.pdf", 0.0F, 0.0F, 300.0F, true}, // not known yet
           Case{"/jobs/a.pdf", 1e30F, 1.0F, 300.0F, true},
           Case{"/jobs/a.png", 22.0F, 60.0F, 300.0F, false},
       }) {
    EXPECT_EQ(pdf_preview_takes_turns(c.path, c.width_in, c.height_in, c.dpi), c.takes_turns)
        << c.path << " " << c.width_in << " x " << c.height_in << " at " << c.dpi;
  }
}

// A PDF preview cut short by a passing cause is drawn once more, behind the previews waiting where
// it ran (in the lane, or on the pool); a second cut, or a refusal for the page's own reason, ends
// it without a picture. Each says why in one log line. Other files never go through the lane.
TEST(PdfPreviewLane, ACutShortPreviewIsTriedOnceMoreBehindTheOthers) {
  struct File {
    std::string path;
    bool takes_turns;
    std::vector<Thumbnail> answers; // one per try
    std::vector<std::string> lines;
  };
  const std::vector<File> files = {
      {"/jobs/busy.pdf",
       true,
       {failed(true, "took longer than 300 s"), drawn()},
       {"Preview of '/jobs/busy.pdf' was cut short (took longer than 300 s); it is drawn once "
        "more behind the previews waiting"}},
      {"/jobs/plain.pdf", true, {drawn()}, {}},
      {"/jobs/killed.pdf",
       true,
       {failed(true, "killed"), failed(true, "killed again")},
       {"Preview of '/jobs/killed.pdf' was cut short (killed); it is drawn once more behind the "
        "previews waiting",
        "No preview of '/jobs/killed.pdf': killed again"}},
      {"/jobs/greedy.pdf",
       true,
       {failed(false, "needed more than 3 GiB")},
       {"No preview of '/jobs/greedy.pdf': needed more than 3 GiB"}},
      {"/jobs/gone.png", false, {failed(false, "no file")}, {}},
      {"/jobs/small.pdf",
       false,
       {failed(true, "killed"), drawn()},
       {"Preview of '/jobs/small.pdf' was cut short (killed); it is drawn once more behind the "
        "previews waiting"}},
  };
  test::LogCapture log;
  SerialLane lane;
  std::vector<std::function<void()>> pool;
  const SubmitTask submit = [&pool](std::function<void()> task) {
    pool.push_back(std::move(task));
    return true;
  };
  std::vector<std::string> decoded;
  std::vector<std::pair<std::string, bool>> delivered;
  for (const File &file : files) {
    ASSERT_TRUE(submit_preview_decode(
        &lane, submit,
        preview_of(
            file.path,
            [&decoded, &file] {
              const auto tries = std::count(decoded.begin(), decoded.end(), file.path);
              decoded.push_back(file.path);
              return file.answers.at(static_cast<std::size_t>(tries));
            },
            [&delivered, &file](Thumbnail thumb) { delivered.emplace_back(file.path, thumb.ok); },
            file.takes_turns)));
  }
  // The first large page, the PNG and the small page reach the pool at once; the other large
  // pages wait in the lane.
  EXPECT_EQ(pool.size(), 3U);
  while (!pool.empty()) {
    const auto task = std::move(pool.front());
    pool.erase(pool.begin());
    task();
  }
  EXPECT_EQ(decoded,
            (std::vector<std::string>{"/jobs/busy.pdf", "/jobs/gone.png", "/jobs/small.pdf",
                                      "/jobs/plain.pdf", "/jobs/small.pdf", "/jobs/killed.pdf",
                                      "/jobs/greedy.pdf", "/jobs/busy.pdf", "/jobs/killed.pdf"}));
  EXPECT_EQ(delivered, (std::vector<std::pair<std::string, bool>>{{"/jobs/gone.png", false},
                                                                  {"/jobs/plain.pdf", true},
                                                                  {"/jobs/small.pdf", true},
                                                                  {"/jobs/greedy.pdf", false},
                                                                  {"/jobs/busy.pdf", true},
                                                                  {"/jobs/killed.pdf", false}}));
  EXPECT_EQ(lane.pending(), 0U);
  for (const File &file : files) {
    std::vector<std::string> lines;
    for (const std::string &message : log.messages()) {
      if (message.find("'" + file.path + "'") != std::string::npos) {
        lines.push_back(message);
      }
    }
    EXPECT_EQ(lines, file.lines) << file.path;
  }
}

// The operator's preview goes ahead of the large pages waiting in the lane, and a preview nobody
// waits for any more is dropped before it opens anything, in the lane or on the pool.
TEST(PdfPreviewLane, TheOperatorsPreviewGoesFirstAndOneNobodyWaitsForIsDropped) {
  SerialLane lane;
  std::vector<std::function<void()>> pool;
  const SubmitTask submit = [&pool](std::function<void()> task) {
    pool.push_back(std::move(task));
    return true;
  };
  std::vector<std::string> decoded;
  std::vector<std::string> delivered;
  std::map<std::string, PreviewTicket> tickets;
  const auto add = [&](const std::string &path, bool takes_turns, bool ahead = false) {
    PreviewDecode preview = preview_of(
        path,
        [&decoded, path] {
          decoded.push_back(path);
          return drawn();
        },
        [&delivered, path](Thumbnail) { delivered.push_back(path); }, takes_turns);
    preview.ahead = ahead;
    preview.ticket = tickets[path] = new_preview_ticket();
    ASSERT_TRUE(submit_preview_decode(&lane, submit, std::move(preview)));
  };
  add("/jobs/sheet1.pdf", true);
  add("/jobs/sheet2.pdf", true);
  add("/jobs/sheet3.pdf", true);
  add("/jobs/small1.pdf", false);
  add("/jobs/small2.pdf", false);
  add("/jobs/clicked.pdf", true, true);
  drop_preview(tickets["/jobs/sheet3.pdf"]);
  drop_preview(tickets["/jobs/small2.pdf"]);
  while (!pool.empty()) {
    const auto task = std::move(pool.front());
    pool.erase(pool.begin());
    task();
  }
  const std::vector<std::string> drawn_ones = {"/jobs/sheet1.pdf", "/jobs/small1.pdf",
                                               "/jobs/clicked.pdf", "/jobs/sheet2.pdf"};
  EXPECT_EQ(decoded, drawn_ones);
  EXPECT_EQ(delivered, drawn_ones);
  EXPECT_EQ(lane.pending(), 0U);
}

// Large pages render one at a time on a pool of any size, and keep no pool thread waiting for its
// turn; every other preview (a slow small page among them) renders beside them and beside each
// other, waiting behind none.
TEST(PdfPreviewLane, APreviewWaitsBehindNoUnrelatedOne) {
  ThreadPool pool(3);
  const SubmitTask submit = [&pool](std::function<void()> task) {
    pool.submit(std::move(task));
    return true;
  };
  SerialLane lane;
  std::atomic<int> large_rendering{0};
  std::atomic<int> most{0};
  std::atomic<int> quick{0};
  std::atomic<int> delivered{0};
  std::atomic<bool> release{false};
  const auto large = [&] {
    most = std::max(most.load(), ++large_rendering);
    test::wait_for([&] { return release.load(); });
    --large_rendering;
    return drawn();
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(submit_preview_decode(&lane, submit,
                                      preview_of(
                                          "/jobs/sheet" + std::to_string(i) + ".pdf", large,
                                          [&](Thumbnail) { ++delivered; }, true)));
  }
  ASSERT_TRUE(submit_preview_decode(&lane, submit,
                                    preview_of(
                                        "/jobs/slow.pdf",
                                        [&] {
                                          test::wait_for([&] { return release.load(); });
                                          return drawn();
                                        },
                                        [&](Thumbnail) { ++delivered; })));
  for (const char *path : {"/jobs/a.pdf", "/jobs/b.pdf", "/jobs/c.png", "/jobs/d.pdf"}) {
    ASSERT_TRUE(submit_preview_decode(&lane, submit,
                                      preview_of(
                                          path, [] { return drawn(); },
                                          [&](Thumbnail) {
                                            ++delivered;
                                            ++quick;
                                          })));
  }
  // All quick ones while a large page and the slow small one still render.
  EXPECT_TRUE(test::wait_for([&] { return quick == 4; }));
  EXPECT_EQ(delivered, 4);
  release = true;
  EXPECT_TRUE(test::wait_for([&] { return delivered == 8; }));
  EXPECT_EQ(most, 1);
  pool.shutdown(false);
}

// A PDF preview nobody waits for any more has its worker ended rather than drawn to its end, when
// its file leaves the list or when its pool stops, with a ticket of its own or none. It then
// delivers nothing, says nothing and is not tried again, though its render came back cut short.
TEST(PdfPreviewLane, APreviewNobodyWaitsForEndsItsWorker) {
  test::TempFolder folder;
  const std::string started = folder.file("started");
  // A worker that begins its page, then works on without end.
  const std::string program =
      folder.write_file("worker", "#!/bin/sh\necho > '" + started + "'\nexec cat <&3 >/dev/null\n");
  ASSERT_EQ(platform::set_file_mode(program, 0755), 0);
  enum class Gone { File, Pool };
  const struct {
    const char *name;
    Gone gone;
    bool ticket;
  } cases[] = {
      {"its file leaves the list", Gone::File, true},
      {"its pool stops", Gone::Pool, true},
      {"its pool stops, with no ticket", Gone::Pool, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(started);
    test::LogCapture log;
    ThreadPool pool(2);
    const SubmitTask submit = [&pool](std::function<void()> task) {
      pool.submit(std::move(task));
      return true;
    };
    SerialLane lane;
    std::atomic<int> decoded{0};
    std::atomic<int> delivered{0};
    std::atomic<platform::PdfWorkerEnd> end{platform::PdfWorkerEnd::Answered};
    PreviewDecode preview = preview_of(
        "/jobs/sheet.pdf",
        [&] {
          ++decoded;
          // Its own bound is past any wait of the test: a render drawn to it fails the test.
          platform::PdfWorker worker(program, platform::PdfWorkerRenderer::System, true, "%PDF-1.4",
                                     0, {0, 2 * test::kFailAfter});
          platform::PdfWorkerPage page;
          end = worker.page(page);
          return failed(true, "cut short");
        },
        [&](Thumbnail) { ++delivered; }, true);
    const PreviewTicket ticket = c.ticket ? new_preview_ticket() : nullptr;
    preview.ticket = ticket;
    ASSERT_TRUE(submit_preview_decode(&lane, submit, std::move(preview)));
    ASSERT_TRUE(test::wait_for([&] { return std::filesystem::exists(started); }));
    if (c.gone == Gone::File) {
      drop_preview(ticket);
      EXPECT_TRUE(test::wait_for([&] { return lane.pending() == 0; }));
    }
    pool.shutdown(false);
    EXPECT_EQ(end.load(), platform::PdfWorkerEnd::Cancelled);
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
  }
}

} // namespace
} // namespace pelmo
