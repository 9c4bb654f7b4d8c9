#include "transaction_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "install/mac_bundle.h"
#include "preflight/install_target.h"
#include "support/signed_bundle.h"
#include "support/test_account.h"

namespace installer::testing {
namespace fs = std::filesystem;

MacPolicy TestPolicy() {
  return MacPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
}

std::string SealOrWhy(const fs::path& path) {
  try {
    return VerifyMacBundle(path, TestPolicy(), "").seal;
  } catch (const PreflightError& error) {
    return "<not a valid bundle: " + error.code + " " + error.what() + ">";
  }
}

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; ++it) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void GiveToTestAccount(const fs::path& path) {
  const auto account = FindTestAccount();
  if (!account || ::geteuid() != 0) return;  // already the account, or cannot switch
  ::lchown(path.c_str(), account->uid, account->gid);
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (fs::recursive_directory_iterator it(path), end; it != end; ++it) {
    ::lchown(it->path().c_str(), account->uid, account->gid);
  }
}

TransactionScene::TransactionScene() {
  // The account must pass through the root to reach its own directory.
  fs::permissions(root_.path(), static_cast<fs::perms>(0755));
  old_bundle_ = root_ / "sources" / "old" / "Any.app";
  new_bundle_ = root_ / "sources" / "new" / "Any.app";
  // A few resources, so that a copy can be interrupted between files.
  for (const auto& [path, version] : {std::pair{old_bundle_, "1.0.0"}, {new_bundle_, "2.0.0"}}) {
    MakeSignedBundle(path, {"--version", version, "--resource-files", "8", "--resource-bytes",
                            "65536"});
  }
  old_seal_ = SealOrWhy(old_bundle_);
  new_seal_ = SealOrWhy(new_bundle_);
  fs::create_directory(work());
  GiveToTestAccount(work());
}

fs::path TransactionScene::workspace() const {
  return InstallWorkspace(target(), TestPolicy().product_id);
}

}  // namespace installer::testing
