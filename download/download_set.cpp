#include "download/download_set.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "preflight/digest.h"
#include "preflight/path_links.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

// The package shapes the installer knows how to install.
bool KnownPackageShape(const ReleasePackage& package) {
  if (package.platform == "windows") return package.arch == "x64" && package.format == "nsis";
  if (package.platform == "macos") {
    return (package.arch == "arm64" || package.arch == "x86_64") && package.format == "dmg" &&
           package.files.size() == 1;
  }
  return false;
}

[[noreturn]] void ArtifactChanged() {
  throw PreflightError("artifact-changed", "执行前安装制品缺损或已改变，请重新下载。", true);
}

}  // namespace

void VerifyDownloadSet(const DownloadResult& result, const std::atomic<bool>& cancel,
                       const std::function<void(double)>& progress) {
  RequireContract(result.preflight != nullptr && !result.files.empty() &&
                  result.files.size() == result.preflight->package.files.size());
  const ReleasePackage& package = result.preflight->package;
  RequireContract(KnownPackageShape(package));

  std::uint64_t total = 0;
  for (const ReleaseFile& file : package.files) total = CheckedAdd(total, file.bytes);
  std::uint64_t done = 0;
  const fs::path dir = result.files.front().parent_path();

  for (std::size_t index = 0; index < result.files.size(); ++index) {
    const fs::path& path = result.files[index];
    const ReleaseFile& file = package.files[index];
    SafePath(path, true);
    RequireContract(path.is_absolute() && path.parent_path() == dir &&
                    path.filename().string() == file.name);

    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size != file.bytes) ArtifactChanged();
    std::function<void(std::uint64_t)> hashed;
    if (progress && total != 0) {
      hashed = [&](std::uint64_t bytes) {
        progress(static_cast<double>(done + std::min(bytes, file.bytes)) /
                 static_cast<double>(total));
      };
    }
    // The digest settles it: bytes appended after the size was read make
    // the digest differ too.
    if (FileSha256(path, cancel, hashed) != file.sha256) ArtifactChanged();
    done += file.bytes;
  }
}

}  // namespace installer
