#include "preflight/install_record.h"

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "manifest/strict_json.h"
#include "preflight/cancel_check.h"
#include "preflight/path_links.h"
#include "preflight/small_file.h"
#include "preflight/target_lock.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxRecordBytes = 1048576;
constexpr int kMaxRecordDepth = 8;
constexpr std::string_view kMaintenanceTool = "installer-maintenance.exe";

// A record that breaks the format (as opposed to a rule that names its own
// error, such as a version check).
[[noreturn]] void Malformed(const char* what) { throw std::runtime_error(what); }

// Reads the record without following a link; the size is checked on the
// open file so that a file swapped in after the first look is caught too.
std::string ReadRecordText(const fs::path& path) {
  std::optional<std::string> text = ReadSmallFile(path, kMaxRecordBytes);
  if (!text) Malformed("install record unreadable");
  return std::move(*text);
}

// A relative path of plain elements, with nothing that could escape the
// target or mean something else on Windows.
void CheckOwnedEntry(const std::string& entry) {
  if (entry.empty()) Malformed("empty owned path");
  for (char c : entry) {
    if (c == '\0' || c == '\n' || c == '\r' || c == ':' || c == '\\') {
      Malformed("invalid character in owned path");
    }
  }
  if (entry.front() == '/') Malformed("absolute owned path");
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = entry.find('/', start);
    const std::string element = entry.substr(start, slash - start);
    if (element.empty() || element == "." || element == "..") {
      Malformed("invalid owned path element");
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

struct OwnedFile {
  fs::path path;
  bool present = false;
  std::uint64_t size = 0;
};

OwnedFile InspectOwnedFile(const fs::path& path) {
  RequireNoLink(path);
  OwnedFile owned{path};
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return owned;
  if (ec) throw fs::filesystem_error("status", path, ec);
  if (!fs::is_regular_file(status)) Malformed("owned file is not a regular file");
  owned.present = true;
  owned.size = fs::file_size(path);
  return owned;
}

void ReadRecord(PathInspection& inspection, const fs::path& record_path,
                const std::string& product_id, const std::string& platform,
                const std::atomic<bool>& cancel) {
  const std::string text = ReadRecordText(record_path);
  const StrictJsonResult parsed = ReadStrictJson(text, {kMaxRecordBytes, kMaxRecordDepth});
  if (parsed.fault != StrictJsonFault::kNone) Malformed("install record is not strict JSON");
  const nlohmann::json& doc = parsed.value;
  if (!doc.is_object() || doc.size() != 4) Malformed("install record members");
  for (const char* key : {"schema_version", "product", "version", "owned_files"}) {
    if (!doc.contains(key)) Malformed("install record members");
  }
  const nlohmann::json& schema = doc["schema_version"];
  if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() != 1) {
    Malformed("install record schema");
  }
  if (!doc["product"].is_string() || doc["product"].get<std::string>() != product_id) {
    Malformed("install record product");
  }
  if (!doc["version"].is_string()) Malformed("install record version");
  const std::string version = doc["version"].get<std::string>();
  ValidateVersion(version, false);
  const nlohmann::json& owned_files = doc["owned_files"];
  if (!owned_files.is_array() || owned_files.empty()) Malformed("install record owned files");

  std::vector<std::string> entries;
  bool lists_maintenance_tool = false;
  for (const nlohmann::json& item : owned_files) {
    if (!item.is_string()) Malformed("owned path is not a string");
    entries.push_back(item.get<std::string>());
    CheckOwnedEntry(entries.back());
    if (entries.back() == kMaintenanceTool) lists_maintenance_tool = true;
  }
  // A Windows installation keeps working from its maintenance tool even when
  // some of its other files were removed by hand.
  const bool others_may_be_missing = platform == "windows" && lists_maintenance_tool;

  std::uint64_t total = text.size();
  std::set<std::string> identities;
  for (const std::string& entry : entries) {
    CheckCancel(cancel);
    if (entry == kInstallRecordName) continue;
    const fs::path path = inspection.target / entry;
    const OwnedFile owned = InspectOwnedFile(path);
    if (!identities.insert(TargetLockIdentity(path)).second) Malformed("owned file listed twice");
    const bool required = !others_may_be_missing || entry == kMaintenanceTool;
    if (!owned.present && required) Malformed("owned file missing");
    if (owned.present) total = CheckedAdd(total, owned.size);
  }
  inspection.installed_version = version;
  inspection.existing_bytes = total;
}

}  // namespace

void ReadInstallRecord(PathInspection& inspection, const std::string& product_id,
                       const std::string& platform, const std::atomic<bool>& cancel) {
  const fs::path record_path = inspection.target / std::string(kInstallRecordName);
  if (!IsSmallRegularFile(record_path, kMaxRecordBytes)) {
    throw PreflightError("installed-unknown",
                         "安装目录已有内容，但缺少有效的产品安装记录。请选择空目录。", false);
  }
  try {
    ReadRecord(inspection, record_path, product_id, platform, cancel);
  } catch (const PreflightError& error) {
    if (error.code == "cancelled") throw;
    throw PreflightError("installed-unknown", "已有产品安装记录无效，拒绝覆盖。", false);
  } catch (const std::exception&) {
    throw PreflightError("installed-unknown", "已有产品安装记录或拥有文件无效，拒绝覆盖。", false);
  }
}

}  // namespace installer
