#include "hotfolder/served_folder.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/source_identity.h"
#include "hotfolder/scan_rig.h"
#include "platform/host_name.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Which entries of journals and records stand for a source of the served folder. Nothing but the
// served folder itself is ever asked about: the folders entries name may be shares that never
// answer. An identity kept on another machine tells nothing here, and a folder made where a
// deleted one was is another folder, though it has its inode.
TEST(ServedFolder, AnEntryIsASourceHereOnlyWhenItWasWrittenForThisFolder) {
  enum class Folder { none, here, here_before_birth_times, made_again, copy, other_machine };
  struct Case {
    const char *name;
    std::string path; // "~" stands for the served folder's text
    Folder folder;    // the identity the entry carries
    bool same_signature;
    bool unreadable; // the file's signature could not be read, and the entry has none
    bool held;
  };
  const Case cases[] = {
      {"named by the folder's text", "~/y.png", Folder::none, true, false, true},
      {"by a share, carrying the folder's identity", "/share/gone/y.png", Folder::here, true, false,
       true},
      {"by the folder's text, carrying another identity", "~/y.png", Folder::copy, true, false,
       true},
      {"by a share, carrying the folder's identity without its birth time", "/share/gone/y.png",
       Folder::here_before_birth_times, true, false, true},
      {"by another name, in a deleted folder that had this one's inode", "/gone/day1/y.png",
       Folder::made_again, true, false, false},
      {"in a copy of the folder", "/elsewhere/copy/y.png", Folder::copy, true, false, false},
      {"by a share, of an older build", "/share/gone/y.png", Folder::none, true, false, true},
      {"by a share, on another machine", "/share/gone/y.png", Folder::other_machine, true, false,
       true},
      {"on another machine, another file", "/share/gone/y.png", Folder::other_machine, false, false,
       false},
      {"of an older build, another file", "/share/gone/y.png", Folder::none, false, false, false},
      {"below the folder", "~/sub/y.png", Folder::none, true, false, false},
      {"without a signature, of a file whose signature was not read", "/share/gone/y.png",
       Folder::none, true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    const std::string folder = dir.file("watch");
    std::filesystem::create_directories(folder);
    const std::string file = dir.write_file("watch/y.png", "kept");
    test::set_mtime(file, 1'700'000'000);
    std::string signature;
    ASSERT_TRUE(probe_source_signature(file, signature));
    const std::optional<FolderIdentity> here = look_up_folder(folder);
    ASSERT_TRUE(here);
    if (c.folder == Folder::made_again && here->birth_unix_ns == 0) {
      continue; // the file system tells no folder's birth time
    }

    std::vector<std::string> asked;
    ServedFolder served(folder, [&](const std::string &of) {
      asked.push_back(of);
      return look_up_folder(of);
    });
    if (c.unreadable) {
      served.add_found("y.png", 4, 1'700'000'000, "");
    }
    const std::string text = hotfolder_sources_folder_text(folder);
    ProcessedSource entry{c.path.starts_with('~') ? text + c.path.substr(1) : c.path,
                          4,
                          1'700'000'000,
                          c.unreadable       ? std::string()
                          : c.same_signature ? signature
                                             : std::string("0123456789abcdef"),
                          {}};
    const auto kept = [&]() -> FolderIdentity {
      switch (c.folder) {
      case Folder::here:
      case Folder::other_machine:
        return *here;
      case Folder::here_before_birth_times:
        return {here->device, here->inode, 0};
      case Folder::made_again:
        return {here->device, here->inode, here->birth_unix_ns - 1'000'000};
      default:
        return {here->device, 1, here->birth_unix_ns};
      }
    };
    if (c.folder != Folder::none) {
      entry.folder = PrintedFolder{
          c.folder == Folder::other_machine ? "elsewhere" : platform::host_name(), kept()};
    }

    EXPECT_EQ(served.holds(entry), c.held);
    EXPECT_EQ(served.holds_now(entry), c.held);
    const std::optional<ProcessedSource> recorded = served.recorded_here(entry);
    ASSERT_EQ(recorded.has_value(), c.held);
    if (c.held) {
      EXPECT_EQ(recorded->source_path_norm,
                c.path.starts_with('~') ? entry.source_path_norm : text + "/y.png");
      EXPECT_EQ(served.key(entry), served.key(*recorded));
    }
    for (const std::string &of : asked) {
      EXPECT_EQ(of, text);
    }
  }
}

} // namespace
} // namespace pelmo
