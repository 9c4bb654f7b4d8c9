#include "transaction_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "install/mac_bundle.h"
#include "preflight/install_target.h"
#include "support/test_account.h"

namespace installer::testing {
namespace fs = std::filesystem;

MacPolicy TestPolicy() {
  return MacPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
}

void MakeSignedBundle(const fs::path& path, const std::string& version, int resource_files,
                      std::uint64_t resource_bytes) {
  const std::vector<std::string> args = {
      INSTALLER_MAKE_BUNDLE,
      "--output", path.string(),
      "--program", INSTALLER_FIXTURE_PROGRAM,
      "--identity", std::string(INSTALLER_TEST_SIGNING_DIR) + "/publisher",
      "--identifier", std::string(config::kTestBundleIdentifier),
      "--version", version,
      "--resource-files", std::to_string(resource_files),
      "--resource-bytes", std::to_string(resource_bytes)};
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("make-bundle failed for " + path.string());
  }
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
  MakeSignedBundle(old_bundle_, "1.0.0");
  MakeSignedBundle(new_bundle_, "2.0.0");
  old_seal_ = SealOrWhy(old_bundle_);
  new_seal_ = SealOrWhy(new_bundle_);
  fs::create_directory(work());
  GiveToTestAccount(work());
}

fs::path TransactionScene::workspace() const {
  return InstallWorkspace(target(), TestPolicy().product_id);
}

}  // namespace installer::testing
