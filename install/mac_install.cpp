#include "install/mac_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "app/preflight_error.h"
#include "install/bundle_copy.h"
#include "install/bundle_members.h"
#include "install/directory_tree.h"
#include "install/durable_sync.h"
#include "install/mac_application.h"
#include "install/mac_bundle.h"
#include "install/mac_transaction.h"
#include "install/transaction_journal.h"
#include "manifest/release_rules.h"
#include "platform/exclusive_rename.h"
#include "preflight/install_target.h"
#include "preflight/scoped_descriptor.h"
#include "preflight/target_lock.h"
#include "preflight/volume_space.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kStagingReserve = 4194304;

[[noreturn]] void Fail(const char* code, const char* message) {
  throw PreflightError(code, message, true);
}

// The lock that serializes transactions on one target; separate from the
// preflight's lock on the target itself.
fs::path ExecutorLockKey(const fs::path& target) { return target / ".macos-executor"; }

void RecoverLocked(const fs::path& target, const MacPolicy& policy) {
  std::unique_ptr<MacTransaction> transaction = OpenTransaction(target, policy, false);
  if (transaction->has_workspace()) RecoverTransaction(*transaction);
}

void Report(const InstallStageCallback& on_stage, const char* stage) {
  if (on_stage) on_stage(stage);
}

void InstallBody(MacTransaction& transaction, const fs::path& source, const std::string& version,
                 const InstallStageCallback& on_stage) {
  const MacPolicy& policy = transaction.policy();
  const int parent = transaction.parent();
  const int workspace = transaction.workspace();
  const char* target_name = transaction.target_name().c_str();

  const VerifiedBundle verified_source = VerifyMacBundle(source, policy, version);
  const VolumeSpace volume = InspectVolume(transaction.ResolvedParent());
  if (volume.available_bytes < CheckedAdd(verified_source.bytes, kStagingReserve)) {
    Fail("install-space", "目标卷不足以暂存完整应用。");
  }

  TransactionJournal journal;
  journal.product = policy.product_id;
  journal.target = TargetLockIdentity(transaction.target());
  journal.version = version;
  journal.seal = verified_source.seal;
  journal.old_inode = DirectoryIdentity(transaction.ResolvedTarget());
  if (!journal.old_inode.empty()) {
    const VerifiedBundle old = VerifyMacBundle(transaction.ResolvedTarget(), policy, "");
    journal.old_version = old.version;
    journal.old_seal = old.seal;
  }
  CheckInstalledVersion(version, journal.old_version);

  journal.phase = "preparing";
  WriteJournal(transaction, journal);
  Report(on_stage, "preparing");

  {
    const ScopedDescriptor source_dir(
        ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source_dir.get() < 0) Fail("bundle-copy", "无法打开完整应用。");
    CopyBundleTree(source_dir.get(), workspace, "stage.app");
  }
  const fs::path staged = transaction.ResolvedWorkspace() / "stage.app";
  if (VerifyMacBundle(staged, policy, version).seal != verified_source.seal) {
    Fail("staging-mismatch", "暂存应用与已验证来源不符。");
  }
  CheckBundleMembers(staged, true);
  Report(on_stage, "stage");

  journal.new_inode = DirectoryIdentity(transaction.ResolvedWorkspace() / "stage.app");
  journal.phase = "prepared";
  WriteJournal(transaction, journal);
  Report(on_stage, "prepared");

  QuitMacApplication(transaction.target(), policy);

  if (!journal.old_inode.empty()) {
    if (DirectoryIdentity(transaction.ResolvedTarget()) != journal.old_inode) {
      Fail("target-changed", "旧应用在安装中改变。");
    }
    if (::renameat(parent, target_name, workspace, "backup.app") != 0) {
      Fail("backup-failed", "旧应用备份失败。");
    }
    const fs::path backup = transaction.ResolvedWorkspace() / "backup.app";
    if (DirectoryIdentity(backup) != journal.old_inode ||
        VerifyMacBundle(backup, policy, journal.old_version).seal != journal.old_seal) {
      Fail("backup-identity", "备份应用身份改变，保留现场。");
    }
    DurableSync(parent);
    DurableSync(workspace);
    Report(on_stage, "backup-moved");
  }
  journal.phase = "backup";
  WriteJournal(transaction, journal);
  Report(on_stage, "backup");

  if (!DirectoryIdentity(transaction.ResolvedTarget()).empty()) {
    Fail("target-changed", "安装目标被其他文件占用。");
  }
  if (platform::RenameExclusiveAt(workspace, "stage.app", parent, target_name) != 0) {
    Fail("replace-failed", "同卷替换失败。");
  }
  DurableSync(parent);
  DurableSync(workspace);
  Report(on_stage, "applied-moved");
  journal.phase = "applied";
  WriteJournal(transaction, journal);
  Report(on_stage, "applied");

  if (VerifyMacBundle(transaction.ResolvedTarget(), policy, version).seal != verified_source.seal) {
    Fail("installed-mismatch", "落地应用与固定制品封印不符。");
  }
  Report(on_stage, "verified");
  journal.phase = "committed";
  WriteJournal(transaction, journal);
  Report(on_stage, "committed");
  ClearTransaction(transaction);
}

}  // namespace

void InstallMacBundle(const fs::path& source, const fs::path& target, const MacPolicy& policy,
                      const std::string& version, const InstallStageCallback& on_stage) {
  const TargetLock lock(ExecutorLockKey(target));
  RecoverLocked(target, policy);
  std::unique_ptr<MacTransaction> transaction = OpenTransaction(target, policy, true);
  try {
    InstallBody(*transaction, source, version, on_stage);
  } catch (...) {
    // Whatever failed, the directory is brought back to the previous state
    // before the error leaves; an error of that recovery replaces the first.
    const std::exception_ptr first = std::current_exception();
    struct stat status {};
    if (::fstatat(transaction->parent(), transaction->workspace_name().c_str(), &status,
                  AT_SYMLINK_NOFOLLOW) == 0) {
      // A clearing that failed half-way has already closed it; it is opened
      // again through the held parent, never by path.
      if (!transaction->has_workspace()) OpenWorkspace(*transaction, false);
      RecoverTransaction(*transaction);
    }
    std::rethrow_exception(first);
  }
}

void RecoverMacInstall(const fs::path& target, const MacPolicy& policy) {
  const TargetLock lock(ExecutorLockKey(target));
  RecoverLocked(target, policy);
}

}  // namespace installer
