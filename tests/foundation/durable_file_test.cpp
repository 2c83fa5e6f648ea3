/*
 * Exercises the durable file layer. Reads are capped and report a missing file apart from other
 * errors. JSON loading is strict and limited in depth, and JSON saving sorts keys. Atomic
 * replacement writes a locked, uniquely named temp file, then syncs, closes and renames it, and
 * finally syncs the folder. Fault-injecting AtomicWriteOptions fail each step in turn to check the
 * error text, that the target keeps its old content and that no temp file is left. Temp names
 * carry the writer's process id; together with the temp file's lock and age, that id decides
 * whether remove_orphaned_temp_files may delete a leftover.
 */
#include "foundation/durable_file.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_descriptor_lock.h"
#include "platform/file_system.h"
#include "support/child_holder.h"
#include "support/temp_folder.h"

#include <sys/wait.h>
#include <unistd.h>

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Counts entries directly inside folder whose names contain ".tmp.", the marker of atomic-write
// temp files; unrelated names such as notes.tmp.txt match too.
std::size_t temp_files_in(const fs::path &folder) {
  std::size_t count = 0;
  for (const auto &entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// Each test writes into its own dir, so temp-file counts start at zero.
class DurableFileTest : public testing::Test {
protected:
  test::TempFolder dir;
};

TEST_F(DurableFileTest, ReadsUpToTheCapAndNamesSizeCapAndPathBeyondIt) {
  const std::string path = dir.write_file("data.bin", std::string(10, 'x'));
  std::string out;
  std::string error = "stale";
  bool not_found = true;
  // A cap equal to the file size is accepted, and a successful read resets error to empty and
  // not_found to false.
  EXPECT_TRUE(read_file_capped(path, 10, out, &error, &not_found));
  EXPECT_EQ(out, std::string(10, 'x'));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(not_found);

  // A cap of 0 reads the whole file, so 0 means no limit.
  EXPECT_TRUE(read_file_capped(path, 0, out, &error));
  EXPECT_EQ(out.size(), 10u);

  // A cap one byte under the size fails, clears out and names both sizes and the path; this is not
  // a not-found case.
  EXPECT_FALSE(read_file_capped(path, 9, out, &error, &not_found));
  EXPECT_EQ(error, "File exceeds size cap (10 bytes > 9): " + path);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(not_found);
}

TEST_F(DurableFileTest, MissingFileSetsOnlyTheNotFoundFlag) {
  // A missing file and a missing parent folder are both reported only through not_found: no error
  // text, and out is cleared.
  for (const std::string &path : {dir.file("absent.json"), dir.file("no/such/folder/x.json")}) {
    std::string out = "old";
    std::string error = "stale";
    bool not_found = false;
    EXPECT_FALSE(read_file_capped(path, 0, out, &error, &not_found));
    EXPECT_TRUE(not_found);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(DurableFileTest, ReadFailuresBecomeErrorTexts) {
  std::string out;
  std::string error;
  bool not_found = true;
  fs::create_directory(dir.path() / "folder");
  // A folder at the path fails when its size is queried, and it does not count as not found.
  EXPECT_FALSE(read_file_capped(dir.file("folder"), 0, out, &error, &not_found));
  EXPECT_EQ(error.rfind("Cannot determine file size: ", 0), 0u) << error;
  EXPECT_FALSE(not_found);

  EXPECT_FALSE(read_file_capped(dir.file("bad\xFF"), 0, out, &error, &not_found));
  EXPECT_FALSE(error.empty());
}

TEST_F(DurableFileTest, EmptyFileReadsButDoesNotParse) {
  const std::string path = dir.write_file("empty.json", "");
  std::string out = "old";
  // An empty file reads successfully even with a cap of 1.
  EXPECT_TRUE(read_file_capped(path, 1, out));
  EXPECT_TRUE(out.empty());

  nlohmann::json value = 5;
  std::string error;
  // Empty text is not valid JSON, and the earlier value 5 is not kept.
  EXPECT_FALSE(load_json_file(path, 0, value, &error));
  EXPECT_EQ(error, "Cannot parse JSON: " + path);
  EXPECT_FALSE(value.is_number());
}

TEST_F(DurableFileTest, LoadsStrictJsonOnly) {
  struct Case {
    const char *text;
    bool ok;
  };
  // A leading UTF-8 byte order mark is skipped; comments and a missing value are rejected.
  const Case cases[] = {
      {"{\"a\": [1, 2]}", true},
      {"\xEF\xBB\xBF{\"a\": 1}", true},
      {"{\"a\": 1 // note\n}", false},
      {"{\"a\": 1 /* note */}", false},
      {"{\"a\": }", false},
  };
  for (const Case &c : cases) {
    const std::string path = dir.write_file("case.json", c.text);
    nlohmann::json value;
    std::string error;
    EXPECT_EQ(load_json_file(path, 0, value, &error), c.ok) << c.text;
    // Error text is set exactly when loading fails.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
  nlohmann::json value;
  bool not_found = false;
  // error may be null while not_found is still reported.
  EXPECT_FALSE(load_json_file(dir.file("absent.json"), 0, value, nullptr, &not_found));
  EXPECT_TRUE(not_found);
}

TEST_F(DurableFileTest, SavesSortedIndentedUtf8WithoutFinalLineBreak) {
  const std::string path = dir.file("out/settings.json");
  nlohmann::json value;
  value["zeta"] = 1;
  value["alpha"] = "\xD0\x96";
  // 1.2f widens to double, so its exact binary value 1.2000000476837158 is written rather than
  // 1.2.
  value["gamma"] = 1.2f;
  std::string error = "stale";
  ASSERT_TRUE(save_json_file(path, value, 2, &error));
  EXPECT_EQ(error, "");
  // Keys are sorted and indented by 2, non-ASCII bytes are written unescaped, and nothing follows
  // the closing brace.
  EXPECT_EQ(test::read_whole_file(path),
            "{\n  \"alpha\": \"\xD0\x96\",\n  \"gamma\": 1.2000000476837158,\n  \"zeta\": 1\n}");

  nlohmann::json invalid;
  invalid["k"] = "bad\xFF";
  // A string that is not valid UTF-8 makes nlohmann's dump throw type_error, and save_json_file
  // lets it through.
  EXPECT_THROW(save_json_file(path, invalid, 2, &error), nlohmann::json::type_error);
}

TEST_F(DurableFileTest, AtomicWriteCreatesFoldersReplacesAndLeavesNoTempFile) {
  const std::string path = dir.file("a/b/c/target.bin");
  std::string error = "stale";
  // The missing parent folders a/b/c are created first.
  ASSERT_TRUE(write_file_atomic(path, "first", &error));
  EXPECT_EQ(error, "");
  // Content with an embedded NUL is written byte for byte; empty content leaves an empty file.
  ASSERT_TRUE(write_file_atomic(path, std::string("sec\0nd", 6), &error));
  EXPECT_EQ(test::read_whole_file(path), std::string("sec\0nd", 6));
  ASSERT_TRUE(write_file_atomic(path, "", &error));
  EXPECT_EQ(test::read_whole_file(path), "");
  EXPECT_EQ(temp_files_in(dir.path() / "a/b/c"), 0u);
}

TEST_F(DurableFileTest, AtomicWriteWithoutFolderPartUsesTheCurrentFolder) {
  // The working folder is restored before any assertion, so a failure cannot leave later tests in
  // dir.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const bool ok = write_file_atomic("plain.txt", "here");
  fs::current_path(previous);
  ASSERT_TRUE(ok);
  EXPECT_EQ(test::read_whole_file(dir.path() / "plain.txt"), "here");
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

TEST_F(DurableFileTest, ParentThatIsAFileFailsWithTheFolderError) {
  const std::string blocker = dir.write_file("blocker", "x");
  std::string error;
  // blocker is a regular file, so creating blocker/sub fails before any temp file exists.
  EXPECT_FALSE(write_file_atomic(blocker + "/sub/target.json", "{}", &error));
  EXPECT_EQ(error.rfind("Cannot create parent directory: ", 0), 0u) << error;
}

// The options hook receives the step and a path and returns an errno-style code, where 0 lets the
// step go ahead; each case fails exactly one step.
TEST_F(DurableFileTest, FailedStepsKeepTheTargetAndRemoveTheTempFile) {
  struct Case {
    AtomicWriteStep step;
    int fault;
    std::string expected_error;
  };
  const std::string eio = std::system_category().message(EIO);
  const Case cases[] = {
      {AtomicWriteStep::Write, EIO, "Cannot write temp file for atomic write: " + eio},
      {AtomicWriteStep::Write, kShortWrite, "Short write to temp file for atomic write."},
      {AtomicWriteStep::Sync, EIO, "Cannot commit temp file for atomic write: " + eio},
      {AtomicWriteStep::Close, EIO, "Cannot close temp file for atomic write: " + eio},
      {AtomicWriteStep::Rename, EIO, "Cannot atomically replace file: " + eio},
      {AtomicWriteStep::CreateTemp, EIO, "Cannot create unique temp file for atomic write: " + eio},
  };
  const std::string path = dir.write_file("target.json", "old");
  // The same target is reused, so after every failure the old content must remain and the temp
  // file must have been removed.
  for (const Case &c : cases) {
    const AtomicWriteOptions faulty{
        [&](AtomicWriteStep step, const std::string &) { return step == c.step ? c.fault : 0; }};
    std::string error;
    EXPECT_FALSE(write_file_atomic(path, "new", &error, faulty));
    EXPECT_EQ(error, c.expected_error);
    EXPECT_EQ(test::read_whole_file(path), "old");
    EXPECT_EQ(temp_files_in(dir.path()), 0u) << c.expected_error;
  }
  // Without the hook the same write succeeds, so the failures came from the injected faults only.
  EXPECT_TRUE(write_file_atomic(path, "new"));
  EXPECT_EQ(test::read_whole_file(path), "new");
}

// A rename answering EBUSY is attempted 32 times in all; then the last error is reported and the
// temp file is removed.
TEST_F(DurableFileTest, BusyTargetIsRetried32TimesThenReported) {
  const std::string path = dir.write_file("busy.json", "old");
  int attempts = 0;
  const AtomicWriteOptions busy{[&](AtomicWriteStep step, const std::string &) {
    if (step != AtomicWriteStep::Rename) {
      return 0;
    }
    ++attempts;
    return EBUSY;
  }};
  std::string error;
  EXPECT_FALSE(write_file_atomic(path, "new", &error, busy));
  EXPECT_EQ(attempts, 32);
  EXPECT_EQ(error, "Cannot atomically replace file: " + std::system_category().message(EBUSY));
  EXPECT_EQ(test::read_whole_file(path), "old");
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

TEST_F(DurableFileTest, BriefBusyTargetIsReplacedOnRetry) {
  const std::string path = dir.write_file("busy.json", "old");
  int attempts = 0;
  const AtomicWriteOptions busy{[&](AtomicWriteStep step, const std::string &) {
    // The first two renames report busy and the third succeeds, so attempts ends at 3.
    return step == AtomicWriteStep::Rename && ++attempts < 3 ? EBUSY : 0;
  }};
  EXPECT_TRUE(write_file_atomic(path, "new", nullptr, busy));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(test::read_whole_file(path), "new");
}

TEST_F(DurableFileTest, DirectoryStandingAtTheTargetFailsWithoutRetry) {
  // The inner entry makes the directory non-empty, so renaming a file onto it cannot succeed.
  fs::create_directories(dir.path() / "target.json" / "inner");
  std::string error;
  EXPECT_FALSE(write_file_atomic(dir.file("target.json"), "x", &error));
  // That failure is reported at once with the rename message, not through the busy retries.
  EXPECT_EQ(error.rfind("Cannot atomically replace file: ", 0), 0u) << error;
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

// The hook sees each candidate temp path; EEXIST on the first sends the writer to the next
// numbered name.
TEST_F(DurableFileTest, TakenTempNamesMoveOnToTheNextAttempt) {
  std::vector<std::string> tried;
  const AtomicWriteOptions first_taken{[&](AtomicWriteStep step, const std::string &path) {
    if (step != AtomicWriteStep::CreateTemp) {
      return 0;
    }
    tried.push_back(path);
    return tried.size() == 1 ? EEXIST : 0;
  }};
  EXPECT_TRUE(write_file_atomic(dir.file("t.json"), "v", nullptr, first_taken));
  ASSERT_EQ(tried.size(), 2u);
  // Candidates are the target name plus ".tmp.", then a token, then the attempt number and ".lk".
  EXPECT_TRUE(tried[0].ends_with(".0.lk")) << tried[0];
  EXPECT_TRUE(tried[1].ends_with(".1.lk")) << tried[1];
  EXPECT_EQ(tried[0].rfind(dir.file("t.json.tmp."), 0), 0u) << tried[0];

  int attempts = 0;
  // With every name taken, the writer gives up after 128 candidates, and the file written by the
  // first write keeps "v".
  const AtomicWriteOptions all_taken{[&](AtomicWriteStep step, const std::string &) {
    return step == AtomicWriteStep::CreateTemp ? (++attempts, EEXIST) : 0;
  }};
  std::string error;
  EXPECT_FALSE(write_file_atomic(dir.file("t.json"), "w", &error, all_taken));
  EXPECT_EQ(attempts, 128);
  EXPECT_EQ(error, "Cannot create unique temp file for atomic write: " +
                       std::system_category().message(EEXIST));
  EXPECT_EQ(test::read_whole_file(dir.file("t.json")), "v");
}

// A token is digits and exactly three dots, and 1000 tokens made in a row are all distinct.
TEST(DurableFileToken, TokensAreUniqueAndWellFormed) {
  std::set<std::string> tokens;
  for (int i = 0; i < 1000; ++i) {
    tokens.insert(make_temp_token());
  }
  EXPECT_EQ(tokens.size(), 1000u);
  const std::string token = make_temp_token();
  int dots = 0;
  for (char c : token) {
    dots += c == '.';
    EXPECT_TRUE(c == '.' || (c >= '0' && c <= '9')) << token;
  }
  EXPECT_EQ(dots, 3);
}

TEST(DurableFileToken, ConsecutiveTokensDifferInTheirSequence) {
  const std::string a = make_temp_token();
  const std::string b = make_temp_token();
  // The part after the last dot is a sequence number that rises by one per token.
  const auto last = [](const std::string &t) { return std::stoull(t.substr(t.rfind('.') + 1)); };
  EXPECT_EQ(last(b), last(a) + 1);
}

TEST(DurableFileToken, TheWriterOfATemporaryFileIsReadFromItsName) {
  // A fresh token begins with this process's id, so a name built from it maps back to this
  // process.
  const std::string own = "settings.json.tmp." + make_temp_token() + ".0";
  EXPECT_EQ(atomic_temp_writer_pid(own), platform::current_process_id());
  // atomic_temp_writer_pid reads the number after the last ".tmp." only when it is followed by
  // exactly four dot-separated groups and an attempt number, optionally ending in ".lk". Fewer or
  // more groups, a non-numeric or empty id, or an empty base name give nullopt.
  const struct {
    const char *name;
    std::optional<unsigned long long> pid;
  } cases[] = {
      {"a.json.tmp.4242.1.2.3.0.lk", 4242}, // this build's, locked while written
      {"a.json.tmp.4242.1.2.3.0", 4242},
      {"a.tmp.json.tmp.7.1.2.3.4", 7},
      {"a.json.tmp.4242.1.2.3.lk", std::nullopt},
      {"a.json.tmp.4242.1.2.3", std::nullopt},
      {"a.json.tmp.4242.1.2.3.0.9", std::nullopt},
      {"a.json.tmp.x.1.2.3.0", std::nullopt},
      {"a.json.tmp..1.2.3.0", std::nullopt},
      {".tmp.1.1.2.3.0", std::nullopt},
      {"a.json", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(atomic_temp_writer_pid(c.name), c.pid) << c.name;
  }
}

// A settings save killed between its temporary file and the move left the file for good.
TEST_F(DurableFileTest, TemporaryFilesOfKilledWritersAreRemovedAndLiveOnesKept) {
  fs::create_directories(dir.path() / "hotfolder");
  // The pipe lets the parent wait until the child has created both temp files, so the kill cannot
  // come first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves one locked temp file at the top level and one in hotfolder, then waits to
    // be killed.
    UniqueTempFile a = create_unique_temp_file(dir.file("settings.json"));
    UniqueTempFile b = create_unique_temp_file(dir.file("hotfolder/state.json"));
    const char done = a.handle.valid() && b.handle.valid() ? 1 : 0;
    static_cast<void>(::write(ready[1], &done, 1));
    ::pause();
    ::_exit(0);
  }
  char done = 0;
  ASSERT_EQ(::read(ready[0], &done, 1), 1);
  ASSERT_EQ(done, 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // This process's own temp file and an unrelated ".tmp." name join the killed child's file,
  // giving three matches at the top level.
  UniqueTempFile live = create_unique_temp_file(dir.file("settings.json"));
  ASSERT_TRUE(live.handle.valid());
  dir.write_file("notes.tmp.txt", "not ours");
  EXPECT_EQ(temp_files_in(dir.path()), 3u);

  // Without a depth only the top folder is swept: the killed child's file goes, while the live one
  // and the stranger stay.
  EXPECT_TRUE(remove_orphaned_temp_files(dir.path().string(), atomic_temp_writer_pid).size() == 1);
  EXPECT_EQ(temp_files_in(dir.path() / "hotfolder"), 1u); // one level down only when asked
  // Depth 1 also visits hotfolder and removes the child's second file.
  const auto removed = remove_orphaned_temp_files(dir.path().string(), atomic_temp_writer_pid, 1);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(fs::path(removed[0]).parent_path(), dir.path() / "hotfolder");
  EXPECT_EQ(temp_files_in(dir.path()), 2u); // the live writer's and the stranger
  EXPECT_TRUE(fs::exists(live.path));
}

// Whether another opening of `path` could take its lock now.
platform::LockAttempt lock_probe(const std::string &path) {
  // Opens a fresh descriptor on path and tries its lock; if the open itself fails, the result is
  // failed.
  int error = 0;
  const platform::FileHandle file = platform::open_file_for_lock(path, error);
  return file.valid() ? platform::try_lock_open_file(file.get(), error)
                      : platform::LockAttempt::failed;
}

TEST_F(DurableFileTest, AWriterHoldsItsTemporarysLockUntilTheFileIsInPlace) {
  const std::string target = dir.file("settings.json");
  UniqueTempFile temp = create_unique_temp_file(target);
  ASSERT_TRUE(temp.handle.valid());
  // A new temp file ends with the locked mark and names this process as its writer.
  EXPECT_TRUE(temp.path.ends_with(kLockedTempMark)) << temp.path;
  EXPECT_EQ(atomic_temp_writer_pid(fs::path(temp.path).filename().string()),
            platform::current_process_id());
  // Even this same process sees the lock as held_elsewhere through a second opening, so the lock
  // belongs to the open file, not to the process.
  EXPECT_EQ(lock_probe(temp.path), platform::LockAttempt::held_elsewhere);
  ASSERT_TRUE(write_and_commit_temp_file(temp, "{}")); // closes the writing descriptor
  // The lock outlives the writing descriptor because temp.lock still holds it.
  EXPECT_EQ(lock_probe(temp.path), platform::LockAttempt::held_elsewhere);
  ASSERT_TRUE(replace_file_with_retry(target, temp.path));
  // After the rename the target is the locked file, so releasing temp.lock frees it for the probe.
  temp.lock.release();
  EXPECT_EQ(lock_probe(target), platform::LockAttempt::taken);

  ASSERT_TRUE(write_file_atomic(target, "{\"a\": 1}"));
  EXPECT_EQ(lock_probe(target), platform::LockAttempt::taken); // nothing stays locked
}

// A writer in another PID namespace (a container) or on another computer writing to the same
// network folder names a process id that means nothing here: only its lock tells.
TEST_F(DurableFileTest, SweepsATemporaryOnlyWhenItsWritersLockIsFree) {
  // ended_process_id returns the id of a process that has ended, so names built with it look like
  // dead writers here.
  const pid_t ended = test::ended_process_id();
  ASSERT_GE(ended, 0);
  const std::string gone = std::to_string(ended);
  const std::string alive = std::to_string(::getppid()); // a live process other than this one
  const std::string own = std::to_string(platform::current_process_id());
  struct Case {
    const char *what;
    std::string name;
    bool held;  // a live process holds its lock
    bool quiet; // not written for hours
    bool removed;
  };
  // A name with the lock mark is removed when its lock is free and it is not this process's,
  // whatever its id or age. An unmarked name also needs to be quiet for hours and to have an id
  // that is not a live process here.
  const std::vector<Case> cases = {
      {"held, its id no process here", "a.json.tmp." + gone + ".1.2.3.0.lk", true, false, false},
      {"killed, its id another's here", "b.json.tmp." + alive + ".1.2.3.0.lk", false, false, true},
      {"killed", "c.json.tmp." + gone + ".1.2.3.0.lk", false, false, true},
      {"killed long ago", "d.json.tmp." + gone + ".1.2.3.0.lk", false, true, true},
      {"this process's", "e.json.tmp." + own + ".1.2.3.0.lk", false, false, false},
      // Older builds never locked: a free lock proves nothing.
      {"older, written just now", "f.json.tmp." + gone + ".1.2.3.0", false, false, false},
      {"older, quiet for hours", "g.json.tmp." + gone + ".1.2.3.0", false, true, true},
      {"older, quiet but held", "h.json.tmp." + gone + ".1.2.3.0", true, true, false},
      {"older, its id alive here", "i.json.tmp." + alive + ".1.2.3.0", false, true, false},
  };
  std::vector<std::string> held;
  for (const Case &c : cases) {
    const std::string path = dir.write_file(c.name, "half a file");
    if (c.quiet) {
      // Backdating the file by three hours makes it count as quiet.
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(3));
    }
    if (c.held) {
      held.push_back(path);
    }
  }
  std::vector<platform::FileHandle> locks; // the child's
  // A child process takes the locks for the held cases, so they are held by another live process
  // and not by this one.
  test::ChildHolder holder([&] {
    for (const std::string &path : held) {
      int error = 0;
      locks.push_back(platform::open_file_for_lock(path, error));
      if (platform::try_lock_open_file(locks.back().get(), error) != platform::LockAttempt::taken) {
        return false;
      }
    }
    return true;
  });
  ASSERT_TRUE(holder.took());

  const std::vector<std::string> removed =
      remove_orphaned_temp_files(dir.path().string(), atomic_temp_writer_pid);
  for (const Case &c : cases) {
    const std::string path = dir.file(c.name);
    EXPECT_EQ(fs::exists(path), !c.removed) << c.what;
    // Each removed file is listed exactly once, and kept files are not listed.
    EXPECT_EQ(std::count(removed.begin(), removed.end(), path), c.removed ? 1 : 0) << c.what;
  }
  holder.kill(); // the writers end: their locks go with them
  // With the child gone, cases 0 and 7 have free locks; both have ended ids and case 7 is quiet,
  // so the sweep now removes them.
  remove_orphaned_temp_files(dir.path().string(), atomic_temp_writer_pid);
  EXPECT_FALSE(fs::exists(dir.file(cases[0].name)));
  EXPECT_FALSE(fs::exists(dir.file(cases[7].name)));
}

// A sweep may open a temporary between its creation and its writer's lock: whatever it then
// does, the writer ends up holding a file that stands at the name it returns.
TEST_F(DurableFileTest, AWriterNeverKeepsATemporaryASweepTookBeforeItsLock) {
  const pid_t ended = test::ended_process_id();
  ASSERT_GE(ended, 0);
  std::atomic<bool> stop{false};
  // The sweep runs in a loop while the main thread creates temp files named after the ended
  // process, to hit the window before each lock is taken.
  std::thread sweep([&] {
    while (!stop) {
      remove_orphaned_temp_files(dir.path().string(), atomic_temp_writer_pid);
    }
  });
  int lost = 0;
  for (int i = 0; i < 3000; ++i) {
    // Named as a writer in another PID namespace names it: a process id gone here.
    UniqueTempFile temp = create_temp_file_from([&](int attempt) {
      return dir.file("s.json.tmp." + std::to_string(ended) + "." + std::to_string(i) + ".0.0." +
                      std::to_string(attempt) + ".lk");
    });
    ASSERT_TRUE(temp.handle.valid());
    // If a sweep removed or replaced the name before the lock was taken, the held descriptor no
    // longer matches the file at temp.path.
    lost += platform::path_names_open_file(temp.path, temp.handle.get()) ? 0 : 1;
    // The test removes each temp file itself, so the sweep always has only fresh files to race
    // with.
    fs::remove(temp.path);
  }
  stop = true;
  sweep.join();
  EXPECT_EQ(lost, 0);
}

TEST_F(DurableFileTest, RefusesDocumentsNestedTooDeep) {
  const auto nested = [](std::size_t depth) {
    // Builds depth opening brackets followed by depth closing ones.
    return std::string(depth, '[') + std::string(depth, ']');
  };
  struct Case {
    std::string what;
    std::string text;
    bool ok;
  };
  // 64 levels load; 65 and 150,000 fail with the same depth message. Brackets inside a string and
  // an escaped quote must not count toward the depth.
  const Case cases[] = {
      {"64 levels", nested(64), true},
      {"65 levels", nested(65), false},
      // Brackets inside strings are text, escaped quotes do not end the string.
      {"brackets in a string", "{\"a\": \"" + std::string(200, '[') + "\\\"[[\"}", true},
      {"150,000 levels", nested(150'000), false},
  };
  for (const Case &c : cases) {
    const std::string path = dir.write_file("deep.json", c.text);
    nlohmann::json value;
    std::string error;
    EXPECT_EQ(load_json_file(path, 0, value, &error), c.ok) << c.what;
    EXPECT_EQ(error,
              c.ok ? "" : "Cannot parse JSON: " + path + ": JSON is nested deeper than 64 levels")
        << c.what;
  }
}

TEST_F(DurableFileTest, JsonLongerThanItsReadersCapIsNotWritten) {
  const std::string path = dir.write_file("capped.json", "{}");
  std::string error;
  // The saved text would be 113 bytes: 2 for "{" and its newline, 2 of indent, 5 for the key,
  // colon and space, 102 for the quoted value, and 2 for the newline and "}". That is over the cap
  // of 64, so nothing is written.
  EXPECT_FALSE(save_json_file(path, nlohmann::json{{"a", std::string(100, 'x')}}, 2, &error, 64));
  EXPECT_EQ(error, "File would exceed size cap (113 bytes > 64 bytes).");
  EXPECT_EQ(test::read_whole_file(path), "{}");
  EXPECT_EQ(temp_files_in(dir.path()), 0U);
  // A small value fits under the same cap and is saved.
  EXPECT_TRUE(save_json_file(path, nlohmann::json{{"a", 1}}, 2, &error, 64));
}

TEST_F(DurableFileTest, FailedFolderSyncAfterTheMoveIsReported) {
  const std::string path = dir.write_file("state.json", "old");
  // The folder sync comes after the rename, so its failure is reported even though the new content
  // is already in place.
  const AtomicWriteOptions folder_fails{[](AtomicWriteStep step, const std::string &) {
    return step == AtomicWriteStep::SyncFolder ? EIO : 0;
  }};
  std::string error;
  EXPECT_FALSE(write_file_atomic(path, "new", &error, folder_fails));
  EXPECT_EQ(error,
            "Cannot sync folder after atomic replace: " + std::system_category().message(EIO));
  // The content is in place; only its durability is in doubt.
  EXPECT_EQ(test::read_whole_file(path), "new");
  EXPECT_EQ(temp_files_in(dir.path()), 0U);
}

} // namespace
} // namespace pelmo
