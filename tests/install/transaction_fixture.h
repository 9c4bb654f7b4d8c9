// The scene of the install-transaction tests: two signed bundles of the
// test product (an old and a new release) made by the fixture maker, and an
// install location owned by the unprivileged test account, below a
// "VeloraInstallerTest" element as the test product requires.
#ifndef INSTALLER_TESTS_INSTALL_TRANSACTION_FIXTURE_H_
#define INSTALLER_TESTS_INSTALL_TRANSACTION_FIXTURE_H_

#include <filesystem>
#include <string>
#include <vector>

#include "install/mac_policy.h"
#include "support/temp_dir.h"

namespace installer::testing {

MacPolicy TestPolicy();

// The seal of the bundle at `path` when it verifies, else "<not a valid
// bundle: reason>" (so a comparison failure names the cause).
std::string SealOrWhy(const std::filesystem::path& path);

// Every name directly in `directory`, sorted; empty when it does not exist.
std::vector<std::string> Names(const std::filesystem::path& directory);

// Copies a tree as it is (links as links, modes kept).
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives `path` and everything below it to the test account.
void GiveToTestAccount(const std::filesystem::path& path);

class TransactionScene {
 public:
  // Makes "old" 1.0.0 and "new" 2.0.0 bundles and the location
  // root/work/VeloraInstallerTest/Apps (the last two elements not created).
  TransactionScene();

  const std::filesystem::path& old_bundle() const { return old_bundle_; }
  const std::filesystem::path& new_bundle() const { return new_bundle_; }
  const std::string& old_seal() const { return old_seal_; }
  const std::string& new_seal() const { return new_seal_; }
  // The directory that holds the install location; owned by the account.
  std::filesystem::path work() const { return root_ / "work"; }
  std::filesystem::path parent() const { return work() / "VeloraInstallerTest" / "Apps"; }
  std::filesystem::path target() const { return parent() / "VeloraInstallerTest.app"; }
  std::filesystem::path workspace() const;
  const TempDir& root() const { return root_; }

 private:
  TempDir root_;
  std::filesystem::path old_bundle_;
  std::filesystem::path new_bundle_;
  std::string old_seal_;
  std::string new_seal_;
};

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_INSTALL_TRANSACTION_FIXTURE_H_
