// The install transaction end to end, as the unprivileged test account:
// successful installs, failures rolled back, every damaged or hostile
// transaction directory refused with the scene kept, and held directories
// that a link swapped into the path cannot redirect.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/preflight_error.h"
#include "install/mac_install.h"
#include "install/mac_transaction.h"
#include "install/transaction_journal.h"
#include "platform/extended_acl.h"
#include "preflight/scoped_descriptor.h"
#include "preflight/target_lock.h"
#include "support/fixture_process.h"
#include "support/posix_acl.h"
#include "support/preflight_error_matchers.h"
#include "support/signed_bundle.h"
#include "support/test_account.h"
#include "transaction_fixture.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::Names;
using testing::SealOrWhy;
using testing::TestPolicy;
using testing::ThrowsPreflight;
using testing::TransactionScene;

const std::vector<std::string> kJustBundle = {"VeloraInstallerTest.app"};

std::string Identity(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// Every entry below `root` with its type, size, mode, owner and identity:
// equal snapshots mean nothing was moved, removed, added or changed in kind.
std::string Snapshot(const fs::path& root) {
  std::ostringstream out;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    out << path.lexically_relative(root).string() << " " << std::oct << status.st_mode << std::dec
        << " " << status.st_size << " " << status.st_uid << " " << Identity(path) << "\n";
  }
  return out.str();
}

PreflightError InstallNew(const TransactionScene& scene, std::vector<std::string>* stages = nullptr,
                          const std::string& throw_at = "") {
  return testing::Caught([&] {
    InstallMacBundle(scene.new_bundle(), scene.target(), TestPolicy(), "2.0.0",
                     [&](const std::string& stage) {
                       if (stages) stages->push_back(stage);
                       if (stage == throw_at) throw PreflightError("test-stop", "stopped", true);
                     });
  });
}

TEST(MacTransactionTest, FreshInstallCreatesMissingParentsAndUpgradeMovesTheOldAside) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  testing::RunAsTestAccount([&] {
    ::umask(077);  // the created parents get 0755 whatever the umask
    std::vector<std::string> stages;
    const PreflightError fresh = InstallNew(scene, &stages);
    ASSERT_EQ(fresh.code, "") << fresh.what();
    EXPECT_EQ(stages, (std::vector<std::string>{"preparing", "stage", "prepared", "backup",
                                                "applied-moved", "applied", "verified",
                                                "committed"}));
    EXPECT_EQ(SealOrWhy(scene.target()), scene.new_seal());
    EXPECT_EQ(Names(scene.parent()), kJustBundle);
    for (const fs::path& created : {scene.parent(), scene.parent().parent_path()}) {
      EXPECT_EQ(fs::status(created).permissions(), static_cast<fs::perms>(0755)) << created;
    }

    ::umask(022);  // for the copy of the old bundle
    fs::remove_all(scene.target());
    testing::CopyTree(scene.old_bundle(), scene.target());
    stages.clear();
    ASSERT_EQ(InstallNew(scene, &stages).code, "");
    EXPECT_EQ(stages, (std::vector<std::string>{"preparing", "stage", "prepared", "backup-moved",
                                                "backup", "applied-moved", "applied", "verified",
                                                "committed"}));
    EXPECT_EQ(SealOrWhy(scene.target()), scene.new_seal());
    EXPECT_EQ(Names(scene.parent()), kJustBundle);
  });
}

TEST(MacTransactionTest, AFailureAtAnyStageRollsBackAndRaisesTheFirstError) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  struct Case {
    const char* stage;
    bool new_kept;  // the failure came after the commit was recorded
  };
  const Case cases[] = {{"preparing", false}, {"stage", false},         {"prepared", false},
                        {"backup-moved", false}, {"backup", false},     {"applied-moved", false},
                        {"applied", false},   {"verified", false},      {"committed", true}};
  testing::RunAsTestAccount([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stage);
      fs::remove_all(scene.work() / "VeloraInstallerTest");
      fs::create_directories(scene.parent());
      testing::CopyTree(scene.old_bundle(), scene.target());
      const PreflightError error = InstallNew(scene, nullptr, c.stage);
      EXPECT_EQ(error.code, "test-stop");
      EXPECT_EQ(SealOrWhy(scene.target()), c.new_kept ? scene.new_seal() : scene.old_seal());
      EXPECT_EQ(Names(scene.parent()), kJustBundle);
    }
    // A refused downgrade stops before anything moves and leaves nothing.
    fs::remove_all(scene.target());
    testing::CopyTree(scene.new_bundle(), scene.target());
    EXPECT_TRUE(ThrowsPreflight(
        [&] {
          InstallMacBundle(scene.old_bundle(), scene.target(), TestPolicy(), "1.0.0", nullptr);
        },
        "downgrade"));
    EXPECT_EQ(SealOrWhy(scene.target()), scene.new_seal());
    EXPECT_EQ(Names(scene.parent()), kJustBundle);
  });
}

// Folder modes a bundle may carry, since others can read and search them,
// but which stop the owner of the staged copy (the installing account) from
// entering or listing it. The install fails its check of the copy; the copy
// must still go, or every later install of the target would stop at it.
TEST(MacTransactionTest, AStageItsOwnerCannotEnterIsStillCleared) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  const fs::path odd = scene.root() / "sources" / "odd" / "Any.app";
  fs::create_directories(odd.parent_path());
  testing::CopyTree(scene.new_bundle(), odd);
  for (const auto& [name, mode] : {std::pair{"0445", 0445}, {"0645", 0645}, {"0045", 0045}}) {
    SCOPED_TRACE(name);
    fs::permissions(odd / "Contents" / "Resources" / "Presets", static_cast<fs::perms>(mode));
    fs::remove_all(scene.work() / "VeloraInstallerTest");
    testing::RunAsTestAccount([&] {
      const PreflightError failed = testing::Caught([&] {
        InstallMacBundle(odd, scene.target(), TestPolicy(), "2.0.0", nullptr);
      });
      EXPECT_NE(failed.code, "") << "the account installed a bundle it cannot read";
      EXPECT_EQ(Names(scene.parent()), std::vector<std::string>{}) << failed.code << " " << failed.what();
      ASSERT_EQ(InstallNew(scene).code, "");
      EXPECT_EQ(SealOrWhy(scene.target()), scene.new_seal());
    });
  }
}

TEST(MacTransactionTest, AnUpgradeAsksTheRunningOldApplicationToQuitBeforeMovingIt) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  fs::create_directories(scene.parent());
  testing::MakeSignedBundle(scene.target(), {"--version", "1.0.0", "--program",
                                             INSTALLER_FIXTURE_APP_RUNS});
  testing::GiveToTestAccount(scene.work());
  const auto account = testing::FindTestAccount();
  testing::FixtureProcess old_app(scene.target() / "Contents" / "MacOS" / "Pelmark",
                                  testing::UserIds{account->uid, account->gid});
  ASSERT_TRUE(old_app.WaitReady());
  testing::RunAsTestAccount([&] {
    // Copies running from the target or its backup, by stage.
    std::map<std::string, std::size_t> running;
    const PreflightError error = testing::Caught([&] {
      InstallMacBundle(scene.new_bundle(), scene.target(), TestPolicy(), "2.0.0",
                       [&](const std::string& stage) {
                         running[stage] = testing::ProcessesUnder(scene.parent()).size();
                       });
    });
    EXPECT_EQ(error.code, "") << error.what();
    EXPECT_EQ(running["prepared"], 1u) << "the old application was not running";
    EXPECT_EQ(running["backup-moved"], 0u) << "moved while the old application ran";
    EXPECT_EQ(SealOrWhy(scene.target()), scene.new_seal());
  });
  EXPECT_TRUE(old_app.WaitExit(std::chrono::seconds(5)).has_value())
      << "the old application still runs";
}

TEST(MacTransactionTest, RecoveryIsRefusedWhileAnInstallHoldsTheTarget) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  testing::RunAsTestAccount([&] {
    // An install holds this lock for its whole run, in whatever process.
    std::optional<TargetLock> running_install;
    running_install.emplace(scene.target() / ".macos-executor");
    EXPECT_TRUE(ThrowsPreflight([&] { RecoverMacInstall(scene.target(), TestPolicy()); },
                                "instance-locked"));
    running_install.reset();
    EXPECT_NO_THROW(RecoverMacInstall(scene.target(), TestPolicy()));
  });
}

TEST(MacTransactionTest, TargetsThatCannotBeReachedSafelyAreRefused) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  fs::create_directories(scene.work() / "real" / "VeloraInstallerTest");
  fs::create_directory_symlink(scene.work() / "real", scene.work() / "linked");
  testing::WriteFile(scene.work() / "file", "x");
  testing::GiveToTestAccount(scene.work());
  struct Case {
    fs::path target;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {scene.work() / "linked" / "VeloraInstallerTest" / "VeloraInstallerTest.app", "install-path",
       "安装路径含链接、非目录或不可访问组件。"},
      {scene.work() / "file" / "VeloraInstallerTest" / "VeloraInstallerTest.app", "install-path",
       "安装路径含链接、非目录或不可访问组件。"},
      {scene.parent() / "Other.app", "install-target", "helper 只允许操作本产品固定 bundle。"},
  };
  testing::RunAsTestAccount([&] {
    for (const Case& c : cases) {
      EXPECT_TRUE(ThrowsPreflight(
          [&] {
            InstallMacBundle(scene.new_bundle(), c.target, TestPolicy(), "2.0.0", nullptr);
          },
          c.code, c.message))
          << c.target;
    }
  });
  EXPECT_EQ(Names(scene.work() / "real" / "VeloraInstallerTest"), std::vector<std::string>{})
      << "nothing was created through the link";
}

TEST(MacTransactionTest, ALinkSwappedIntoThePathAfterOpeningRedirectsNothing) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  testing::RunAsTestAccount([&] {
    fs::create_directories(scene.parent());
    testing::CopyTree(scene.old_bundle(), scene.target());
    const fs::path moved = scene.work() / "moved";
    const fs::path decoy_parent = scene.work() / "decoy" / "Apps";
    fs::create_directories(decoy_parent);
    testing::CopyTree(scene.old_bundle(), decoy_parent / "VeloraInstallerTest.app");
    const std::string decoy_before = Snapshot(scene.work() / "decoy");

    std::vector<std::string> stages;
    const PreflightError error = testing::Caught([&] {
      InstallMacBundle(scene.new_bundle(), scene.target(), TestPolicy(), "2.0.0",
                       [&](const std::string& stage) {
                         stages.push_back(stage);
                         if (stage != "preparing") return;
                         // The held parent moves away; its old name now leads
                         // to the decoy.
                         fs::rename(scene.work() / "VeloraInstallerTest", moved);
                         fs::create_directory_symlink(scene.work() / "decoy",
                                                      scene.work() / "VeloraInstallerTest");
                       });
    });
    EXPECT_EQ(error.code, "") << error.what();
    EXPECT_EQ(stages.back(), "committed");
    EXPECT_EQ(SealOrWhy(moved / "Apps" / "VeloraInstallerTest.app"), scene.new_seal());
    EXPECT_EQ(Names(moved / "Apps"), kJustBundle);
    EXPECT_EQ(Snapshot(scene.work() / "decoy"), decoy_before) << "the decoy was touched";
  });
}

TEST(MacTransactionTest, ANewTransactionDirectoryIsPrivateEvenUnderAnInheritedAcl) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  fs::create_directories(scene.parent());
  testing::GiveToTestAccount(scene.work());
  if (!testing::AddUserAclEntry(scene.parent(), 65534, /*inherited=*/true)) {
    GTEST_SKIP() << "this file system holds no POSIX ACLs";
  }
  testing::RunAsTestAccount([&] {
    ::umask(0);
    const auto transaction = OpenTransaction(scene.target(), TestPolicy(), true);
    ASSERT_TRUE(transaction->has_workspace());
    struct stat status {};
    ASSERT_EQ(::fstat(transaction->workspace(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(platform::ReadExtendedAcl(transaction->workspace()), platform::ExtendedAcl::kNone);
    EXPECT_EQ(transaction->ResolvedWorkspace(), scene.workspace());
    EXPECT_EQ(transaction->ResolvedTarget(), scene.target());
    ClearTransaction(*transaction);
    EXPECT_EQ(Names(scene.parent()), std::vector<std::string>{});
  });
}

// A transaction directory as an interrupted upgrade leaves it in phase
// "prepared": the old bundle at the target, the new one in "stage.app".
struct RefusalCase {
  const char* name;
  // Changes the journal (or its text) and the files before they are handed
  // to the account.
  std::function<void(const TransactionScene&, TransactionJournal&, std::string& text)> arrange;
  // Acts as root after the hand-over (owners, modes, ACLs).
  std::function<void(const TransactionScene&)> as_root;
  const char* code;  // "" for success; "json" for the JSON library's error
  const char* message;
};

std::string ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const PreflightError& error) {
    return error.code + " " + error.what();
  } catch (const nlohmann::json::exception&) {
    return "json ";
  }
  return " ";
}

TEST(MacTransactionTest, DamagedOrHostileTransactionDirectoriesAreLeftAsFound) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TransactionScene scene;
  const fs::path stage = scene.workspace() / "stage.app";
  const fs::path backup = scene.workspace() / "backup.app";
  const auto no_change = [](const TransactionScene&) {};
  const RefusalCase cases[] = {
      {"untouched (control: rolls back)", [](auto&, auto&, auto&) {}, no_change, "", ""},
      {"stray file without a journal",
       [&](auto& s, auto&, std::string& text) {
         text = "<none>";
         testing::WriteFile(s.workspace() / "notes.txt", "x");
       },
       no_change, "recovery-unknown", "恢复目录缺少日志，保留现场。"},
      {"stray file beside a journal",
       [&](auto& s, TransactionJournal& j, auto&) {
         j.phase = "preparing";
         testing::WriteFile(s.workspace() / "notes.txt", "x");
       },
       no_change, "recovery-unknown", "恢复目录包含未知内容，保留现场。"},
      {"journal of 16384 bytes",
       [&](auto&, TransactionJournal& j, std::string& text) {
         text = SerializeJournal(j);
         text.resize(kJournalSizeLimit, ' ');
       },
       no_change, "journal-invalid", "恢复记录无效。"},
      {"journal is a link",
       [&](auto& s, TransactionJournal& j, std::string& text) {
         testing::WriteFile(s.work() / "elsewhere.json", SerializeJournal(j));
         text = "<none>";
         fs::create_symlink(s.work() / "elsewhere.json", s.workspace() / "journal.json");
       },
       no_change, "journal-invalid", "恢复记录无效。"},
      {"journal for another target",
       [&](auto& s, TransactionJournal& j, auto&) {
         j.target = TargetLockIdentity(s.parent() / "Other" / "VeloraInstallerTest.app");
       },
       no_change, "journal-identity", "恢复记录不属于本产品目标。"},
      {"journal of another product",
       [](auto&, TransactionJournal& j, auto&) { j.product = "velora-cindral-pelmark"; },
       no_change, "journal-identity", "恢复记录不属于本产品目标。"},
      {"journal of another schema",
       [](auto&, TransactionJournal& j, std::string& text) {
         nlohmann::json doc = nlohmann::json::parse(SerializeJournal(j));
         doc["schema"] = 1;
         text = doc.dump();
       },
       no_change, "journal-identity", "恢复记录不属于本产品目标。"},
      {"unknown phase", [](auto&, TransactionJournal& j, auto&) { j.phase = "verified"; },
       no_change, "journal-invalid", "未知恢复阶段。"},
      {"damaged journal text",
       [](auto&, TransactionJournal& j, std::string& text) {
         text = SerializeJournal(j).substr(0, 40);
       },
       no_change, "json", ""},
      {"stage is a link out of the directory (only the link goes)",
       [&](auto& s, TransactionJournal& j, auto&) {
         j.phase = "preparing";
         fs::remove_all(stage);
         fs::create_directory_symlink(s.work() / "outside", stage);
       },
       no_change, "", ""},
      {"transaction directory is a link",
       [](auto&, auto&, auto&) {},
       [](auto& s) {
         fs::rename(s.workspace(), s.work() / "elsewhere");
         fs::create_directory_symlink(s.work() / "elsewhere", s.workspace());
       },
       "transaction-owner", "恢复目录所有者或私有权限无效，保留现场。"},
      {"directory mode 0750", [](auto&, auto&, auto&) {},
       [](auto& s) { fs::permissions(s.workspace(), static_cast<fs::perms>(0750)); },
       "transaction-owner", "恢复目录所有者或私有权限无效，保留现场。"},
      {"directory of another owner (left by root)", [](auto&, auto&, auto&) {},
       [](auto& s) {
         for (fs::recursive_directory_iterator it(s.workspace()), end; it != end; ++it) {
           ::lchown(it->path().c_str(), 0, 0);
         }
         ::lchown(s.workspace().c_str(), 0, 0);
       },
       "transaction-owner", "恢复目录所有者或私有权限无效，保留现场。"},
      {"directory with an ACL entry", [](auto&, auto&, auto&) {},
       [](auto& s) {
         testing::AddUserAclEntry(s.workspace(), 65534);
         fs::permissions(s.workspace(), static_cast<fs::perms>(0700));
       },
       "transaction-owner", "恢复目录存在额外 ACL，拒绝授予安装权限。"},
      {"backup beside a journal that never moved anything",
       [&](auto& s, TransactionJournal& j, auto&) {
         j.phase = "preparing";
         testing::CopyTree(s.old_bundle(), backup);
       },
       no_change, "recovery-unknown", "恢复目录包含未知内容，保留现场。"},
      {"target is not the staged directory",
       [&](auto& s, TransactionJournal& j, auto&) {
         // The old bundle is in the backup and the new one in the stage;
         // what stands at the target is neither.
         j.phase = "applied";
         testing::CopyTree(s.old_bundle(), backup);
         j.old_inode = Identity(backup);
       },
       no_change, "recovery-identity", "当前目录不是本事务暂存应用，拒绝删除。"},
      {"the staged bundle at the target but no backup to put back (the new one is kept)",
       [&](auto& s, TransactionJournal& j, auto&) {
         j.phase = "applied";
         fs::remove_all(s.target());
         fs::rename(stage, s.target());
       },
       no_change, "recovery-restore", "旧应用恢复失败，请保留现场重试。"},
      {"backup of another identity",
       [&](auto& s, TransactionJournal& j, auto&) {
         j.phase = "backup";
         testing::CopyTree(s.old_bundle(), backup);
       },
       no_change, "recovery-identity", "备份目录身份改变。"},
      {"backup with another seal",
       [&](auto& s, TransactionJournal& j, auto&) {
         j.phase = "backup";
         testing::CopyTree(s.new_bundle(), backup);
         j.old_inode = Identity(backup);
       },
       no_change, "recovery-identity", "备份签名封印改变。"},
      {"committed but the target is not the new bundle",
       [&](auto& s, TransactionJournal& j, auto&) {
         j.phase = "committed";
         testing::CopyTree(s.old_bundle(), backup);
       },
       no_change, "installed-mismatch", "已提交应用与记录不符，保留备份。"},
  };

  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scene.work() / "VeloraInstallerTest");
    fs::remove_all(scene.work() / "elsewhere");
    // What a hostile link could lead recovery to.
    fs::remove_all(scene.work() / "outside");
    testing::WriteFile(scene.work() / "outside" / "keep", "precious");
    fs::create_directories(scene.parent());
    testing::CopyTree(scene.old_bundle(), scene.target());
    fs::create_directory(scene.workspace());
    fs::permissions(scene.workspace(), static_cast<fs::perms>(0700));
    testing::CopyTree(scene.new_bundle(), stage);
    TransactionJournal journal;
    journal.product = TestPolicy().product_id;
    journal.target = TargetLockIdentity(scene.target());
    journal.phase = "prepared";
    journal.version = "2.0.0";
    journal.seal = scene.new_seal();
    journal.old_inode = Identity(scene.target());
    journal.new_inode = Identity(stage);
    journal.old_version = "1.0.0";
    journal.old_seal = scene.old_seal();
    std::string text;
    c.arrange(scene, journal, text);
    if (text.empty()) text = SerializeJournal(journal);
    if (text != "<none>") testing::WriteFile(scene.workspace() / "journal.json", text);
    testing::GiveToTestAccount(scene.work());
    c.as_root(scene);

    const std::string before = Snapshot(scene.work());
    const std::string want = std::string(c.code) + " " + c.message;
    testing::RunAsTestAccount([&] {
      EXPECT_EQ(ErrorCodeOf([&] { RecoverMacInstall(scene.target(), TestPolicy()); }), want);
      if (*c.code == '\0') return;
      // Every later install stops at the same check.
      EXPECT_EQ(ErrorCodeOf([&] {
                  InstallMacBundle(scene.new_bundle(), scene.target(), TestPolicy(), "2.0.0",
                                   nullptr);
                }),
                want);
    });
    EXPECT_EQ(testing::ReadFile(scene.work() / "outside" / "keep"), "precious");
    if (*c.code == '\0') {
      EXPECT_EQ(SealOrWhy(scene.target()), scene.old_seal());
      EXPECT_EQ(Names(scene.parent()), kJustBundle);
    } else {
      EXPECT_EQ(Snapshot(scene.work()), before) << "the scene was not kept";
    }
  }
}

}  // namespace
}  // namespace installer
