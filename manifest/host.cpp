#include "manifest/host.h"

#include <optional>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "platform/system_info.h"

namespace installer {
namespace {

constexpr char kWindowsBaseline[] = "10.0.17763";
constexpr char kMacBaseline[] = "13.3";

}  // namespace

Host NativeHost() {
  std::optional<std::string> version = OsProductVersion();
  if (!version) throw PreflightError("platform-unsupported", "无法读取 macOS 版本。", false);
  // The hardware answers, not the process: a translated installer on Apple
  // silicon still picks the arm64 package.
  return Host{"macos", HardwareIsArm64() ? "arm64" : "x86_64", *version};
}

std::string MinimumOsVersion(const std::string& platform) {
  return platform == "windows" ? kWindowsBaseline : kMacBaseline;
}

void CheckHostSupported(const Host& host) {
  const std::string baseline = MinimumOsVersion(host.platform);
  if (CompareVersions(host.os_version, baseline) >= 0) return;
  const std::string requirement = host.platform == "windows"
                                      ? "Windows 10 1809（" + baseline + "）的 64 位系统"
                                      : "macOS " + baseline;
  throw PreflightError("os-too-old",
                       "当前系统版本 " + host.os_version + "，澄岚绘境至少需要 " + requirement +
                           "。请先更新系统。",
                       false);
}

const ReleasePackage& SelectPackage(const ReleaseManifest& manifest, const Host& host,
                                    const std::string& installer_version) {
  ValidateVersion(installer_version, false);
  if (CompareVersions(installer_version, manifest.minimum_installer_version) < 0) {
    throw PreflightError("installer-too-old",
                         "当前小安装器 " + installer_version + "，此版本至少需要 " +
                             manifest.minimum_installer_version + "。请从 " +
                             std::string(config::kDownloadPageUrl) + " 获取新版小安装器。",
                         false);
  }
  for (const ReleasePackage& candidate : manifest.packages) {
    if (candidate.platform != host.platform || candidate.arch != host.arch) continue;
    if (CompareVersions(host.os_version, candidate.minimum_os_version) >= 0) return candidate;
    const std::string system = host.platform == "windows" ? "Windows x64 " : "macOS ";
    throw PreflightError("os-too-old",
                         "当前系统版本 " + host.os_version + "，此安装包至少需要 " + system +
                             candidate.minimum_os_version + "。请先更新系统。",
                         false);
  }
  throw PreflightError("no-version", "当前没有适用于此平台和架构的版本。", true);
}

}  // namespace installer
