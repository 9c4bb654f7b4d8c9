#include "helper/helper_run.h"

#include <unistd.h>

#include <exception>
#include <string_view>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "helper/helper_arguments.h"
#include "install/mac_image_install.h"
#include "install/mac_policy.h"
#include "platform/system_tool.h"

namespace installer {
namespace {

// The product whose bundle the target names: the helper installs the
// product or the test product, and nothing else.
MacPolicy PolicyForTarget(const std::filesystem::path& target) {
  for (std::string_view product : {config::kProductId, config::kTestProductId}) {
    MacPolicy policy{std::string(product), std::string(config::kPublisherTeamId)};
    if (target.filename() == policy.BundleName()) return policy;
  }
  throw PreflightError("install-target", "helper 只允许操作本产品固定 bundle。", false);
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

HelperOutcome RunHelper(const std::vector<std::string>& arguments) {
  try {
    const HelperRequest request = ParseHelperArguments(arguments);
    // Everything the helper runs as root must be beyond other users' reach;
    // a build setting that points elsewhere is named, not run.
    const std::string refusal =
        platform::ToolRefusal(platform::SystemToolPath("/usr/bin/hdiutil"));
    if (!refusal.empty()) {
      throw PreflightError("helper-tools", "helper 拒绝运行不受 root 保护的工具：" + refusal + "。",
                           false);
    }
    const MacPolicy policy = PolicyForTarget(request.target);
    InstallMacImage(request.image, request.target, policy, request.version, request.sha256, {});
    return {0, "installed " + request.version};
  } catch (const PreflightError& error) {
    return {1, OneLine(error.code + " " + error.what())};
  } catch (const std::exception& error) {
    return {1, OneLine(std::string("install-failed ") + error.what())};
  }
}

}  // namespace installer
