#include "install/mac_policy.h"

#include <algorithm>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "install/installed_product.h"

namespace installer {
namespace {

bool KnownProduct(const std::string& product_id) {
  return product_id == config::kProductId || product_id == config::kTestProductId;
}

bool TestProduct(const std::string& product_id) { return product_id == config::kTestProductId; }

// [A-Z0-9]{10} over the whole text: the team id is put into the requirement
// unescaped, so nothing else may get through.
bool ValidTeamId(const std::string& team_id) {
  return team_id.size() == 10 && std::all_of(team_id.begin(), team_id.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

std::string MacPolicy::BundleName() const {
  return TestProduct(product_id) ? "VeloraInstallerTest.app" : "澄岚绘境.app";
}

std::string MacPolicy::Identifier() const { return ProductBundleIdentifier(product_id); }

void ValidateProductTarget(const std::string& product_id, const std::filesystem::path& target) {
  if (!KnownProduct(product_id)) {
    throw PreflightError("install-contract", "安装包产品、版本或文件合同无效。", false);
  }
  if (!TestProduct(product_id)) return;
  const bool isolated = std::any_of(target.begin(), target.end(), [](const std::filesystem::path& element) {
    return element.native() == "VeloraInstallerTest";
  });
  if (!isolated) {
    throw PreflightError("test-isolation", "测试产品仅允许安装到 VeloraInstallerTest 隔离目录下。", false);
  }
}

std::string MacRequirement(const MacPolicy& policy, bool helper) {
  Require(KnownProduct(policy.product_id) && ValidTeamId(policy.team_id), "publisher-unconfigured",
          "尚未配置可信 macOS 发布者身份。");
  std::string identifier = policy.Identifier();
  if (helper) {
    identifier = std::string(TestProduct(policy.product_id) ? config::kTestHelperSigningIdentifier
                                                            : config::kHelperSigningIdentifier);
  }
  return "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
         "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
         "leaf[subject.OU] = \"" +
         policy.team_id + "\" and identifier \"" + identifier + "\"";
}

}  // namespace installer
