#include "hotfolder/hotfolder_folder_records.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/durable_file.h"
#include "hotfolder/hotfolder_folder_claim.h"
#include "hotfolder/hotfolder_job_records.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

constexpr unsigned kOtherUser = 65534;

unsigned mode_of(const std::string &path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777U) : 0U;
}

// Sets the seams of the folder writes for its lifetime.
class ShareSeams {
public:
  explicit ShareSeams(HotFolderShareWriteSeams seams) {
    set_hotfolder_share_write_seams(std::move(seams));
  }
  ~ShareSeams() { set_hotfolder_share_write_seams({}); }
  ShareSeams(const ShareSeams &) = delete;
  ShareSeams &operator=(const ShareSeams &) = delete;
};

class NarrowUmask {
public:
  NarrowUmask() : old_(::umask(077)) {}
  ~NarrowUmask() { ::umask(old_); }
  NarrowUmask(const NarrowUmask &) = delete;
  NarrowUmask &operator=(const NarrowUmask &) = delete;

private:
  mode_t old_;
};

// A writer record's text as a program writes it.
std::string writer_record_text(const std::string &settings_folder, const std::string &source) {
  nlohmann::json printed = nlohmann::json::array();
  printed.push_back({{"source_path_norm", source},
                     {"size_bytes", 1},
                     {"last_write_unix_seconds", 1},
                     {"content_signature", ""}});
  return nlohmann::json{{"program", "pelmo_rip_gui"},
                        {"process_id", 0},
                        {"settings_folder", settings_folder},
                        {"claimed_unix_ns", 1},
                        {"printed", printed}}
      .dump();
}

// Every write into the watched folder gives the mode on the open temporary, before the rename:
// a name swapped for a link to another file of the writer's user right after the rename, or a
// second name of such a file put in the place of the lock file, never has that file's mode
// changed. A copy of a job record is removed only while it is this user's.
TEST(HotFolderFolderRecords, NothingIsChangedThroughANameAnotherUserCouldHavePutThere) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  NarrowUmask umask;
  test::TempFolder dir;
  const std::string folder = dir.file("watch");
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  const std::string victim = dir.write_file("secret", "private");
  std::filesystem::permissions(victim, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
  const std::string record_path =
      hotfolder_writer_record_path(folder, platform::current_user_id(), "/settings/one");
  std::vector<unsigned> temporary_modes;
  // Right after each rename into the folder, another user puts a link to the victim there.
  ShareSeams seams({[&](AtomicWriteStep step, const std::string &path) {
                      if (step == AtomicWriteStep::Write) { // `path` is the temporary
                        temporary_modes.push_back(mode_of(path));
                      }
                      if (step == AtomicWriteStep::SyncFolder) {
                        std::filesystem::remove(path);
                        std::filesystem::create_symlink(victim, path);
                      }
                      return 0;
                    },
                    {}});
  HotFolderWriterRecord record;
  record.path = record_path;
  std::string error;
  EXPECT_TRUE(save_hotfolder_writer_record(record, error)) << error;
  EXPECT_TRUE(save_hotfolder_holder_record(folder, HotFolderHolder{"p", 1, "/s"}, error)) << error;
  std::filesystem::create_directories(dir.file("settings"));
  HotFolderJobRecord job;
  job.path = new_hotfolder_job_record_path(dir.file("settings"));
  job.watched_folder = folder;
  EXPECT_TRUE(save_hotfolder_job_record(job, &error)) << error;
  EXPECT_EQ(mode_of(victim), 0600U);
  ASSERT_FALSE(temporary_modes.empty());
  for (const unsigned mode : temporary_modes) {
    EXPECT_EQ(mode, 0644U) << "the temporary is readable by all before it is in place";
  }

  // The lock file made a second name of the victim.
  const std::string lock_path = folder + "/" + kHotFolderLockName;
  ASSERT_EQ(::link(victim.c_str(), lock_path.c_str()), 0);
  platform::ExclusiveFileLock lock;
  int lock_error = 0;
  lock.take(lock_path, lock_error, platform::ExclusiveFileLock::Sharing::all_users);
  EXPECT_EQ(mode_of(victim), 0600U);

  // A job copy's name taken by another user's file.
  set_hotfolder_share_write_seams({});
  HotFolderJobRecord mine;
  mine.path = new_hotfolder_job_record_path(dir.file("settings"));
  mine.watched_folder = folder;
  ASSERT_TRUE(save_hotfolder_job_record(mine, &error)) << error;
  const std::string copy = hotfolder_job_share_path(folder, mine.path);
  std::filesystem::remove(copy);
  dir.write_file("watch/" + std::filesystem::path(copy).filename().string(), "theirs");
  ASSERT_EQ(::chown(copy.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_TRUE(remove_hotfolder_job_record(mine));
  EXPECT_TRUE(std::filesystem::exists(copy));
}

// In a folder without the sticky bit a record is believed when its owner is the user its name
// gives, nobody else may write it and it has no second name; whatever else is refused, saying
// why. Where the file system keeps no modes or owners only this user's records are believed.
TEST(HotFolderFolderRecords, ARecordIsBelievedByItsOwnerModeAndLinksWhateverTheFolder) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  struct Case {
    const char *name;
    unsigned folder_mode;
    unsigned record_mode;
    unsigned owner;
    bool second_name;
    bool unprotected;
    const char *refused; // empty: believed
  };
  const unsigned me = platform::current_user_id();
  const Case cases[] = {
      {"0777 without sticky bit", 0777, 0644, kOtherUser, false, false, ""},
      {"group-shared 2775", 02775, 0644, kOtherUser, false, false, ""},
      {"sticky 1777", 01777, 0644, kOtherUser, false, false, ""},
      {"writable by the group", 0777, 0664, kOtherUser, false, false, "other than its owner"},
      {"owned by a third user", 0777, 0644, kOtherUser - 1, false, false, "not to user 65534"},
      {"a second name", 0777, 0644, kOtherUser, true, false, "another name besides"},
      {"another user's on FAT", 0777, 0777, kOtherUser, false, true, "keeps no owners or modes"},
      {"this user's on FAT", 0777, 0777, me, false, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    const std::string folder = dir.file("watch");
    std::filesystem::create_directories(folder);
    const unsigned named = c.owner == me ? me : kOtherUser;
    const std::string path = hotfolder_writer_record_path(folder, named, "/settings/theirs");
    dir.write_file("watch/" + std::filesystem::path(path).filename().string(),
                   writer_record_text("/settings/theirs", folder + "/a.png"));
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.record_mode), 0);
    if (c.second_name) {
      ASSERT_EQ(::link(path.c_str(), dir.file("elsewhere").c_str()), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    HotFolderRecordReading reading;
    reading.unprotected = c.unprotected;
    const HotFolderFolderRecords records = read_hotfolder_folder_records(folder, nullptr, reading);
    if (std::string(c.refused).empty()) {
      ASSERT_EQ(records.writers.size(), 1U);
      EXPECT_EQ(records.writers[0].printed.size(), 1U);
      EXPECT_TRUE(records.refused.empty());
    } else {
      EXPECT_TRUE(records.writers.empty());
      ASSERT_EQ(records.refused.size(), 1U);
      EXPECT_NE(records.refused[0].find(c.refused), std::string::npos) << records.refused[0];
    }
  }
}

// A file system without modes (FAT): the mode change of the temporary fails, the record is
// written all the same and the writer learns the folder cannot protect it. Any other failure
// of the mode change fails the write.
TEST(HotFolderFolderRecords, AFileSystemWithoutModesTakesRecordsAndSaysSo) {
  for (const int refusal : {ENOTSUP, EPERM, ENOSYS, EIO}) {
    SCOPED_TRACE(refusal);
    test::TempFolder dir;
    ShareSeams seams({{}, [refusal](int, unsigned) { return refusal; }});
    HotFolderWriterRecord record;
    record.path = hotfolder_writer_record_path(dir.path().string(), 1, "/s");
    std::string error;
    bool unprotected = false;
    const bool written = save_hotfolder_writer_record(record, error, &unprotected);
    EXPECT_EQ(written, refusal != EIO) << error;
    EXPECT_EQ(unprotected, refusal != EIO);
    EXPECT_EQ(std::filesystem::exists(record.path), refusal != EIO);
  }
}

// A record larger than the bound is not read, and is named; the writer does not write one.
TEST(HotFolderFolderRecords, ARecordBeyondTheBoundIsNamedAndNeitherReadNorWritten) {
  test::TempFolder dir;
  const std::string folder = dir.path().string();
  HotFolderWriterRecord record;
  record.path = hotfolder_writer_record_path(folder, platform::current_user_id(), "/s");
  for (int i = 0; i < 100; ++i) {
    record.printed.push_back({folder + "/source" + std::to_string(i) + ".png", 1, 1, "", {}});
  }
  std::string error;
  ASSERT_TRUE(save_hotfolder_writer_record(record, error)) << error;
  const std::uint64_t size = std::filesystem::file_size(record.path);
  HotFolderRecordReading reading;
  reading.writer_max_bytes = size - 1;
  HotFolderFolderRecords records = read_hotfolder_folder_records(folder, nullptr, reading);
  EXPECT_TRUE(records.writers.empty());
  EXPECT_EQ(records.too_large, std::vector<std::string>{record.path});
  EXPECT_TRUE(records.unreadable.empty());
  reading.writer_max_bytes = size;
  records = read_hotfolder_folder_records(folder, nullptr, reading);
  ASSERT_EQ(records.writers.size(), 1U);
  EXPECT_EQ(records.writers[0].printed.size(), 100U);

  record.printed.push_back({folder + "/one_more.png", 1, 1, "", {}});
  EXPECT_FALSE(save_hotfolder_writer_record(record, error, nullptr, size));
  EXPECT_NE(error.find("more than the " + std::to_string(size)), std::string::npos) << error;
  EXPECT_EQ(std::filesystem::file_size(record.path), size);
}

// A program waiting for the folder reads who each record names, and parses a record again only
// once its size, time or file changed.
TEST(HotFolderFolderRecords, WhoServesIsParsedAgainOnlyWhenARecordChanged) {
  test::TempFolder dir;
  const std::string folder = dir.path().string();
  const std::string path = hotfolder_writer_record_path(folder, platform::current_user_id(), "/s");
  const auto write = [&](const std::string &program) {
    HotFolderWriterRecord record;
    record.path = path;
    record.program = program;
    record.process_id = 42;
    for (int i = 0; i < 1000; ++i) {
      record.printed.push_back({folder + "/source" + std::to_string(i) + ".png", 1, 1, "", {}});
    }
    std::string error;
    ASSERT_TRUE(save_hotfolder_writer_record(record, error)) << error;
  };
  const auto program_named = [&] {
    const std::vector<HotFolderWriterRecord> heads = read_hotfolder_writer_heads(folder);
    EXPECT_EQ(heads.size(), 1U);
    return heads.empty() ? std::string()
                         : heads[0].program + "/" + std::to_string(heads[0].process_id) + "/" +
                               std::to_string(heads[0].printed.size());
  };
  write("first_one");
  EXPECT_EQ(program_named(), "first_one/42/0");
  // The same size, time and file with other text: the parse of before stands.
  const auto written = std::filesystem::last_write_time(path);
  std::string text = test::read_whole_file(path);
  text.replace(text.find("first_one"), 9, "other_one");
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  std::filesystem::last_write_time(path, written);
  EXPECT_EQ(program_named(), "first_one/42/0");
  write("second");
  EXPECT_EQ(program_named(), "second/42/0");
}

// A record is read as its writer wrote it; a field of another type is left alone, a source
// without a path is passed over, and a text that is no record of a program is named so.
TEST(HotFolderFolderRecords, ARecordIsReadAsWrittenAndOddFieldsAreLeftAlone) {
  struct Case {
    const char *name;
    const char *text;
    const char *unreadable; // empty: read, as `expected`
    const char *expected; // program/process/claimed/host/settings: source size time signature; ...
  };
  const Case cases[] = {
      {"as written",
       R"({"program":"p","process_id":7,"claimed_unix_ns":-5,"host":"h","settings_folder":"/s",)"
       R"("printed":[{"source_path_norm":"/w/a.png","size_bytes":3,"last_write_unix_seconds":4,)"
       R"("content_signature":"x","folder_host":"h","folder_device":5,"folder_inode":9},)"
       R"({"source_path_norm":"/w/b.png","folder_host":"h","folder_inode":9}]})",
       "", "p/7/-5/h//s: /w/a.png 3 4 x h:5:9:0; /w/b.png 0 0 ; "},
      {"other types left alone",
       R"({"program":1,"process_id":-7,"claimed_unix_ns":2.5,"host":{"a":"b"},"settings_folder":[],)"
       R"("printed":[{"source_path_norm":"/w/a.png","size_bytes":-3,"last_write_unix_seconds":"4",)"
       R"("content_signature":{"deep":[{"source_path_norm":"/w/no.png"}]},)"
       R"("folder_host":"h","folder_device":"5","folder_inode":-9},7,)"
       R"({"size_bytes":1},[{"source_path_norm":"/w/no.png"}],["/w/no.png",{}]]})",
       "", "/0/0//: /w/a.png 0 0 ; "},
      {"the folder kept once for its sources",
       R"({"folder_host":"h","folder_device":5,"folder_inode":9,"folder_birth_unix_ns":8,)"
       R"("printed":[{"source_path_norm":"/w/a.png"},)"
       R"({"source_path_norm":"/w/b.png","folder_host":"g","folder_device":1,"folder_inode":2}]})",
       "", "/0/0//: /w/a.png 0 0  h:5:9:8; /w/b.png 0 0  g:1:2:0; "},
      {"the last list counts",
       R"({"printed":[{"source_path_norm":"/w/old.png"}],"printed":[{"source_path_norm":"/w/new.png"}]})",
       "", "/0/0//: /w/new.png 0 0 ; "},
      {"no list", R"({"program":"p"})", "no record of a program", ""},
      {"a list replaced by a value", R"({"printed":[],"printed":{}})", "no record of a program",
       ""},
      {"not an object", R"([{"printed":[]}])", "no record of a program", ""},
      {"no JSON", R"({"printed":[)", "parse error", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    const std::string folder = dir.path().string();
    const std::string path =
        hotfolder_writer_record_path(folder, platform::current_user_id(), "/s");
    dir.write_file(std::filesystem::path(path).filename().string(), c.text);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const HotFolderFolderRecords records = read_hotfolder_folder_records(folder);
    if (std::string(c.unreadable).empty()) {
      ASSERT_EQ(records.writers.size(), 1U) << testing::PrintToString(records.unreadable);
      const HotFolderWriterRecord &r = records.writers[0];
      std::string got = r.program + "/" + std::to_string(r.process_id) + "/" +
                        std::to_string(r.claimed_unix_ns) + "/" + r.host + "/" + r.settings_folder +
                        ": ";
      for (const ProcessedSource &e : r.printed) {
        got += e.source_path_norm + " " + std::to_string(e.size_bytes) + " " +
               std::to_string(e.last_write_unix_seconds) + " " + e.content_signature;
        if (e.folder) {
          got += " " + e.folder->host + ":" + std::to_string(e.folder->identity.device) + ":" +
                 std::to_string(e.folder->identity.inode) + ":" +
                 std::to_string(e.folder->identity.birth_unix_ns);
        }
        got += "; ";
      }
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_TRUE(records.writers.empty());
      ASSERT_EQ(records.unreadable.size(), 1U);
      EXPECT_NE(records.unreadable[0].find(c.unreadable), std::string::npos)
          << records.unreadable[0];
    }
  }
}

// A record keeps the folder it lies in once, not with each of its sources, and its sources are
// read back with it.
TEST(HotFolderFolderRecords, ARecordKeepsItsFolderOnceForAllItsSources) {
  test::TempFolder dir;
  const std::string folder = dir.path().string();
  HotFolderWriterRecord record;
  record.path = hotfolder_writer_record_path(folder, platform::current_user_id(), "/s");
  record.folder = PrintedFolder{"h", {5, 9, 1'700'000'000'123'456'789}};
  record.printed = {{folder + "/a.png", 1, 2, "sig", record.folder},
                    {folder + "/b.png", 3, 4, "sig", std::nullopt}};
  std::string error;
  ASSERT_TRUE(save_hotfolder_writer_record(record, error)) << error;
  const nlohmann::json doc = nlohmann::json::parse(test::read_whole_file(record.path));
  EXPECT_EQ(doc.at("folder_host"), "h");
  EXPECT_FALSE(doc.at("printed").at(0).contains("folder_host"));
  const HotFolderFolderRecords read = read_hotfolder_folder_records(folder);
  ASSERT_EQ(read.writers.size(), 1U);
  EXPECT_EQ(read.writers[0].folder, record.folder);
  ASSERT_EQ(read.writers[0].printed.size(), 2U);
  for (const ProcessedSource &entry : read.writers[0].printed) {
    EXPECT_EQ(entry.folder, record.folder) << entry.source_path_norm;
  }
}

} // namespace
} // namespace pelmo
