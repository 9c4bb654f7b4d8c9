#include "install/mac_code.h"

#include <algorithm>
#include <optional>

#include "app/preflight_error.h"
#include "platform/code_signature.h"
#include "platform/executable_architecture.h"
#include "platform/unicode.h"

namespace installer {

void VerifyMacCode(const std::filesystem::path& path, const std::string& requirement) {
  // The path becomes a file URL and the requirement a string first; both
  // conversions refuse text that is not well-formed UTF-8.
  Require(platform::PrecomposedLowercase(path.native()).has_value() &&
              platform::PrecomposedLowercase(requirement).has_value(),
          "path-invalid", "路径不是 UTF-8。");
  const std::optional<platform::StaticCode> code = platform::StaticCodeCreateWithPath(path);
  const std::optional<platform::Requirement> parsed = platform::RequirementCreateWithString(requirement);
  Require(code && parsed && platform::StaticCodeCheckValidity(*code, *parsed).valid(),
          "signature-invalid", "代码签名、Developer ID 发布者或应用身份不匹配。");
}

void VerifyMacExecutableArchitecture(const std::filesystem::path& executable,
                                     const std::string& architecture) {
  const bool known = architecture == "arm64" || architecture == "x86_64";
  const platform::ExecutableArchitectureList slices =
      known ? platform::ExecutableArchitectures(executable) : platform::ExecutableArchitectureList{};
  const bool found = known && slices.ok() &&
                     std::find(slices.architectures.begin(), slices.architectures.end(), architecture) !=
                         slices.architectures.end();
  Require(found, "bundle-architecture", "应用不包含本机架构。");
}

}  // namespace installer
