#include "tools/demo-product/product_info.h"

#include <system_error>

#include "platform/bundle_info.h"

namespace installer::demo_product {

std::optional<std::filesystem::path> OwnBundle() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return contents.parent_path();
}

std::string BundleReleaseVersion(const std::filesystem::path& bundle) {
  const auto info = platform::BundleInfoDictionary(bundle);
  if (!info) return "";
  const std::string release = platform::BundleInfoString(*info, "TQReleaseVersion");
  if (!release.empty()) return release;
  return platform::BundleInfoString(*info, "CFBundleShortVersionString");
}

}  // namespace installer::demo_product
