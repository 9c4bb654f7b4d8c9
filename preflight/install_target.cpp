#include "preflight/install_target.h"

#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "preflight/digest.h"
#include "preflight/target_lock.h"

namespace installer {
namespace fs = std::filesystem;

std::string CheckInstalledVersion(const std::string& release_version,
                                  const std::string& installed_version) {
  if (installed_version.empty()) return "fresh";
  ValidateVersion(installed_version, false);
  const int order = CompareVersions(release_version, installed_version);
  if (order < 0) throw PreflightError("downgrade", "已安装的版本更新，禁止自动降级。", false);
  return order == 0 ? "reinstall" : "upgrade";
}

fs::path InstallWorkspace(const fs::path& target, const std::string& product_id) {
  const std::string digest = Sha256(TargetLockIdentity(target));
  // "/a/X.app/", "/a/X.app/." and "/a/X.app/b/.." all name "/a/X.app"; its
  // sibling is in "/a", never inside the target.
  fs::path named = target.lexically_normal();
  while (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
  return named.parent_path() / ("." + product_id + "-" + digest.substr(0, 24) + ".transaction");
}

}  // namespace installer
