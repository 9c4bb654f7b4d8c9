// The crash matrix: an install killed with SIGKILL at every step it can be
// interrupted at, for a fresh install and for an upgrade, then repaired by
// the recovery and followed by the next install. Whatever the moment, the
// target must be exactly the previous state or exactly the new bundle, and
// the transaction must leave nothing behind in the parent directory.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/mac_install.h"
#include "install/transaction_test_point.h"
#include "support/test_account.h"
#include "transaction_fixture.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::Names;
using testing::SealOrWhy;
using testing::TestPolicy;

// Where the child process dies: the `occurrence`-th time it reaches `point`
// (a stage callback name or a transaction test point).
const char* g_kill_point = nullptr;
int g_kill_occurrence = 0;
int g_reached = 0;

void KillAt(const char* point) {
  if (std::strcmp(point, g_kill_point) == 0 && ++g_reached == g_kill_occurrence) {
    ::raise(SIGKILL);
  }
}

struct Cell {
  bool upgrade;          // an old bundle is installed first
  const char* point;     // stage or test point
  int occurrence;        // which time the point is reached
  bool new_after_crash;  // the recovery must find the new bundle (else the previous state)
};

std::string Name(const Cell& cell) {
  return std::string(cell.upgrade ? "upgrade" : "fresh") + " killed at " + cell.point + " #" +
         std::to_string(cell.occurrence);
}

std::vector<Cell> Matrix() {
  std::vector<Cell> cells;
  for (const bool upgrade : {false, true}) {
    for (const char* stage : {"preparing", "stage", "prepared", "backup-moved", "backup",
                              "applied-moved", "applied", "verified", "committed"}) {
      if (!upgrade && std::strcmp(stage, "backup-moved") == 0) continue;  // never reached
      cells.push_back({upgrade, stage, 1, std::strcmp(stage, "committed") == 0});
    }
    // In the middle of copying the stage, after some of its files.
    cells.push_back({upgrade, "stage-file", 3, false});
    // Between each journal's synced temporary file and its rename: the
    // first write has no journal before it; the last leaves "applied".
    for (int write = 1; write <= 5; ++write) cells.push_back({upgrade, "journal-synced", write, false});
  }
  return cells;
}

// Runs the install in a child killed at `cell`; true when it died by SIGKILL.
bool InstallKilledAt(const testing::TransactionScene& scene, const Cell& cell) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    g_kill_point = cell.point;
    g_kill_occurrence = cell.occurrence;
    SetTransactionTestHook(&KillAt);
    try {
      InstallMacBundle(scene.new_bundle(), scene.target(), TestPolicy(), "2.0.0",
                       [](const std::string& stage) { KillAt(stage.c_str()); });
    } catch (const std::exception& error) {
      std::fprintf(stderr, "install failed before the kill point: %s\n", error.what());
    }
    _exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(TransactionCrashTest, EveryInterruptedInstallRecoversToOneWholeState) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const testing::TransactionScene scene;
  ASSERT_EQ(scene.old_seal().size(), 64u) << scene.old_seal();
  ASSERT_EQ(scene.new_seal().size(), 64u) << scene.new_seal();

  testing::RunAsTestAccount([&] {
    const std::vector<std::string> just_bundle = {scene.target().filename().string()};
    for (const Cell& cell : Matrix()) {
      SCOPED_TRACE(Name(cell));
      fs::remove_all(scene.work() / "VeloraInstallerTest");
      if (cell.upgrade) {
        fs::create_directories(scene.parent());
        testing::CopyTree(scene.old_bundle(), scene.target());
      }
      const std::string before = cell.upgrade ? scene.old_seal() : "";

      ASSERT_TRUE(InstallKilledAt(scene, cell)) << "the kill point was never reached";
      EXPECT_TRUE(fs::exists(scene.workspace())) << "a killed install leaves its directory";

      RecoverMacInstall(scene.target(), TestPolicy());
      const bool present = fs::exists(fs::symlink_status(scene.target()));
      const std::string want = cell.new_after_crash ? scene.new_seal() : before;
      EXPECT_EQ(present ? SealOrWhy(scene.target()) : "", want);
      EXPECT_EQ(Names(scene.parent()),
                want.empty() ? std::vector<std::string>{} : just_bundle)
          << "stray entries after the recovery";

      InstallMacBundle(scene.new_bundle(), scene.target(), TestPolicy(), "2.0.0", nullptr);
      EXPECT_EQ(SealOrWhy(scene.target()), scene.new_seal()) << "the next install";
      EXPECT_EQ(Names(scene.parent()), just_bundle) << "stray entries after the next install";
    }
  });
}

// The same crash, repaired by the next install directly instead of by a
// separate recovery: the install recovers first, then succeeds.
TEST(TransactionCrashTest, TheNextInstallRepairsAnInterruptedUpgradeFirst) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const testing::TransactionScene scene;
  testing::RunAsTestAccount([&] {
    for (const char* point : {"backup", "applied"}) {
      SCOPED_TRACE(point);
      fs::remove_all(scene.work() / "VeloraInstallerTest");
      fs::create_directories(scene.parent());
      testing::CopyTree(scene.old_bundle(), scene.target());
      ASSERT_TRUE(InstallKilledAt(scene, {true, point, 1, false}));
      std::vector<std::string> stages;
      InstallMacBundle(scene.new_bundle(), scene.target(), TestPolicy(), "2.0.0",
                       [&](const std::string& stage) { stages.push_back(stage); });
      EXPECT_EQ(SealOrWhy(scene.target()), scene.new_seal());
      // The old bundle came back first, so the install moved it aside again.
      EXPECT_EQ(std::count(stages.begin(), stages.end(), "backup-moved"), 1);
      EXPECT_EQ(Names(scene.parent()), std::vector<std::string>{"VeloraInstallerTest.app"});
    }
  });
}

}  // namespace
}  // namespace installer
