#include "install/mac_transaction.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "app/preflight_error.h"
#include "install/mac_bundle.h"
#include "install/directory_tree.h"
#include "install/durable_sync.h"
#include "install/transaction_test_point.h"
#include "platform/descriptor_path.h"
#include "platform/exclusive_rename.h"
#include "platform/extended_acl.h"
#include "preflight/install_target.h"
#include "preflight/location_rules.h"
#include "preflight/scoped_descriptor.h"
#include "preflight/target_lock.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* kStage = "stage.app";
constexpr const char* kBackup = "backup.app";
constexpr const char* kJournal = "journal.json";
constexpr const char* kJournalTemp = "journal.tmp";

[[noreturn]] void Fail(const char* code, const char* message) {
  throw PreflightError(code, message, true);
}

bool EntryExistsAt(int directory, const char* name) {
  struct stat status {};
  return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// True when the bundle at `path` verifies for `version` and carries `seal`.
// A bundle that fails its checks proves nothing, so the caller raises its
// own error; failures that are not the checks' verdict pass through.
bool HasSeal(const fs::path& path, const MacPolicy& policy, const std::string& version,
             const std::string& seal) {
  try {
    return VerifyMacBundle(path, policy, version).seal == seal;
  } catch (const PreflightError&) {
    return false;
  }
}

int WalkToParent(const fs::path& parent) {
  int current = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) Fail("install-path", "安装路径含链接、非目录或不可访问组件。");
  try {
    for (const fs::path& element : parent.relative_path()) {
      const std::string name = element.string();
      if (name.empty() || name == "." || name == "..") Fail("install-path", "目录组件无效。");
      int next = ::openat(current, name.c_str(), kOpenDirectory);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(current, name.c_str(), 0755) != 0) {
          Fail("install-path", "无法创建安装容器目录。");
        }
        next = ::openat(current, name.c_str(), kOpenDirectory);
        // The mode is set outright so that the creator's umask does not
        // decide who may read the install location.
        if (next >= 0 && ::fchmod(next, 0755) != 0) {
          ::close(next);
          next = -1;
        }
      }
      if (next < 0) Fail("install-path", "安装路径含链接、非目录或不可访问组件。");
      ::close(current);
      current = next;
    }
  } catch (...) {
    ::close(current);  // the error goes on unchanged
    throw;
  }
  return current;
}

}  // namespace

MacTransaction::MacTransaction(fs::path target, MacPolicy policy)
    : target_(std::move(target)), policy_(std::move(policy)) {
  target_name_ = target_.filename().string();
  workspace_name_ = InstallWorkspace(target_, policy_.product_id).filename().string();
}

MacTransaction::~MacTransaction() {
  CloseWorkspace();
  if (parent_ >= 0) ::close(parent_);
}

void MacTransaction::HoldParent(int fd) {
  if (parent_ >= 0) ::close(parent_);
  parent_ = fd;
}

void MacTransaction::HoldWorkspace(int fd) {
  CloseWorkspace();
  workspace_ = fd;
}

void MacTransaction::CloseWorkspace() {
  if (workspace_ >= 0) ::close(workspace_);
  workspace_ = -1;
}

fs::path MacTransaction::ResolvedParent() const {
  std::optional<fs::path> path = platform::DescriptorPath(parent_);
  if (!path) Fail("install-path", "无法解析持有的目录。");
  return *path;
}

fs::path MacTransaction::ResolvedTarget() const { return ResolvedParent() / target_name_; }

fs::path MacTransaction::ResolvedWorkspace() const {
  if (workspace_ < 0) return ResolvedParent() / workspace_name_;
  std::optional<fs::path> path = platform::DescriptorPath(workspace_);
  if (!path) Fail("install-path", "无法解析持有的目录。");
  return *path;
}

std::unique_ptr<MacTransaction> OpenTransaction(const fs::path& target, const MacPolicy& policy,
                                                bool create) {
  ValidateInstallPath(target.string(), "macos");
  ValidateProductTarget(policy.product_id, target);
  if (target.filename() != policy.BundleName()) {
    Fail("install-target", "helper 只允许操作本产品固定 bundle。");
  }
  const fs::path parent = target.parent_path();
  if (!parent.has_root_directory()) Fail("install-path", "安装目录必须为绝对路径。");

  auto transaction = std::make_unique<MacTransaction>(target, policy);
  transaction->HoldParent(WalkToParent(parent));
  transaction->ResolvedParent();  // a parent without a path fails before anything is made
  const int parent_fd = transaction->parent();
  const char* workspace_name = transaction->workspace_name().c_str();

  bool created = false;
  if (!EntryExistsAt(parent_fd, workspace_name)) {
    if (!create) return transaction;
    if (::mkdirat(parent_fd, workspace_name, 0700) != 0) {
      Fail("transaction-path", "无法创建同卷私有事务目录。");
    }
    created = true;
    DurableSync(parent_fd);
  }

  OpenWorkspace(*transaction, created);
  return transaction;
}

void OpenWorkspace(MacTransaction& transaction, bool created) {
  ScopedDescriptor workspace(
      ::openat(transaction.parent(), transaction.workspace_name().c_str(), kOpenDirectory));
  struct stat status {};
  if (workspace.get() < 0 || ::fstat(workspace.get(), &status) != 0 ||
      status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700) {
    Fail("transaction-owner", "恢复目录所有者或私有权限无效，保留现场。");
  }
  // A new directory inherits the parent's default ACL; it is emptied so
  // that nobody else is granted anything inside.
  if (created && (!platform::ClearExtendedAcl(workspace.get()) ||
                  !ListDirectory(workspace.get()).empty())) {
    Fail("transaction-owner", "新建私有工作区的 ACL 或内容异常。");
  }
  if (platform::ReadExtendedAcl(workspace.get()) != platform::ExtendedAcl::kNone) {
    Fail("transaction-owner", "恢复目录存在额外 ACL，拒绝授予安装权限。");
  }
  transaction.HoldWorkspace(workspace.release());
  transaction.ResolvedWorkspace();
}

void WriteJournal(MacTransaction& transaction, const TransactionJournal& journal) {
  const std::string text = SerializeJournal(journal);
  const int workspace = transaction.workspace();
  ScopedDescriptor file(::openat(workspace, kJournalTemp,
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_nlink != 1) {
    Fail("journal-write", "无法写入恢复记录。");
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(file.get(), text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Fail("journal-write", "恢复记录写入失败。");
    done += static_cast<std::size_t>(written);
  }
  // The bytes are on disk before the name points at them, and the name is
  // on disk before the next step moves anything.
  DurableSync(file.get());
  ReachTransactionTestPoint("journal-synced");
  if (::renameat(workspace, kJournalTemp, workspace, kJournal) != 0) {
    Fail("journal-write", "提交恢复记录失败。");
  }
  DurableSync(workspace);
}

void ClearTransaction(MacTransaction& transaction) {
  const int workspace = transaction.workspace();
  static const std::set<std::string> kAllowed = {kStage, kBackup, kJournal, kJournalTemp};
  for (const std::string& name : ListDirectory(workspace)) {
    if (kAllowed.count(name) == 0) {
      Fail("recovery-unknown", "恢复目录包含未知内容，保留现场。");
    }
  }
  // The journal goes last, so that a crash in the middle leaves a directory
  // the next recovery still understands.
  for (const char* name : {kStage, kBackup, kJournalTemp, kJournal}) RemoveTreeAt(workspace, name);
  DurableSync(workspace);
  transaction.CloseWorkspace();
  if (::unlinkat(transaction.parent(), transaction.workspace_name().c_str(), AT_REMOVEDIR) != 0) {
    Fail("cleanup-failed", "无法清理事务目录。");
  }
  DurableSync(transaction.parent());
}

namespace {

// The text of the journal as it stands, judged on the open file: a
// regular file below the size limit.
std::string ReadJournalText(int workspace) {
  ScopedDescriptor file(
      ::openat(workspace, kJournal, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) >= kJournalSizeLimit) {
    Fail("journal-invalid", "恢复记录无效。");
  }
  std::string text(kJournalSizeLimit, '\0');
  std::size_t size = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), text.data() + size, text.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("journal-invalid", "恢复记录无效。");
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    // A file that grew past the limit after fstat is refused the same way.
    if (size >= kJournalSizeLimit) Fail("journal-invalid", "恢复记录无效。");
  }
  text.resize(size);
  return text;
}

void RollBack(MacTransaction& transaction, const TransactionJournal& journal) {
  const MacPolicy& policy = transaction.policy();
  const int parent = transaction.parent();
  const int workspace = transaction.workspace();
  const char* target_name = transaction.target_name().c_str();

  const std::string current = DirectoryIdentity(transaction.ResolvedTarget());
  if (EntryExistsAt(workspace, kBackup)) {
    const fs::path backup = transaction.ResolvedWorkspace() / kBackup;
    if (DirectoryIdentity(backup) != journal.old_inode) {
      Fail("recovery-identity", "备份目录身份改变。");
    }
    if (!HasSeal(backup, policy, journal.old_version, journal.old_seal)) {
      Fail("recovery-identity", "备份签名封印改变。");
    }
  }
  if (!current.empty() && current != journal.old_inode) {
    // Only the very directory this transaction staged may be removed from
    // the target.
    if (journal.new_inode.empty() || current != journal.new_inode) {
      Fail("recovery-identity", "当前目录不是本事务暂存应用，拒绝删除。");
    }
    // The new bundle goes only when the old one is there to take its
    // place: with the backup gone, removing it would leave no application
    // at all and the scene could no longer be kept for a person to repair.
    if (!journal.old_inode.empty() && !EntryExistsAt(workspace, kBackup)) {
      Fail("recovery-restore", "旧应用恢复失败，请保留现场重试。");
    }
    RemoveTreeAt(parent, target_name);
    DurableSync(parent);
  }
  if (!journal.old_inode.empty() && DirectoryIdentity(transaction.ResolvedTarget()).empty()) {
    const bool restored =
        EntryExistsAt(workspace, kBackup) &&
        DirectoryIdentity(transaction.ResolvedWorkspace() / kBackup) == journal.old_inode &&
        platform::RenameExclusiveAt(workspace, kBackup, parent, target_name) == 0;
    if (!restored) Fail("recovery-restore", "旧应用恢复失败，请保留现场重试。");
    DurableSync(parent);
    DurableSync(workspace);
  }
  if (!journal.old_inode.empty() &&
      !HasSeal(transaction.ResolvedTarget(), policy, journal.old_version, journal.old_seal)) {
    Fail("recovery-restore", "恢复后的旧应用核验失败。");
  }
  ClearTransaction(transaction);
}

}  // namespace

void RecoverTransaction(MacTransaction& transaction) {
  const int workspace = transaction.workspace();
  if (!EntryExistsAt(workspace, kJournal)) {
    // Only the first journal write can have been interrupted: nothing else
    // has happened yet.
    for (const std::string& name : ListDirectory(workspace)) {
      if (name != kJournalTemp) Fail("recovery-unknown", "恢复目录缺少日志，保留现场。");
    }
    ClearTransaction(transaction);
    return;
  }

  const TransactionJournal journal =
      ReadRecoveryJournal(ReadJournalText(workspace), transaction.policy().product_id,
                          TargetLockIdentity(transaction.target()));

  if (journal.phase == "committed") {
    if (!HasSeal(transaction.ResolvedTarget(), transaction.policy(), journal.version,
                 journal.seal)) {
      Fail("installed-mismatch", "已提交应用与记录不符，保留备份。");
    }
    ClearTransaction(transaction);
  } else if (journal.phase == "preparing") {
    // Nothing has been moved yet, so a "backup.app" cannot be this
    // transaction's; it may be the only copy of someone's application.
    if (EntryExistsAt(workspace, kBackup)) {
      Fail("recovery-unknown", "恢复目录包含未知内容，保留现场。");
    }
    ClearTransaction(transaction);
  } else {
    RollBack(transaction, journal);
  }
}

}  // namespace installer
