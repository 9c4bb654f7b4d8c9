#include "install/mac_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <system_error>
#include <utility>

#include "app/preflight_error.h"
#include "download/download_set.h"
#include "install/mac_application.h"
#include "install/mac_image.h"
#include "install/mac_image_install.h"
#include "install/privileged_install.h"
#include "preflight/install_target.h"
#include "preflight/path_directories.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

const PreflightResult& Preflight(const DownloadResult& result) {
  RequireContract(result.preflight != nullptr);
  return *result.preflight;
}

const fs::path& Target(const DownloadResult& result) { return Preflight(result).paths.target; }
const std::string& Version(const DownloadResult& result) {
  return Preflight(result).manifest.version;
}
// A macOS package is one disk image; an empty list is a broken contract
// that the service reports as a failed install.
const fs::path& ImageFile(const DownloadResult& result) { return result.files.at(0); }
const std::string& ImageSha256(const DownloadResult& result) {
  return Preflight(result).package.files.at(0).sha256;
}

// Every directory of the existing bundle must be writable by us; links are
// neither followed nor judged, since the transaction moves them as they are.
bool TreeIsWritable(const fs::path& root) {
  if (!CanWriteDirectory(root)) return false;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    const fs::file_status status = it->symlink_status(error);
    if (error) return false;
    if (fs::is_directory(status) && !CanWriteDirectory(it->path())) return false;
  }
  return !error;
}

}  // namespace

MacBackend::MacBackend(MacPolicy policy, fs::path helper)
    : policy_(std::move(policy)), helper_(std::move(helper)) {}

void MacBackend::Prepare(const DownloadResult& result, const std::atomic<bool>& cancel) {
  prepared_.reset();
  Require(::geteuid() != 0 && ::geteuid() == ::getuid(), "installer-privilege",
          "安装器必须以普通用户运行。");
  VerifyDownloadSet(result, cancel, report_progress);
  ValidateProductTarget(policy_.product_id, Target(result));
  Require(Preflight(result).manifest.product == policy_.product_id, "product-mismatch",
          "清单不是本产品。");

  // A failure closes the image quietly (its destructor) before the error
  // propagates; a clean close reports its own failure.
  MacImage image = OpenMacImage(ImageFile(result), ImageSha256(result), Target(result));
  const fs::path bundle = MacImageBundle(image, policy_);
  VerifiedBundle verified = VerifyMacBundle(bundle, policy_, Version(result));
  CloseMacImage(image);
  prepared_ = std::move(verified);
}

bool MacBackend::NeedsAuthorization(const DownloadResult& result) {
  const fs::path& target = Target(result);
  if (!CanWriteDirectory(NearestExistingDirectory(target.parent_path()))) return true;

  std::error_code error;
  const fs::file_status status = fs::symlink_status(target, error);
  // A target we cannot even look at may well exist: only root can tell.
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    return true;
  }
  if (fs::exists(status) && !TreeIsWritable(target)) return true;

  const fs::path workspace = InstallWorkspace(target, policy_.product_id);
  struct stat workspace_status {};
  if (::lstat(workspace.c_str(), &workspace_status) == 0) {
    // Only root can recover or clear a transaction another user left.
    return workspace_status.st_uid != ::geteuid();
  }
  Require(errno == ENOENT || errno == ENOTDIR, "recovery-owner", "无法读取恢复目录。");
  return false;
}

uint32_t MacBackend::Install(const DownloadResult& result, const std::function<void()>& started) {
  QuitMacApplication(Target(result), policy_, waits);
  if (NeedsAuthorization(result)) {
    return RunPrivilegedInstall(result, started, policy_, helper_);
  }
  if (started) started();
  InstallMacImage(ImageFile(result), Target(result), policy_, Version(result),
                  ImageSha256(result), nullptr);
  return 0;
}

void MacBackend::VerifyInstalled(const DownloadResult& result) {
  const VerifiedBundle installed = VerifyMacBundle(Target(result), policy_, Version(result));
  Require(prepared_.has_value() && installed.seal == prepared_->seal, "installed-mismatch",
          "落地应用封印不匹配。");
}

void MacBackend::LaunchInstalled(const DownloadResult& result) {
  LaunchMacApplication(Target(result), policy_, Version(result), waits);
}

std::unique_ptr<InstallBackend> MakeMacInstallBackend(MacPolicy policy, fs::path helper) {
  return std::make_unique<MacBackend>(std::move(policy), std::move(helper));
}

}  // namespace installer
