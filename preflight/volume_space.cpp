#include "preflight/volume_space.h"

#include <algorithm>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>

#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "platform/volume.h"

namespace installer {
namespace {

constexpr std::uint64_t kMiB = 1048576;
// Working room on the install volume beside a staged copy, and on the
// temporary volume for the installer's own files.
constexpr std::uint64_t kSlackBytes = 4 * kMiB;

std::string Amount(std::uint64_t bytes) {
  std::ostringstream text;
  if (bytes < kMiB) {
    text << bytes << " 字节";
  } else {
    text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / kMiB << " MiB";
  }
  return text.str();
}

struct Need {
  VolumeSpace volume;
  std::uint64_t bytes = 0;
  std::string purposes;
  std::string code;
};

void AddNeed(std::map<std::string, Need>* needs, const VolumeSpace& volume, std::uint64_t bytes,
             const std::string& purpose, const std::string& code) {
  if (volume.id.empty()) {
    throw PreflightError("space-unknown", "无法取得安装、缓存或临时磁盘的身份。", false);
  }
  if (bytes == 0) return;
  auto [it, inserted] = needs->try_emplace(volume.id, Need{volume, bytes, purpose, code});
  if (inserted) return;
  Need& need = it->second;
  // Two readings of one volume taken at different moments: trust the
  // smaller figure.
  if (volume.available_bytes < need.volume.available_bytes) {
    need.volume.available_bytes = volume.available_bytes;
  }
  need.purposes += "、" + purpose;
  need.bytes = CheckedAdd(need.bytes, bytes);
}

}  // namespace

VolumeSpace InspectVolume(const std::filesystem::path& directory) {
  const std::optional<platform::VolumeStatus> status = platform::ReadVolumeStatus(directory);
  if (!status) throw PreflightError("space-unknown", "无法读取磁盘空间或卷身份。", false);
  if (status->read_only) throw PreflightError("volume-readonly", "目标磁盘为只读。", false);
  if (status->block_size != 0 &&
      status->available_blocks > std::numeric_limits<std::uint64_t>::max() / status->block_size) {
    throw PreflightError("space-overflow", "磁盘空间数据溢出。", false);
  }
  VolumeSpace space;
  space.id = std::to_string(status->device);
  space.available_bytes = status->block_size * status->available_blocks;
  space.supports_permissions = true;
  space.mount_point = status->mount_point;
  return space;
}

void RequireVolumeSpace(const VolumeSpace& space, std::uint64_t needed,
                        const std::string& purposes, const std::string& code) {
  if (space.available_bytes >= needed) return;
  const std::string& name = space.mount_point.empty() ? space.id : space.mount_point;
  throw PreflightError(code,
                       name + " 用于" + purposes + "，需要 " + Amount(needed) + "，可用 " +
                           Amount(space.available_bytes) + "，还差 " +
                           Amount(needed - space.available_bytes) + "。",
                       true);
}

SpacePlan CheckSpace(const ReleasePackage& package, const PathInspection& paths,
                     std::optional<std::uint64_t> download_bytes) {
  // A staging figure of exactly twice the installed size plus the slack
  // counts two full copies; the install volume is planned for one copy plus
  // the slack instead. Any other staging figure is taken as written.
  std::uint64_t staging = package.staging_bytes;
  if (staging >= kSlackBytes && staging % 2 == 0 &&
      (staging - kSlackBytes) / 2 == package.installed_bytes) {
    staging = CheckedAdd(package.installed_bytes, kSlackBytes);
  }

  SpacePlan plan;
  plan.install_bytes = std::max(package.installed_bytes, staging);
  std::uint64_t package_total = 0;
  for (const ReleaseFile& file : package.files) package_total = CheckedAdd(package_total, file.bytes);
  plan.cache_bytes = download_bytes.value_or(package_total);
  plan.same_volume = paths.target_volume.id == paths.cache_volume.id;

  // Keyed by volume identity so that each volume is checked once with
  // everything it must hold.
  std::map<std::string, Need> needs;
  AddNeed(&needs, paths.target_volume, plan.install_bytes, "安装", "space-insufficient");
  AddNeed(&needs, paths.cache_volume, plan.cache_bytes, "下载缓存", "cache-space-insufficient");
  if (!paths.temp_volume.id.empty()) {
    const std::uint64_t temp_bytes =
        package.platform == "macos" ? CheckedAdd(package_total, kSlackBytes) : kSlackBytes;
    AddNeed(&needs, paths.temp_volume, temp_bytes, "系统临时文件", "temp-space-insufficient");
  }
  for (const auto& [id, need] : needs) {
    RequireVolumeSpace(need.volume, need.bytes, need.purposes, need.code);
  }
  return plan;
}

}  // namespace installer
