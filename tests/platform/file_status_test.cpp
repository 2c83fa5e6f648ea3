/*
 * Compares file_status with what stat or lstat report for the same path, across regular files,
 * folders, links that are followed or not, dangling and looping links, a file used as a parent,
 * and an overlong name. Each case first asserts the errno the system call really gives, so a
 * differing system stops the case before file_status is judged. file_status must then report that
 * same errno, set exists only on success, and match type, size, modification seconds, device,
 * inode and owner.
 */
#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

namespace fs = std::filesystem;

// The build runs this program once more under a filter that refuses statx with each errno a
// sandbox may give; there every answer must still be stat's, only without a birth time.
bool statx_refused_here() {
  struct statx st {};
  // The raw syscall is used so the check sees the refusal itself; any nonzero return counts as
  // refused, whatever errno it carries.
  return ::syscall(SYS_statx, AT_FDCWD, "/", 0, STATX_BASIC_STATS, &st) != 0;
}

TEST(FileStatus, TellsWhatStatTellsOfEveryKindOfPath) {
  test::TempFolder dir;
  dir.write_file("folder/file.png", "12345");
  fs::create_symlink(dir.file("folder/file.png"), dir.file("link"));
  fs::create_symlink(dir.file("gone"), dir.file("dangling"));
  // Two links that point at each other make a followed lookup fail with ELOOP.
  fs::create_symlink(dir.file("loop_b"), dir.file("loop_a"));
  fs::create_symlink(dir.file("loop_a"), dir.file("loop_b"));
  const struct {
    std::string path;
    bool follow;
    int error;
  } cases[] = {
      {dir.file("folder/file.png"), true, 0},
      {dir.file("folder"), true, 0},
      {dir.file("link"), true, 0},
      {dir.file("link"), false, 0},
      {dir.file("dangling"), false, 0},
      {dir.file("dangling"), true, ENOENT},
      {dir.file("missing"), true, ENOENT},
      {dir.file("folder/file.png/inside"), true, ENOTDIR},
      {dir.file("loop_a"), true, ELOOP},
      {dir.file(std::string(5000, 'n')), true, ENAMETOOLONG},
  };
  const bool refused = statx_refused_here();
  for (const auto &c : cases) {
    // The path is cut to 200 characters so the 5000-character name does not flood the trace.
    SCOPED_TRACE(c.path.substr(0, 200) + (c.follow ? " followed" : " not followed"));
    struct stat expected {};
    const int rc =
        c.follow ? ::stat(c.path.c_str(), &expected) : ::lstat(c.path.c_str(), &expected);
    ASSERT_EQ(rc == 0 ? 0 : errno, c.error);
    // Starting at -1 shows whether file_status writes the error at all, even in the cases that
    // succeed.
    int error = -1;
    const FileStatus status = file_status(c.path, c.follow, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(status.exists, c.error == 0);
    // After a failure only exists and the error are compared.
    if (c.error != 0) {
      continue;
    }
    EXPECT_EQ(status.is_regular, S_ISREG(expected.st_mode));
    EXPECT_EQ(status.is_directory, S_ISDIR(expected.st_mode));
    EXPECT_EQ(status.size, static_cast<std::uint64_t>(expected.st_size));
    EXPECT_EQ(status.last_write_unix_seconds, expected.st_mtim.tv_sec);
    EXPECT_EQ(status.device, expected.st_dev);
    EXPECT_EQ(status.inode, expected.st_ino);
    EXPECT_EQ(status.owner, expected.st_uid);
    if (refused) {
      EXPECT_EQ(status.birth_unix_ns, 0);
    }
  }
}

} // namespace
} // namespace pelmo::platform
