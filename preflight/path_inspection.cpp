#include "preflight/path_inspection.h"

#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "download/download_pruning.h"
#include "install/installed_product.h"
#include "manifest/release_rules.h"
#include "platform/private_tmp.h"
#include "preflight/entry_exists.h"
#include "preflight/install_record.h"
#include "preflight/location_rules.h"
#include "preflight/path_primitives.h"
#include "preflight/small_file.h"
#include "preflight/target_lock.h"
#include "preflight/volume_space.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

constexpr std::uintmax_t kMaxLegacyJournalBytes = 4194304;

[[noreturn]] void Fail(const char* code, const std::string& message) {
  throw PreflightError(code, message, false);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A missing target, an empty directory or an empty file.
bool IsFreshTarget(const fs::path& target) {
  const fs::file_status status = fs::symlink_status(target);
  if (status.type() == fs::file_type::not_found) return true;
  if (fs::is_directory(status)) return fs::is_empty(target);
  return fs::is_regular_file(status) && fs::file_size(target) == 0;
}

// The journal an older installer left in the workspace (schema 1): only the
// previous version is taken from it.
void ReadLegacyJournal(PathInspection& inspection, const fs::path& journal,
                       const std::string& target_identity) {
  RequireNoLink(journal);
  const fs::file_status status = fs::symlink_status(journal);
  if (!fs::is_regular_file(status) || fs::file_size(journal) > kMaxLegacyJournalBytes) {
    Fail("installed-unknown", "恢复记录无效。");
  }
  try {
    const std::optional<std::string> text = ReadSmallFile(journal, kMaxLegacyJournalBytes);
    if (!text) throw std::runtime_error("journal unreadable");
    const nlohmann::json doc = nlohmann::json::parse(*text);
    if (doc.at("schema") != 1 || doc.at("target").get<std::string>() != target_identity) {
      throw std::runtime_error("journal of another transaction");
    }
    const nlohmann::json& old = doc.at("old");
    if (!old.is_null()) {
      const std::string version = old.at("version").get<std::string>();
      ValidateVersion(version, false);
      inspection.installed_version = version;
    }
  } catch (const std::exception&) {
    Fail("installed-unknown", "恢复记录无效，请保留现场。");
  }
}

// Sums the regular files of an interrupted transaction's workspace; links
// and special files there are refused outright.
std::uint64_t WorkspaceBytes(const fs::path& workspace, const std::atomic<bool>& cancel) {
  std::uint64_t total = 0;
  for (fs::recursive_directory_iterator it(workspace), end; it != end; ++it) {
    CheckCancel(cancel);
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) Fail("cache-invalid", "缓存包含链接或重解析点。");
    if (fs::is_regular_file(status)) {
      total = CheckedAdd(total, it->file_size());
    } else if (!fs::is_directory(status)) {
      Fail("cache-invalid", "缓存包含特殊文件。");
    }
  }
  return total;
}

void InspectInstalled(PathInspection& inspection, const Host& host,
                      const std::atomic<bool>& cancel, const std::string& product_id) {
  bool recognised = false;
  try {
    recognised = ReadMacInstalled(inspection, product_id, cancel);
  } catch (const nlohmann::json::exception&) {
    // Only the transaction journal is JSON there: it cannot be read.
    Fail("installed-unknown", "恢复记录无效，请保留现场。");
  }
  if (recognised) return;

  const fs::path workspace = InstallWorkspace(inspection.target, product_id);
  if (EntryExists(workspace)) {
    RequireNoLink(workspace);
    const fs::path journal = workspace / "journal.json";
    if (EntryExists(journal)) {
      ReadLegacyJournal(inspection, journal, TargetLockIdentity(inspection.target));
    }
    inspection.existing_bytes = WorkspaceBytes(workspace, cancel);
    return;
  }
  if (IsFreshTarget(inspection.target)) return;
  ReadInstallRecord(inspection, product_id, host.platform, cancel);
}

fs::path SystemTemporaryDirectory(const Host& host) {
  if (host.platform == "macos") return platform::PrivateTmpDirectory();
  return fs::temp_directory_path();
}

void InspectTemporaryVolume(PathInspection& inspection, const Host& host) {
  std::optional<fs::path> directory;
  try {
    directory = SystemTemporaryDirectory(host);
    inspection.temp_volume = InspectVolume(*directory);
  } catch (const std::exception&) {
    std::string message = "无法使用系统临时目录";
    if (directory) message += " " + directory->string();
    message += host.platform == "windows"
                   ? "。请确认 TEMP 和 TMP 环境变量指向本机可写的磁盘后重试。"
                   : "。请检查该目录所在的磁盘后重试。";
    throw PreflightError("temp-unavailable", message, true);
  }
}

PathInspection Inspect(const std::string& location, const fs::path& cache_dir, const Host& host,
                       const std::atomic<bool>& cancel, const std::string& product_id,
                       const std::string& manifest_text) {
  PathInspection inspection;

  ValidateInstallPath(location, host.platform);
  CheckCancel(cancel);

  fs::path target = fs::path(location).lexically_normal();
  if (host.platform == "macos") target /= ProductBundleName(product_id);
  RequireNoLink(target);

  const fs::path existing_target = NearestExistingDirectory(target);
  inspection.target = fs::weakly_canonical(target);

  // Replacing the bundle needs write access both to an existing bundle and
  // to the directory that holds it.
  if (CanWriteDirectory(existing_target)) {
    inspection.needs_authorization =
        !CanWriteDirectory(NearestExistingDirectory(target.parent_path()));
  } else {
    inspection.needs_authorization = true;
  }

  if (!cache_dir.has_root_directory()) Fail("cache-invalid", "缓存目录必须是绝对路径。");
  if (PathContainsLinkOrReparse(cache_dir)) {
    Fail("cache-invalid", "下载缓存目录 " + cache_dir.string() +
                              " 经过符号链接或目录联接。请点击重试，选择“更换下载缓存目录”。");
  }
  inspection.cache_dir = fs::weakly_canonical(cache_dir);
  const fs::path existing_cache = NearestExistingDirectory(inspection.cache_dir);
  if (!CanWriteDirectory(existing_cache)) Fail("cache-unwritable", "下载缓存目录不可写。");

  const std::string target_identity = TargetLockIdentity(inspection.target);
  const std::string cache_identity = TargetLockIdentity(inspection.cache_dir);
  if (target_identity == cache_identity || StartsWith(cache_identity, target_identity + "/") ||
      StartsWith(target_identity, cache_identity + "/")) {
    Fail("cache-invalid", "缓存与产品目录不能互相嵌套。");
  }

  InspectInstalled(inspection, host, cancel, product_id);

  if (IsLinkOrReparse(inspection.cache_dir / "downloads-v1")) {
    Fail("cache-invalid", "下载缓存目录不能是链接或重解析点。");
  }
  if (!manifest_text.empty()) {
    PruneObsoleteDownloads(inspection, manifest_text, cancel, product_id);
  }

  inspection.target_volume = InspectVolume(existing_target);
  inspection.cache_volume = InspectVolume(existing_cache);
  if (host.platform == "windows" && !inspection.target_volume.supports_permissions) {
    Fail("path-volume", inspection.target_volume.mount_point +
                            " 无法保存 Windows 安装权限。请选择 NTFS 安装目录。");
  }
  InspectTemporaryVolume(inspection, host);
  return inspection;
}

}  // namespace

std::string ProductBundleName(const std::string& product_id) {
  return product_id == config::kTestProductId ? "VeloraInstallerTest.app" : "澄岚绘境.app";
}

PathInspection InspectPaths(const std::string& location, const fs::path& cache_dir,
                            const Host& host, const std::atomic<bool>& cancel,
                            const std::string& product_id, const std::string& manifest_text) {
  try {
    return Inspect(location, cache_dir, host, cancel, product_id, manifest_text);
  } catch (const fs::filesystem_error&) {
    throw PreflightError("path-inaccessible", "无法读取安装目录或缓存的空间、权限和文件信息。",
                         false);
  }
}

}  // namespace installer
