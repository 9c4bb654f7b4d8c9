#include "install/mac_image_install.h"

#include <sys/stat.h>

#include "app/preflight_error.h"
#include "install/mac_bundle.h"
#include "install/mac_install.h"
#include "preflight/install_target.h"

namespace installer {
namespace fs = std::filesystem;

fs::path MacImageBundle(const MacImage& image, const MacPolicy& policy) {
  const fs::path bundle = image.volume() / policy.BundleName();
  struct stat status;
  if (lstat(bundle.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw PreflightError("bundle-missing", "镜像缺少本产品完整应用。", true);
  }
  return bundle;
}

void InstallMacImage(const fs::path& image_file, const fs::path& target, const MacPolicy& policy,
                     const std::string& version, const std::string& expected_sha256,
                     const std::function<void(const std::string& stage)>& on_stage) {
  MacImage image = OpenMacImage(image_file, expected_sha256, target);
  if (on_stage) on_stage("image-mounted");
  const fs::path bundle = MacImageBundle(image, policy);
  VerifyMacBundle(bundle, policy, version);
  const fs::path staged = InstallWorkspace(target, policy.product_id) / "stage.app";
  InstallMacBundle(bundle, target, policy, version, [&](const std::string& stage) {
    // The staged copy carries the same quarantine state as the download.
    if (stage == "stage") CopyImageQuarantine(image, staged);
    if (on_stage) on_stage(stage);
  });
  CloseMacImage(image);
}

}  // namespace installer
