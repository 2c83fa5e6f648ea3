#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "updater/staged_apply.h"
#include "updater_rig.h"

namespace fs = std::filesystem;

namespace pelmo {
namespace {

using test::FaultyFileOps;
using test::snapshot_tree;
using test::UpdaterRig;

TEST(PayloadAllowlist, NamesFoldersAndCase) {
  const std::pair<const char *, bool> cases[] = {
      {"pelmo_rip_gui", true},
      {"PELMO_RIP", true},
      {"pelmo_nest_bench", true},
      {"libpdfium.so", true},
      {"release_notes.json", true},
      {"Lang/RU.JSON", true},
      {"bn_cache/MASK.BIN", true},
      {"pdfium_licenses/a/b/LICENSE", true},
      {"lang//en.json", true},
      {"", false},
      {"bn_cache/sub/x.bin", false},
      {"lang/en.txt", false},
      {"lang/", false},
      {"notes.txt", false},
      {"plugins/a.so", false},
      {"/pelmo_rip", false},
      {"C:/x/pelmo_rip", false},
      {"lang/../pelmo_rip", false},
      {"pdfium_licenses/tool.exe", false},
      {"pdfium_licenses/hook.so", false},
      {"pelmo_rip.exe", false},
  };
  for (const auto &[path, allowed] : cases) {
    EXPECT_EQ(is_allowed_payload_path(path), allowed) << path;
  }
  EXPECT_TRUE(needs_lock_probe("/i/pelmo_rip_gui"));
  EXPECT_TRUE(needs_lock_probe("/i/libpdfium.so"));
  EXPECT_FALSE(needs_lock_probe("/i/lang/en.json"));
}

class StagedApply : public ::testing::Test {
protected:
  // A staged release beside the installation, in the layout of the installation.
  std::string stage(const test::PackageFiles &files) {
    for (const auto &[name, data] : files) {
      rig_.write_file("work/stage/" + name, data);
    }
    return rig_.file("work/stage");
  }
  bool apply(const std::string &root, std::string *error = nullptr) {
    return apply_staged_update(root, rig_.install(), 0, nullptr, error, rig_.config());
  }

  UpdaterRig rig_;
};

TEST_F(StagedApply, InstallsStagedFilesWithModesAndRemovesTheBackup) {
  const auto before = snapshot_tree(rig_.install());
  const std::string root =
      stage({{"pelmo_rip_gui", "gui v2"}, {"pelmo_rip", "cli v2"}, {"lang/ru.json", "{}"}});
  std::string error;
  ASSERT_TRUE(apply(root, &error)) << error;
  auto after = snapshot_tree(rig_.install());
  EXPECT_EQ(after["pelmo_rip_gui"], (test::TreeFile{"gui v2", 0755}));
  EXPECT_EQ(after["pelmo_rip"], (test::TreeFile{"cli v2", 0755}));
  EXPECT_EQ(after["lang/ru.json"], (test::TreeFile{"{}", 0644}));
  EXPECT_EQ(after["lang/en.json"], before.at("lang/en.json"));
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_FALSE(fs::exists(rig_.file("work/rollback_backup")));
}

TEST_F(StagedApply, RefusedFileChangesNothing) {
  const auto before = snapshot_tree(rig_.install());
  const std::string root = stage({{"pelmo_rip_gui", "v2"}, {"plugins/evil.so", "x"}});
  std::string error;
  EXPECT_FALSE(apply(root, &error));
  EXPECT_EQ(error, "Staged update contains an unexpected file outside the updater payload "
                   "allowlist: 'plugins/evil.so'.");
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
}

TEST_F(StagedApply, FailedReplaceRollsBackToByteIdenticalInstallation) {
  const auto before = snapshot_tree(rig_.install());
  const std::string root = stage({{"lang/en.json", "new en"},
                                  {"lang/fr.json", "new fr"},
                                  {"pelmo_rip", "new cli"},
                                  {"pelmo_rip_gui", "new gui"},
                                  {"release_notes.json", "new notes"}});
  FaultyFileOps ops;
  int renames = 0;
  ops.fault = [&](const std::string &op, const std::string &, const std::string &target) {
    // The fourth replacement fails for good; earlier ones and the restores go through.
    if (op == "rename" && target.find("pelmo_update_tmp") == std::string::npos &&
        target.rfind(rig_.install(), 0) == 0 && ++renames == 4) {
      return EIO;
    }
    return 0;
  };
  rig_.config().file_ops = &ops;
  std::string error;
  EXPECT_FALSE(apply(root, &error));
  EXPECT_NE(error.find("apply update copy failed: "), std::string::npos) << error;
  EXPECT_NE(error.find("code=5"), std::string::npos) << error;
  EXPECT_EQ(error.find("Rollback incomplete"), std::string::npos) << error;
  EXPECT_EQ(snapshot_tree(rig_.install()), before) << "new files deleted, old files restored";
}

TEST_F(StagedApply, FailedStatusQueryFailsTheStepAndKeepsTheOriginal) {
  const auto before = snapshot_tree(rig_.install());
  const std::string root = stage({{"lang/de.json", "new de"}, {"pelmo_rip", "new cli"}});
  FaultyFileOps ops;
  ops.fault = [&](const std::string &op, const std::string &path, const std::string &) {
    return op == "query" && path == rig_.install_file("pelmo_rip") ? EIO : 0;
  };
  rig_.config().file_ops = &ops;
  std::string error;
  EXPECT_FALSE(apply(root, &error));
  EXPECT_NE(error.find("Cannot query update target: '" + rig_.install_file("pelmo_rip")),
            std::string::npos)
      << error;
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
}

TEST_F(StagedApply, FailedRestoreIsNamedWithTheBackupInErrorAndTrace) {
  const auto before = snapshot_tree(rig_.install());
  const std::string root = stage(
      {{"lang/en.json", "new en"}, {"pelmo_rip", "new cli"}, {"release_notes.json", "new notes"}});
  FaultyFileOps ops;
  std::vector<std::string> replaced;
  ops.fault = [&](const std::string &op, const std::string &, const std::string &target) {
    if (op != "rename" || target.find("pelmo_update_tmp") != std::string::npos) {
      return 0;
    }
    const bool seen = std::find(replaced.begin(), replaced.end(), target) != replaced.end();
    if (!seen && replaced.size() == 2) {
      return EIO; // the third replacement fails
    }
    if (seen && target == replaced.front()) {
      return EBUSY; // and every attempt to restore the first one
    }
    if (!seen) {
      replaced.push_back(target);
    }
    return 0;
  };
  rig_.config().file_ops = &ops;
  std::string error;
  EXPECT_FALSE(apply(root, &error));
  ASSERT_EQ(replaced.size(), 2u);
  const std::string stuck = fs::relative(replaced.front(), rig_.install()).string();
  const std::string backup = fs::weakly_canonical(rig_.file("work/rollback_backup")).string();
  EXPECT_NE(error.find("Rollback incomplete: not restored '" + replaced.front() +
                       "'; backup kept in '" + backup + "'."),
            std::string::npos)
      << error;
  EXPECT_EQ(test::read_whole_file(backup + "/" + stuck), before.at(stuck).content);
  auto after = snapshot_tree(rig_.install());
  after.erase(stuck);
  auto expected = before;
  expected.erase(stuck);
  EXPECT_EQ(after, expected) << "every other target was restored";
  EXPECT_NE(rig_.trace_text().find("\"apply_rollback_incomplete\""), std::string::npos);
}

TEST_F(StagedApply, RetriesAShortLockAndGivesUpOnALongOne) {
  const std::string root = stage({{"release_notes.json", "new notes"}});
  FaultyFileOps ops;
  int busy = 3;
  ops.fault = [&](const std::string &op, const std::string &, const std::string &target) {
    return op == "rename" && target == rig_.install_file("release_notes.json") && busy-- > 0 ? EBUSY
                                                                                             : 0;
  };
  rig_.config().file_ops = &ops;
  std::string error;
  ASSERT_TRUE(apply(root, &error)) << error;
  EXPECT_EQ(test::read_whole_file(rig_.install_file("release_notes.json")), "new notes");

  busy = 100;
  rig_.write_file("work/stage/release_notes.json", "newer");
  EXPECT_FALSE(apply(root, &error));
  EXPECT_NE(error.find("reason=lock"), std::string::npos) << error;
  EXPECT_NE(error.find("attempts=8"), std::string::npos) << error;
  EXPECT_EQ(test::read_whole_file(rig_.install_file("release_notes.json")), "new notes");
  for (const auto &entry : fs::directory_iterator(rig_.install())) {
    EXPECT_EQ(entry.path().filename().string().find("pelmo_update_tmp"), std::string::npos)
        << "temporary files are removed";
  }
}

TEST_F(StagedApply, TakenTemporaryNamesAreSkipped) {
  const std::string target = rig_.install_file("release_notes.json");
  FaultyFileOps ops;
  int taken = 0;
  ops.fault = [&](const std::string &op, const std::string &path, const std::string &) {
    // The first five candidate names are taken by leftovers of an earlier run.
    return op == "query" && path.find("pelmo_update_tmp") != std::string::npos && taken++ < 5
               ? EEXIST
               : 0;
  };
  rig_.config().file_ops = &ops;
  const std::string source = rig_.write_file("src.json", "fresh");
  std::string error;
  ASSERT_TRUE(replace_file_atomically(source, target, "ctx", &error, 0644, rig_.config())) << error;
  EXPECT_EQ(test::read_whole_file(target), "fresh");
}

TEST_F(StagedApply, RunningUpdatersOwnFileIsPassedOver) {
  rig_.write_file("install/pelmo_updater", "running updater");
  rig_.config().own_executable = rig_.install_file("pelmo_updater");
  const std::string root = stage({{"pelmo_updater", "new updater"}, {"pelmo_rip", "new cli"}});
  std::string error;
  ASSERT_TRUE(apply(root, &error)) << error;
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_updater")), "running updater");
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_rip")), "new cli");
}

} // namespace
} // namespace pelmo
