#include "install/mac_bundle.h"

#include <unistd.h>

#include <atomic>
#include <optional>

#include "app/preflight_error.h"
#include "install/bundle_members.h"
#include "install/mac_code.h"
#include "manifest/host.h"
#include "manifest/release_rules.h"
#include "platform/code_signature.h"
#include "platform/property_list.h"
#include "preflight/digest.h"
#include "preflight/small_file.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

// Far above any real Info.plist; a larger one reads as empty and fails the
// version rule instead of being read.
constexpr std::uint64_t kMaxInfoPlistBytes = 1048576;

// Absent members and members that are not strings read as empty text.
std::string Text(const PropertyListDictionary& dict, const char* key) {
  const auto found = dict.find(key);
  return found != dict.end() && found->second ? *found->second : std::string();
}

// 1 to 5 decimal digits, no leading zero, below 65536.
bool ValidBuildNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || text[0] < '1' || text[0] > '9') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(text) < 65536;
}

bool SingleElement(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && fs::path(name).filename() == name;
}

}  // namespace

VerifiedBundle VerifyMacBundle(const fs::path& bundle, const MacPolicy& policy,
                               const std::string& expected_version) {
  VerifiedBundle verified;
  verified.bytes = CheckBundleMembers(bundle, false);
  VerifyMacCode(bundle, MacRequirement(policy, false));

  const PropertyListDictionary info = ParsePropertyListDictionary(
      ReadSmallFile(bundle / "Contents" / "Info.plist", kMaxInfoPlistBytes).value_or(""));
  const bool has_release_version = info.count("TQReleaseVersion") != 0;
  const std::string version =
      Text(info, has_release_version ? "TQReleaseVersion" : "CFBundleShortVersionString");
  ValidateVersion(version, false);

  const std::string build = Text(info, "CFBundleVersion");
  const std::string executable = Text(info, "CFBundleExecutable");
  const bool contract =
      Text(info, "CFBundleIdentifier") == policy.Identifier() &&
      (has_release_version ? ValidBuildNumber(build) : build == version) &&
      Text(info, "CFBundleShortVersionString") == VersionCore(version) &&
      (has_release_version || VersionChannel(version) == "stable") && SingleElement(executable);
  Require(contract, "bundle-identity", "应用 bundle 身份或版本合同不匹配。");
  Require(expected_version.empty() || version == expected_version, "installed-version",
          "应用版本与固定清单不匹配。");

  const fs::path entry = bundle / "Contents" / "MacOS" / executable;
  Require(::access(entry.c_str(), X_OK) == 0, "bundle-entry", "应用缺少可执行入口。");
  VerifyMacExecutableArchitecture(entry, NativeHost().arch);

  const std::atomic<bool> never_cancelled{false};
  const std::string resources_digest =
      FileSha256(bundle / "Contents" / "_CodeSignature" / "CodeResources", never_cancelled, {});
  const std::optional<platform::StaticCode> code = platform::StaticCodeCreateWithPath(bundle);
  const std::optional<platform::SigningInformation> signing =
      code ? platform::StaticCodeCopySigningInformation(*code) : std::nullopt;
  Require(signing.has_value(), "signature-invalid", "无法读取签名封印。");
  Require(!signing->unique.empty(), "signature-invalid", "签名缺少代码身份。");

  verified.version = version;
  verified.seal = Sha256(resources_digest + signing->unique);
  return verified;
}

}  // namespace installer
