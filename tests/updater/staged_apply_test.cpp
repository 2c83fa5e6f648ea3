/*
 * Exercises the staged install of an update release: which payload paths are accepted, how
 * apply_staged_update copies a staged tree into the installation with a journal and a backup
 * folder, and how recover_interrupted_update at the next start finishes or undoes what a failed or
 * interrupted install left. Faults come either from a FaultyFileOps hook or a FileOps write fault
 * placed in the rig's config before apply runs, or from a forked child whose file operations kill
 * it at a chosen step. Each test judges the result by comparing snapshot_tree maps, which hold
 * content and permission bits together, against the tree taken before.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/process_files.h"
#include "support/log_capture.h"
#include "update/file_ops.h"
#include "update/update_journal.h"
#include "updater/staged_apply.h"
#include "updater_rig.h"

namespace fs = std::filesystem;

namespace pelmo {
namespace {

using test::FaultyFileOps;
using test::snapshot_tree;
using test::UpdaterRig;

// Top-level program, library and notes names pass, as do files under lang, bn_cache and
// pdfium_licenses, and case is ignored, so Lang/RU.JSON passes. The cases also mark the limits:
// bn_cache takes no subfolder while pdfium_licenses nests freely, lang wants a .json name, and a
// doubled slash is tolerated. Empty, absolute, drive-letter and .. paths fail, and so do .exe and
// .so names under pdfium_licenses.
TEST(PayloadAllowlist, NamesFoldersAndCase) {
  const std::pair<const char *, bool> cases[] = {
      {"pelmo_rip_gui", true},
      {"PELMO_RIP", true},
      {"pelmo_nest_bench", true},
      {"pelmo_pdf_worker", true},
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
  // Streaming the path names the failing case in the test output.
  for (const auto &[path, allowed] : cases) {
    EXPECT_EQ(is_allowed_payload_path(path), allowed) << path;
  }
  // Only the programs and the shared library are probed for locks; a language file is not.
  EXPECT_TRUE(needs_lock_probe("/i/pelmo_rip_gui"));
  EXPECT_TRUE(needs_lock_probe("/i/libpdfium.so"));
  EXPECT_TRUE(needs_lock_probe("/i/pelmo_pdf_worker"));
  EXPECT_FALSE(needs_lock_probe("/i/lang/en.json"));
}

// Every test starts from the rig's fake installation: two programs at 0755, lang/en.json and
// release_notes.json. Fault hooks go into rig_.config().file_ops, which apply passes on, so a hook
// must be set before apply is called.
class StagedApply : public ::testing::Test {
protected:
  // A staged release beside the installation, in the layout of the installation.
  std::string stage(const test::PackageFiles &files) {
    // Names keep their folders, so lang/ru.json lands at work/stage/lang/ru.json.
    for (const auto &[name, data] : files) {
      rig_.write_file("work/stage/" + name, data);
    }
    return rig_.file("work/stage");
  }
  // Runs the install against the rig's installation with the rig's config. The error is optional,
  // for tests that only check the result.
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
  // lang/en.json is not staged, so it must keep both its old bytes and its old mode.
  EXPECT_EQ(after["lang/en.json"], before.at("lang/en.json"));
  // The installation held four files. pelmo_rip_gui and pelmo_rip replace existing files and only
  // lang/ru.json is new, so exactly one extra file proves that the journal, the backup copies and
  // every temporary are gone.
  EXPECT_EQ(after.size(), before.size() + 1) << "no journal, backup or temporary is left";
  EXPECT_FALSE(fs::exists(update_backup_folder(rig_.install())));
}

// The journal's closing was unchecked: a backup that stayed after an install said nothing.
TEST_F(StagedApply, ABackupThatStaysAfterTheInstallIsNamedAndTheNextStartRemovesIt) {
  // Only the final removal of the backup folder fails. The install itself must still succeed and
  // report the leftover in the trace instead of failing.
  const std::string backup = update_backup_folder(rig_.install());
  test::FaultyFileOps ops;
  ops.fault = [&](const std::string &op, const std::string &path, const std::string &) {
    return op == "remove_tree" && path == backup ? EBUSY : 0;
  };
  rig_.config().file_ops = &ops;
  std::string error;
  ASSERT_TRUE(apply(stage({{"pelmo_rip", "cli v2"}}), &error)) << error;
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_rip")), "cli v2");
  EXPECT_TRUE(fs::exists(backup));
  const std::string trace = rig_.trace_text();
  EXPECT_NE(trace.find("\"what\":\"update journal\""), std::string::npos) << trace;
  EXPECT_NE(trace.find("Cannot remove update backup folder: '" + backup), std::string::npos)
      << trace;

  // Recovery runs here with default file operations, not the faulty ones in the config, so the
  // removal goes through. With no journal left, the outcome is nothing even though it cleaned up.
  EXPECT_EQ(recover_interrupted_update(rig_.install()).outcome, UpdateRecoveryOutcome::nothing);
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(StagedApply, RefusedFileChangesNothing) {
  const auto before = snapshot_tree(rig_.install());
  const std::string root = stage({{"pelmo_rip_gui", "v2"}, {"plugins/evil.so", "x"}});
  std::string error;
  // The allowlist check refuses the whole release before any file is touched, even though
  // pelmo_rip_gui on its own is allowed.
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
  // The counter skips renames onto temporaries, onto the journal path and outside the
  // installation, so it counts only moves of finished files into place. Renames after the fourth
  // are the restores, and they pass because the counter has gone past 4.
  ops.fault = [&](const std::string &op, const std::string &, const std::string &target) {
    // The fourth replacement fails for good; earlier ones and the restores go through.
    if (op == "rename" && target.find("pelmo_update_tmp") == std::string::npos &&
        target != update_journal_path(rig_.install()) && target.rfind(rig_.install(), 0) == 0 &&
        ++renames == 4) {
      return EIO;
    }
    return 0;
  };
  rig_.config().file_ops = &ops;
  std::string error;
  EXPECT_FALSE(apply(root, &error));
  // The injected EIO appears as code=5, and there is no "Rollback incomplete" notice because every
  // restore succeeded.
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
    // On a fault, FaultyFileOps reports the kind as missing. This checks that the apply treats the
    // error as a failure and not as an absent file to create.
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

TEST_F(StagedApply, FailedRestoreIsNamedAndTheNextStartFinishesTheRollback) {
  const auto before = snapshot_tree(rig_.install());
  const std::string root = stage(
      {{"lang/en.json", "new en"}, {"pelmo_rip", "new cli"}, {"release_notes.json", "new notes"}});
  FaultyFileOps ops;
  std::vector<std::string> replaced;
  // replaced records each distinct installation target the first time a rename onto it succeeds. A
  // later rename onto a known target is a restore.
  ops.fault = [&](const std::string &op, const std::string &, const std::string &target) {
    if (op != "rename" || target.find("pelmo_update_tmp") != std::string::npos ||
        target == update_journal_path(rig_.install())) {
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
  // Two files went in before the failure, so two need restoring: the second comes back, the first
  // stays stuck.
  ASSERT_EQ(replaced.size(), 2u);
  // The stuck file's path inside the installation is also its path inside the backup folder, which
  // is how its original bytes are found there.
  const std::string stuck = fs::relative(replaced.front(), rig_.install()).string();
  const std::string backup = update_backup_folder(rig_.install());
  EXPECT_NE(error.find("Rollback incomplete: not restored '" + replaced.front() +
                       "'; backup kept in '" + backup + "'."),
            std::string::npos)
      << error;
  EXPECT_EQ(test::read_whole_file(backup + "/" + stuck), before.at(stuck).content);
  EXPECT_NE(rig_.trace_text().find("\"apply_rollback_incomplete\""), std::string::npos);
  EXPECT_TRUE(fs::exists(update_journal_path(rig_.install()))) << "kept for the next start";

  // The next start puts the last file back and removes journal and backups.
  ops.fault = nullptr;
  // Called without ops, recovery uses real file operations, and the journal left behind tells it
  // to put the first file back.
  const UpdateRecovery recovery = recover_interrupted_update(rig_.install());
  EXPECT_EQ(recovery.outcome, UpdateRecoveryOutcome::rolled_back) << recovery.message;
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(StagedApply, RetriesAShortLockAndGivesUpOnALongOne) {
  const std::string root = stage({{"release_notes.json", "new notes"}});
  FaultyFileOps ops;
  int busy = 3;
  ops.fault = [&](const std::string &op, const std::string &, const std::string &target) {
    // busy-- > 0 fails the first three renames onto release_notes.json with EBUSY and lets the
    // fourth through, so a short lock is outlasted.
    return op == "rename" && target == rig_.install_file("release_notes.json") && busy-- > 0 ? EBUSY
                                                                                             : 0;
  };
  rig_.config().file_ops = &ops;
  std::string error;
  ASSERT_TRUE(apply(root, &error)) << error;
  EXPECT_EQ(test::read_whole_file(rig_.install_file("release_notes.json")), "new notes");

  // With 100 busy renames, the apply gives up after 8 attempts, long before the count runs out,
  // and the file keeps the first update's bytes.
  busy = 100;
  // The same stage folder is reused; only the staged notes change.
  rig_.write_file("work/stage/release_notes.json", "newer");
  EXPECT_FALSE(apply(root, &error));
  EXPECT_NE(error.find("reason=lock"), std::string::npos) << error;
  EXPECT_NE(error.find("attempts=8"), std::string::npos) << error;
  EXPECT_EQ(test::read_whole_file(rig_.install_file("release_notes.json")), "new notes");
  // Only the top level is scanned, which is where release_notes.json and its temporaries live.
  for (const auto &entry : fs::directory_iterator(rig_.install())) {
    EXPECT_EQ(entry.path().filename().string().find("pelmo_update_tmp"), std::string::npos)
        << "temporary files are removed";
  }
}

TEST_F(StagedApply, TakenTemporaryNamesAreSkipped) {
  const std::string target = rig_.install_file("release_notes.json");
  FaultyFileOps ops;
  int taken = 0;
  // Query is the probe for a free name: an EEXIST answer marks a candidate temporary name as
  // taken, so the sixth candidate is the first free one.
  ops.fault = [&](const std::string &op, const std::string &path, const std::string &) {
    // The first five candidate names are taken by leftovers of an earlier run.
    return op == "query" && path.find("pelmo_update_tmp") != std::string::npos && taken++ < 5
               ? EEXIST
               : 0;
  };
  rig_.config().file_ops = &ops;
  const std::string source = rig_.write_file("src.json", "fresh");
  std::string error;
  // Calls the replace step directly, with mode 0644 and a context string, outside any staged
  // apply.
  ASSERT_TRUE(replace_file_atomically(source, target, "ctx", &error, 0644, rig_.config())) << error;
  EXPECT_EQ(test::read_whole_file(target), "fresh");
}

TEST_F(StagedApply, RunningUpdatersOwnFileIsPassedOver) {
  rig_.write_file("install/pelmo_updater", "running updater");
  // own_executable names the installed updater. The rig's default points outside the installation,
  // so no installed file is normally passed over.
  rig_.config().own_executable = rig_.install_file("pelmo_updater");
  const std::string root = stage({{"pelmo_updater", "new updater"}, {"pelmo_rip", "new cli"}});
  std::string error;
  ASSERT_TRUE(apply(root, &error)) << error;
  // The staged updater is skipped without failing the apply, while the other files still go in.
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_updater")), "running updater");
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_rip")), "new cli");
}

TEST_F(StagedApply, FullDiskIsReportedAsNoSpaceLeftAndRolledBack) {
  const auto before = snapshot_tree(rig_.install());
  const std::string root = stage({{"pelmo_rip", "new cli"},
                                  {"pelmo_rip_gui", "new gui"},
                                  {"release_notes.json", "new notes"}});
  // A plain FileOps with only its write_fault hook set; no FaultyFileOps hook is involved.
  FileOps ops;
  int copies = 0;
  // Three backups, then the copy of the second new file finds the disk full.
  ops.write_fault = [&](std::uint64_t offset) { return offset == 0 && ++copies == 5 ? ENOSPC : 0; };
  rig_.config().file_ops = &ops;
  std::string error;
  EXPECT_FALSE(apply(root, &error));
  EXPECT_NE(error.find("apply update copy failed: "), std::string::npos) << error;
  // Both the errno number and its message text appear, so the cause can be read in words.
  EXPECT_NE(error.find("code=28, message='No space left on device'"), std::string::npos) << error;
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
}

// Ends the process at one step of the install, as a kill or a power loss would: before the
// `step`-th change of a file or folder, or just after the last one.
class KillingFileOps : public FileOps {
public:
  explicit KillingFileOps(int step) : step_(step) {}
  int copy(const std::string &source, const std::string &target, bool overwrite,
           unsigned mode) override {
    // Counting happens before the real call, so the step-th operation never takes place and the
    // kill leaves the state from just before it.
    tick();
    return FileOps::copy(source, target, overwrite, mode);
  }
  int rename(const std::string &source, const std::string &target) override {
    tick();
    return FileOps::rename(source, target);
  }
  int remove(const std::string &path) override {
    tick();
    return FileOps::remove(path);
  }
  int write_new(const std::string &path, std::string_view content) override {
    tick();
    return FileOps::write_new(path, content);
  }
  int sync_folder(const std::string &path) override {
    tick();
    return FileOps::sync_folder(path);
  }

private:
  // Only the five overridden calls count as steps; query and remove_tree pass through uncounted.
  // SIGKILL cannot be caught, so nothing in the child runs after it.
  void tick() {
    if (++count_ == step_) {
      ::kill(::getpid(), SIGKILL);
    }
  }
  // Counted from 1: step 1 kills before the first counted call.
  int step_;
  int count_ = 0;
};

// Resets the installation to a snapshot between runs, since each killed child leaves it part-way
// changed. Removing the root first also drops journals, backups and temporaries. Permissions are
// set after writing, so each file ends with exactly its snapshot mode.
void restore_tree(const std::string &root, const std::map<std::string, test::TreeFile> &tree) {
  fs::remove_all(root);
  for (const auto &[name, file] : tree) {
    const fs::path path = fs::path(root) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << file.content;
    fs::permissions(path, static_cast<fs::perms>(file.mode));
  }
}

TEST_F(StagedApply, KilledAtAnyStepIsAllOldOrAllNewAfterTheNextStart) {
  const auto old_tree = snapshot_tree(rig_.install());
  const std::string root = stage({{"lang/en.json", "new en"},
                                  {"lang/de.json", "new de"},
                                  {"pelmo_rip", "new cli"},
                                  {"pelmo_rip_gui", "new gui"},
                                  {"release_notes.json", "new notes"}});
  auto new_tree = old_tree;
  new_tree["lang/en.json"] = {"new en", 0644};
  new_tree["lang/de.json"] = {"new de", 0644};
  new_tree["pelmo_rip"] = {"new cli", 0755};
  new_tree["pelmo_rip_gui"] = {"new gui", 0755};
  new_tree["release_notes.json"] = {"new notes", 0644};

  int kills = 0;
  int rolled_back = 0;
  int rolled_forward = 0;
  // Each pass kills one operation later than the last. The loop ends at the first step past the
  // last counted operation, when the child runs to completion; 500 only bounds the search.
  for (int step = 1; step < 500; ++step) {
    restore_tree(rig_.install(), old_tree);
    // The child works on its own copy of rig_ and the config, so the killing ops never reach the
    // parent, which then recovers with real file operations.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillingFileOps ops(step);
      rig_.config().file_ops = &ops;
      ::_exit(apply(root) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // A child that finished but failed (exit 1) is rejected: without faults, the install must
    // succeed.
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "step " << step;

    const UpdateRecovery recovery = recover_interrupted_update(rig_.install());
    EXPECT_NE(recovery.outcome, UpdateRecoveryOutcome::failed) << recovery.message;
    rolled_back += recovery.outcome == UpdateRecoveryOutcome::rolled_back ? 1 : 0;
    rolled_forward += recovery.outcome == UpdateRecoveryOutcome::rolled_forward ? 1 : 0;
    // Journal, backups and temporaries are regular files: any left would show in the tree.
    const auto tree = snapshot_tree(rig_.install());
    EXPECT_TRUE(tree == old_tree || tree == new_tree) << "mixed or littered after step " << step;
    EXPECT_FALSE(fs::exists(update_backup_folder(rig_.install()))) << "step " << step;
    // A child that was not killed ran every step, so the tree must be entirely new and the search
    // is over.
    if (!killed) {
      EXPECT_EQ(tree, new_tree);
      break;
    }
    ++kills;
  }
  // The counts prove the kill points cover both kinds of recovery: many early kills are undone,
  // and at least one late kill is finished forward.
  EXPECT_GT(kills, 20);
  EXPECT_GT(rolled_back, 10);
  EXPECT_GT(rolled_forward, 0);
}

TEST_F(StagedApply, NextStartLeavesARunningInstallAloneAndClearsWhatDeadWritersLeft) {
  const auto before = snapshot_tree(rig_.install());
  // An install in progress by a live process: recovery must not touch it.
  const std::string ready = rig_.file("ready");
  // A live process whose pid the journal will name as its owner; wait_ready returns once the ready
  // file appears.
  const std::uint32_t owner =
      rig_.start_program(rig_.install_file("pelmo_rip"), {"--run-ms=20000", "--ready=" + ready});
  ASSERT_TRUE(rig_.wait_ready(ready));
  // A journal caught mid-replace. release_notes.json is half written and has its old copy in the
  // backup folder. lang/de.json is marked false, has no backup and is absent from the old tree, so
  // a rollback must remove it.
  UpdateJournal journal;
  journal.state = UpdateJournalState::replacing;
  journal.owner_pid = owner;
  journal.owner_start = platform::process_start_time(owner).value_or(0);
  journal.files = {{"release_notes.json", true, 0644}, {"lang/de.json", false, 0644}};
  rig_.write_file("install/pelmo_update_backup/release_notes.json",
                  before.at("release_notes.json").content);
  ASSERT_TRUE(save_update_journal(rig_.install(), journal, real_file_ops()));
  rig_.write_file("install/release_notes.json", "half way");
  rig_.write_file("install/lang/de.json", "new de");
  // The temporary's name carries the owner's pid, which is how this case separates a live writer's
  // temporary from a dead writer's.
  const std::string live_temp =
      rig_.install_file("lang/en.json.pelmo_update_tmp_" + std::to_string(owner) + "_1_1_0");
  rig_.write_file("install/lang/en.json.pelmo_update_tmp_" + std::to_string(owner) + "_1_1_0", "x");
  // While the owner runs, recovery reports busy and changes nothing.
  EXPECT_EQ(recover_interrupted_update(rig_.install()).outcome, UpdateRecoveryOutcome::busy);
  EXPECT_EQ(test::read_whole_file(rig_.install_file("release_notes.json")), "half way");
  EXPECT_TRUE(fs::exists(live_temp));

  ::kill(static_cast<pid_t>(owner), SIGKILL);
  // Waits for the killed owner to be gone before recovery looks at it again.
  test::reap_child(owner);
  const UpdateRecovery recovery = recover_interrupted_update(rig_.install());
  EXPECT_EQ(recovery.outcome, UpdateRecoveryOutcome::rolled_back);
  EXPECT_EQ(recovery.message, "An interrupted update in '" + rig_.install() +
                                  "' was rolled back: the earlier release is in place again.");
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  EXPECT_NE(rig_.trace_text().find("\"update_recovery\""), std::string::npos);

  // Without a journal: a dead writer's temporary beside the programs goes, nothing else.
  rig_.write_file("install/pelmo_update_journal.json.pelmo_update_tmp_" + std::to_string(owner) +
                      "_5_1_0",
                  "{}");
  // The stray temporary is removed but, with no journal, the outcome stays nothing.
  EXPECT_EQ(recover_interrupted_update(rig_.install()).outcome, UpdateRecoveryOutcome::nothing);
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  // A further run finds nothing left, so its message is empty.
  EXPECT_TRUE(recover_interrupted_update(rig_.install()).message.empty());
}

// The backup folder of an ended update was removed without looking at the result.
TEST_F(StagedApply, ABackupFolderThatCannotBeRemovedAtStartIsAWarning) {
  const std::string backup = update_backup_folder(rig_.install());
  rig_.write_file("install/pelmo_update_backup/release_notes.json", "old notes");
  test::FaultyFileOps ops;
  ops.fault = [&](const std::string &op, const std::string &path, const std::string &) {
    return op == "remove_tree" && path == backup ? EBUSY : 0;
  };
  // The faulty ops are passed to recovery directly, as its second argument.
  const UpdateRecovery kept = recover_interrupted_update(rig_.install(), &ops);
  EXPECT_EQ(kept.outcome, UpdateRecoveryOutcome::nothing);
  EXPECT_NE(kept.message.find("The backup folder '" + backup + "' of an ended update stays: "),
            std::string::npos)
      << kept.message;
  EXPECT_TRUE(fs::exists(backup));
  {
    test::LogCapture capture;
    // log_update_recovery turns a nothing outcome that has a message into a single warning.
    log_update_recovery(kept);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, LogLevel::Warn);
  }
  // The next start removes it.
  const UpdateRecovery removed = recover_interrupted_update(rig_.install());
  EXPECT_EQ(removed.message,
            "Removed 1 temporary file(s) of an interrupted update in '" + rig_.install() + "'.");
  EXPECT_FALSE(fs::exists(backup));
}

// What the console and desktop programs do at start: the journal is set aside, the program logs
// why and goes on; a second one never takes the first one's names.
TEST_F(StagedApply, UnusableJournalsAreSetAsideUnderTheirOwnNamesAndLogged) {
  std::vector<std::string> kept;
  // One truncated journal and one that is not JSON. Each pass also plants a backup folder holding
  // the same text, so set-aside copies can be matched to their pass.
  for (const std::string text : {"{\"state\":", "not json"}) {
    rig_.write_file("install/pelmo_update_journal.json", text);
    rig_.write_file("install/pelmo_update_backup/pelmo_rip", text);
    test::LogCapture log;
    const UpdateRecovery recovery = recover_interrupted_update(rig_.install());
    EXPECT_EQ(recovery.outcome, UpdateRecoveryOutcome::set_aside) << recovery.message;
    log_update_recovery(recovery);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, LogLevel::Warn);
    // rfind at 0 checks that the message starts with this text; the reason that follows differs by
    // input.
    EXPECT_EQ(log.entries()[0].message.rfind("An interrupted update cannot be finished: Cannot "
                                             "read update journal '" +
                                                 update_journal_path(rig_.install()) + "': ",
                                             0),
              0u)
        << log.entries()[0].message;
    EXPECT_NE(recovery.message.find("; the next update installs every file of its release."),
              std::string::npos);
    EXPECT_FALSE(fs::exists(update_journal_path(rig_.install())));
    EXPECT_FALSE(fs::exists(update_backup_folder(rig_.install())));
    for (const auto &entry : fs::directory_iterator(rig_.install())) {
      const std::string name = entry.path().filename().string();
      // A .unusable- name not seen in an earlier pass belongs to this pass, so its content must be
      // this pass's text.
      if (name.find(".unusable-") != std::string::npos &&
          std::find(kept.begin(), kept.end(), name) == kept.end()) {
        kept.push_back(name);
        // A set-aside backup folder is checked through the pelmo_rip file planted in it.
        const fs::path file = entry.is_directory() ? entry.path() / "pelmo_rip" : entry.path();
        EXPECT_EQ(test::read_whole_file(file), text);
      }
    }
  }
  // Four distinct names prove that the second pass did not reuse or overwrite the first pass's
  // set-aside names.
  EXPECT_EQ(kept.size(), 4u) << "two journals and two backup folders, each under its own name";
}

} // namespace
} // namespace pelmo
