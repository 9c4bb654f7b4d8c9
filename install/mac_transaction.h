// The private transaction directory beside an install target and the steps
// that change it: opening it through held descriptors, the durable journal,
// recovery from whatever phase a run stopped in, and clearing it.
//
// Every path operation goes through the two held descriptors (the target's
// parent and the transaction directory), so a symbolic link swapped into the
// target's ancestry after opening redirects nothing. Where a path is
// unavoidable (the bundle checks take paths), it is the held directory's
// present real path, read again from the descriptor at each use.
//
// Durability order: every move is followed by a sync of both directories
// before the next journal phase is written; every journal write is
// "journal.tmp" written and synced, renamed over "journal.json", then the
// directory synced.
#ifndef INSTALLER_INSTALL_MAC_TRANSACTION_H_
#define INSTALLER_INSTALL_MAC_TRANSACTION_H_

#include <filesystem>
#include <memory>
#include <string>

#include "install/mac_policy.h"
#include "install/transaction_journal.h"

namespace installer {

class MacTransaction {
 public:
  MacTransaction(std::filesystem::path target, MacPolicy policy);
  ~MacTransaction();
  MacTransaction(const MacTransaction&) = delete;
  MacTransaction& operator=(const MacTransaction&) = delete;

  const std::filesystem::path& target() const { return target_; }
  const MacPolicy& policy() const { return policy_; }
  // The target's last element, the bundle's name in the parent.
  const std::string& target_name() const { return target_name_; }
  // The transaction directory's name in the parent.
  const std::string& workspace_name() const { return workspace_name_; }

  int parent() const { return parent_; }
  // -1 when the transaction directory does not exist (or is not open).
  int workspace() const { return workspace_; }
  bool has_workspace() const { return workspace_ >= 0; }

  // The real paths as they are now. Throw "install-path" "无法解析持有的目录。"
  // when the held directory has no path any more.
  std::filesystem::path ResolvedParent() const;
  std::filesystem::path ResolvedTarget() const;
  std::filesystem::path ResolvedWorkspace() const;

  // Takes ownership of the descriptors.
  void HoldParent(int fd);
  void HoldWorkspace(int fd);
  void CloseWorkspace();

 private:
  std::filesystem::path target_;
  MacPolicy policy_;
  std::string target_name_;
  std::string workspace_name_;
  int parent_ = -1;
  int workspace_ = -1;
};

// Opens the transaction of `target` (which must end in the policy's bundle
// name below an absolute parent): walks the parent from "/" without
// following links, creating missing directories with mode 0755, and opens
// the private directory, creating it (mode 0700, no ACL) when `create` is
// set. Throws "install-path", "install-target", "transaction-path",
// "transaction-owner", "install-sync", and the errors of the path and
// product checks.
std::unique_ptr<MacTransaction> OpenTransaction(const std::filesystem::path& target,
                                                const MacPolicy& policy, bool create);

// Opens the existing transaction directory relative to the held parent and
// checks that it is private (owned by the effective user, mode 0700, no
// ACL); `created` says it was just made, and its ACL is then emptied first.
// Throws "transaction-owner" or "install-path".
void OpenWorkspace(MacTransaction& transaction, bool created);

// Writes `journal` durably as "journal.json" (see the order above). Throws
// "journal-write" or "install-sync".
void WriteJournal(MacTransaction& transaction, const TransactionJournal& journal);

// Brings an open transaction directory back to a final state: confirms a
// committed install or rolls back to the previous bundle, then clears the
// directory. Whatever it cannot prove to be its own is left exactly as found,
// with the error naming why. Throws "journal-invalid", "journal-identity",
// "installed-mismatch", "recovery-identity", "recovery-restore",
// "recovery-unknown", "cleanup-failed", "install-sync", and the JSON
// library's errors for a journal that cannot be read.
void RecoverTransaction(MacTransaction& transaction);

// Removes the transaction directory, which may hold only "stage.app",
// "backup.app", "journal.tmp" and "journal.json". Throws "recovery-unknown"
// for anything else (nothing is removed then), or "cleanup-failed".
void ClearTransaction(MacTransaction& transaction);

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_TRANSACTION_H_
