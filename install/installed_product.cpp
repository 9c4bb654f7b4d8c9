#include "install/installed_product.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "platform/property_list.h"
#include "preflight/entry_exists.h"
#include "preflight/install_target.h"
#include "preflight/path_links.h"
#include "preflight/small_file.h"
#include "preflight/target_lock.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMaxInfoPlistBytes = 1048576;
constexpr std::uint64_t kMaxJournalBytes = 16384;

[[noreturn]] void Refuse(const char* message) {
  throw PreflightError("installed-unknown", message, false);
}

// Sums the sizes of the regular files below `root` without following links,
// checking the cancel flag before each entry.
std::uint64_t SumRegularFiles(const fs::path& root, std::uint64_t total,
                              const std::atomic<bool>& cancel) {
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (cancel.load()) throw PreflightError("cancelled", "已取消预检。", false);
    if (it->symlink_status().type() == fs::file_type::regular) {
      total = CheckedAdd(total, it->file_size());
    }
  }
  return total;
}

bool ReadInstalledBundle(PathInspection& inspection, const std::string& product_id,
                         const std::atomic<bool>& cancel) {
  const fs::path contents = inspection.target / "Contents";
  const fs::path info = contents / "Info.plist";
  if (!EntryExists(info)) return false;
  if (IsLinkOrReparse(contents) || IsLinkOrReparse(info) ||
      !IsSmallRegularFile(info, kMaxInfoPlistBytes)) {
    Refuse("应用信息文件无效。");
  }

  // An unreadable file is read as an empty dictionary and so fails the
  // identifier check below.
  const PropertyListDictionary dict =
      ParsePropertyListDictionary(ReadSmallFile(info, kMaxInfoPlistBytes).value_or(""));
  const auto identifier = dict.find("CFBundleIdentifier");
  if (identifier == dict.end() || identifier->second != ProductBundleIdentifier(product_id)) {
    Refuse("安装目录已有其他产品。");
  }
  auto version = dict.find("TQReleaseVersion");
  if (version == dict.end()) version = dict.find("CFBundleShortVersionString");
  if (version == dict.end() || !version->second) Refuse("安装目录已有其他产品。");

  inspection.installed_version = *version->second;
  ValidateVersion(*version->second, false);
  inspection.existing_bytes = SumRegularFiles(inspection.target, inspection.existing_bytes, cancel);
  return true;
}

bool ReadInterruptedTransaction(PathInspection& inspection, const fs::path& workspace,
                                const std::string& product_id,
                                const std::atomic<bool>& cancel) {
  if (IsLinkOrReparse(workspace)) Refuse("恢复目录不能为链接。");
  // A directory this process cannot read belongs to a run with other
  // rights; the install will take the privileged route and recover it there.
  if (::access(workspace.c_str(), R_OK | X_OK) != 0) return true;

  const fs::path journal = workspace / "journal.json";
  if (EntryExists(journal)) {
    if (IsLinkOrReparse(journal) || !IsSmallRegularFile(journal, kMaxJournalBytes)) {
      Refuse("恢复记录无效。");
    }
    std::optional<std::string> text = ReadSmallFile(journal, kMaxJournalBytes);
    if (!text) Refuse("恢复记录无效。");
    const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/true,
                                                     /*ignore_comments=*/false);
    // A journal of another format is left to the generic inspection.
    if (doc.value("schema", nlohmann::json(0)) != 2) return false;
    if (doc.at("target").get<std::string>() != TargetLockIdentity(inspection.target) ||
        doc.at("product").get<std::string>() != product_id) {
      Refuse("恢复记录身份不符。");
    }
    const std::string old_version = doc.at("old_version").get<std::string>();
    if (!old_version.empty()) {
      ValidateVersion(old_version, false);
      inspection.installed_version = old_version;
    }
  }
  inspection.existing_bytes = SumRegularFiles(workspace, inspection.existing_bytes, cancel);
  return true;
}

}  // namespace

std::string ProductBundleIdentifier(const std::string& product_id) {
  return std::string(product_id == config::kTestProductId ? config::kTestBundleIdentifier
                                                  : config::kBundleIdentifier);
}

bool ReadMacInstalled(PathInspection& inspection, const std::string& product_id,
                      const std::atomic<bool>& cancel) {
  const fs::path workspace = InstallWorkspace(inspection.target, product_id);
  if (EntryExists(workspace)) {
    return ReadInterruptedTransaction(inspection, workspace, product_id, cancel);
  }
  return ReadInstalledBundle(inspection, product_id, cancel);
}

}  // namespace installer
