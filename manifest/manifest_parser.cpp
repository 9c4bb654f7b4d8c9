#include "manifest/manifest_parser.h"

#include <set>
#include <utility>

#include "manifest/host.h"
#include "manifest/release_rules.h"
#include "manifest/strict_json.h"

namespace installer {
namespace {

using Json = nlohmann::json;

constexpr char kJsonError[] = "JSON 语法、UTF-8 或字段类型错误";
constexpr char kSchemaOrProduct[] = "协议或产品不匹配";
constexpr char kBaselineOrFormat[] = "系统基线或包格式错误";
constexpr char kBadArtifactName[] = "制品文件名、角色或扩展名无效，或名称重复";

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Characters a path may hold without escaping: unreserved, sub-delims, ":",
// "@" and "/". Anything else would have to be percent-encoded.
bool PlainPathChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// `names` holds the lower-cased names seen so far in the package: names must
// stay distinct on case-insensitive file systems.
ReleaseFile ParseFile(const Json& object, const ReleasePackage& package,
                      const std::string& version, bool test_mode, std::set<std::string>& names) {
  RequireExactKeys(object, {"name", "role", "url", "bytes", "sha256"});
  ReleaseFile file;
  file.name = RequireString(object, "name");
  file.role = RequireString(object, "role");
  file.url = RequireString(object, "url");
  file.sha256 = RequireString(object, "sha256");
  file.bytes = RequireByteCount(object, "bytes");
  if (!ValidArtifactName(file.name, package.format, file.role)) {
    ThrowManifestInvalid(kBadArtifactName);
  }
  if (!names.insert(AsciiLower(file.name)).second) ThrowManifestInvalid(kBadArtifactName);
  if (!ValidSha256(file.sha256)) ThrowManifestInvalid("SHA-256 无效");
  ValidateUrl(file.url, test_mode);
  if (!IsImmutableArtifactPath(file.url, version, file.name)) {
    ThrowManifestInvalid("制品 URL 不是对应版本及文件的不可变路径");
  }
  return file;
}

ReleasePackage ParsePackage(const Json& object, const std::string& version, bool test_mode,
                            std::set<std::string>& combinations) {
  RequireExactKeys(object, {"platform", "arch", "minimum_os_version", "format",
                            "installed_bytes", "staging_bytes", "files"});
  ReleasePackage package;
  package.platform = RequireString(object, "platform");
  package.arch = RequireString(object, "arch");
  package.minimum_os_version = RequireString(object, "minimum_os_version");
  package.format = RequireString(object, "format");

  const std::string combination = package.platform + "/" + package.arch;
  bool is_windows = false;
  if (combination == "windows/x64") {
    is_windows = true;
  } else if (combination != "macos/arm64" && combination != "macos/x86_64") {
    ThrowManifestInvalid("不支持的平台组合");
  }
  if (!combinations.insert(combination).second) ThrowManifestInvalid("重复平台组合");

  ValidateVersion(package.minimum_os_version, true);
  if (CompareVersions(package.minimum_os_version, MinimumOsVersion(package.platform)) < 0) {
    ThrowManifestInvalid(kBaselineOrFormat);
  }
  if (package.format != (is_windows ? "nsis" : "dmg")) ThrowManifestInvalid(kBaselineOrFormat);

  package.installed_bytes = RequireByteCount(object, "installed_bytes");
  package.staging_bytes = RequireByteCount(object, "staging_bytes");

  const Json& files = object.at("files");
  if (!files.is_array() || files.empty()) ThrowManifestInvalid("制品列表为空");
  std::set<std::string> names;
  int installers = 0;
  for (const Json& entry : files) {
    ReleaseFile file = ParseFile(entry, package, version, test_mode, names);
    if (file.role == "installer") ++installers;
    package.files.push_back(std::move(file));
  }
  const bool one_body = is_windows ? installers == 1 : package.files.size() == 1;
  if (!one_body) ThrowManifestInvalid("安装主体必须唯一");
  return package;
}

ReleaseManifest ParseDocument(const Json& root, bool test_mode,
                              const std::string& expected_product) {
  RequireExactKeys(root,
                   {"schema_version", "product", "version", "minimum_installer_version", "packages"});
  const Json& schema = root.at("schema_version");
  if (!schema.is_number_unsigned() || schema.get<uint64_t>() != 1) {
    ThrowManifestInvalid(kSchemaOrProduct);
  }
  if (RequireString(root, "product") != expected_product) ThrowManifestInvalid(kSchemaOrProduct);

  ReleaseManifest manifest;
  manifest.version = RequireString(root, "version");
  manifest.minimum_installer_version = RequireString(root, "minimum_installer_version");
  ValidateVersion(manifest.version, false);
  if (VersionChannel(manifest.minimum_installer_version) != "stable") {
    ThrowManifestInvalid("最低安装器版本必须为三段数字");
  }

  const Json& packages = root.at("packages");
  if (!packages.is_array() || packages.empty()) ThrowManifestInvalid("包列表为空");
  std::set<std::string> combinations;
  for (const Json& entry : packages) {
    manifest.packages.push_back(ParsePackage(entry, manifest.version, test_mode, combinations));
  }
  manifest.product = expected_product;
  return manifest;
}

}  // namespace

void RequireExactKeys(const Json& value, const std::vector<std::string_view>& keys) {
  if (!value.is_object() || value.size() != keys.size()) {
    ThrowManifestInvalid("字段缺失或存在未知字段");
  }
  for (std::string_view key : keys) {
    if (!value.contains(key)) ThrowManifestInvalid("缺少字段 " + std::string(key));
  }
}

std::string RequireString(const Json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) ThrowManifestInvalid(key + " 必须为字符串");
  return it->get<std::string>();
}

uint64_t RequireByteCount(const Json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) {
    ThrowManifestInvalid(key + " 必须为正整数字节数");
  }
  const uint64_t bytes = it->get<uint64_t>();
  if (bytes < 1 || bytes > kMaxByteCount) ThrowManifestInvalid(key + " 越界");
  return bytes;
}

bool IsImmutableArtifactPath(const std::string& url, const std::string& version,
                             const std::string& name) {
  // The path is cut from the text itself, as the URL rules read it: the
  // authority holds no "/", the path runs from the first "/" after "//" to
  // the end, and an immutable address has no query.
  if (url.find('?') != std::string::npos) return false;
  const size_t authority = url.find("//");
  if (authority == std::string::npos) return false;
  const size_t start = url.find('/', authority + 2);
  if (start == std::string::npos) return false;
  const std::string_view path = std::string_view(url).substr(start);
  for (char c : path) {
    if (c == '%' || !PlainPathChar(c)) return false;
  }
  if (path.find("/../") != std::string_view::npos || path.find("/./") != std::string_view::npos) {
    return false;
  }
  if (path.find("/" + version + "/") == std::string_view::npos) return false;
  return EndsWith(path, "/" + name);
}

ReleaseManifest ParseManifest(std::string_view text, bool test_mode,
                              const std::string& expected_product) {
  const StrictJsonResult document =
      ReadStrictJson(text, StrictJsonLimits{kManifestMaxBytes, kManifestMaxDepth});
  switch (document.fault) {
    case StrictJsonFault::kNone:
      break;
    case StrictJsonFault::kSize:
      ThrowManifestInvalid("空清单或清单超过 1 MiB");
    case StrictJsonFault::kDuplicateKey:
      ThrowManifestInvalid("重复字段");
    case StrictJsonFault::kTooDeep:
      ThrowManifestInvalid("嵌套层级过深");
    case StrictJsonFault::kSyntax:
      ThrowManifestInvalid(kJsonError);
  }
  try {
    return ParseDocument(document.value, test_mode, expected_product);
  } catch (const nlohmann::json::exception&) {
    // A type or range error while reading a value; the rules above are
    // written to catch every such case first, this keeps a missed one a
    // manifest rejection.
    ThrowManifestInvalid(kJsonError);
  }
}

}  // namespace installer
