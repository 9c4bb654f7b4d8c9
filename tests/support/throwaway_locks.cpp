#include "support/temp_dir.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/private_tmp.h"
#include "platform/sha256.h"
#include "platform/unicode.h"

namespace installer::testing {
namespace {

namespace fs = std::filesystem;

// The name of the instance-lock file the installer keeps for a target: the
// digest of the target's identity (its canonical path, composed and
// lower-cased). Paths in a private temporary directory are canonical already.
std::optional<fs::path> LockFileOf(const fs::path& target) {
  std::optional<std::string> identity = platform::PrecomposedLowercase(target.string());
  if (!identity) return std::nullopt;
  while (identity->size() > 1 && identity->back() == '/') identity->pop_back();
  platform::Sha256Context context;
  context.Update(identity->data(), identity->size());
  return platform::PrivateTmpDirectory() /
         ("velora-cindral-pelmark-installer-" + platform::HexEncode(context.Final()) + ".lock");
}

// The bundle names a location gets a target of (ProductBundleName): a test
// often locks a target that it never creates.
const char* const kBundleNames[] = {"VeloraInstallerTest.app", "澄岚绘境.app"};
// The keys below a target that the disk image and the install executor lock
// (mac_image.cpp, mac_install.cpp); no file of these names ever exists.
const char* const kTargetKeys[] = {".macos-image", ".macos-executor"};

}  // namespace

void RemoveTargetLockFilesUnder(const fs::path& root) {
  std::vector<fs::path> targets;
  auto add_target = [&](const fs::path& path) {
    targets.push_back(path);
    for (const char* key : kTargetKeys) targets.push_back(path / key);
  };
  auto add = [&](const fs::path& path, bool directory) {
    add_target(path);
    if (!directory) return;
    for (const char* name : kBundleNames) add_target(path / name);
  };
  add(root, true);
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                           error),
       end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    add(it->path(), it->is_directory(ignored) && !it->is_symlink(ignored));
  }
  for (const fs::path& target : targets) {
    if (std::optional<fs::path> lock = LockFileOf(target)) unlink(lock->c_str());
  }
}

}  // namespace installer::testing
