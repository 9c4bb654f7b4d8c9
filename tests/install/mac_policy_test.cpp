// The product and publisher rules: which targets a product may be installed
// to, and the requirement text every signature check is made against.
#include <gtest/gtest.h>

#include <string>

#include "app/build_config.h"
#include "install/mac_policy.h"
#include "support/preflight_error_matchers.h"

namespace installer {
namespace {

using testing::ThrowsPreflight;

const std::string kProduct(config::kProductId);
const std::string kTest(config::kTestProductId);

TEST(MacPolicy, NamesAndIdentifiersFollowTheProduct) {
  EXPECT_EQ((MacPolicy{kTest, "Q7TQ4C2P8M"}.BundleName()), "VeloraInstallerTest.app");
  EXPECT_EQ((MacPolicy{kProduct, "Q7TQ4C2P8M"}.BundleName()), "澄岚绘境.app");
  EXPECT_EQ((MacPolicy{"someone-else", ""}.BundleName()), "澄岚绘境.app");
  EXPECT_EQ((MacPolicy{kTest, ""}.Identifier()), config::kTestBundleIdentifier);
  EXPECT_EQ((MacPolicy{kProduct, ""}.Identifier()), config::kBundleIdentifier);
}

TEST(ValidateProductTarget, AcceptsKnownProductsAndIsolatesTheTestProduct) {
  struct Case {
    const char* name;
    std::string product;
    const char* target;
    const char* code;  // "" when accepted
  };
  const Case cases[] = {
      {"product anywhere", kProduct, "/Applications/澄岚绘境.app", ""},
      {"test product inside the isolation folder", kTest,
       "/home/u/VeloraInstallerTest/VeloraInstallerTest.app", ""},
      {"isolation folder higher up", kTest, "/tmp/VeloraInstallerTest/a/b/VeloraInstallerTest.app", ""},
      {"test product in the system applications folder", kTest, "/Applications/VeloraInstallerTest.app",
       "test-isolation"},
      {"isolation name only as a prefix", kTest, "/tmp/VeloraInstallerTestX/VeloraInstallerTest.app",
       "test-isolation"},
      {"isolation name in another case", kTest, "/tmp/veloraInstallerTest/VeloraInstallerTest.app",
       "test-isolation"},
      {"unknown product", "velora-cindral-other", "/Applications/x.app", "install-contract"},
      {"empty product", "", "/Applications/x.app", "install-contract"},
  };
  for (const Case& c : cases) {
    const auto call = [&] { ValidateProductTarget(c.product, c.target); };
    if (*c.code == '\0') {
      EXPECT_NO_THROW(call()) << c.name;
      continue;
    }
    const PreflightError error = testing::Caught(call);
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_FALSE(error.retryable) << c.name;
    EXPECT_STREQ(error.what(), std::string(c.code) == "test-isolation"
                                   ? "测试产品仅允许安装到 VeloraInstallerTest 隔离目录下。"
                                   : "安装包产品、版本或文件合同无效。")
        << c.name;
  }
}

TEST(MacRequirement, IsTheExactTextForTheBundleAndTheHelper) {
  const std::string head =
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "
      "\"AB12CD34EF\" and identifier \"";
  EXPECT_EQ(MacRequirement({kProduct, "AB12CD34EF"}, false), head + std::string(config::kBundleIdentifier) + "\"");
  EXPECT_EQ(MacRequirement({kTest, "AB12CD34EF"}, false), head + std::string(config::kTestBundleIdentifier) + "\"");
  EXPECT_EQ(MacRequirement({kProduct, "AB12CD34EF"}, true),
            head + std::string(config::kHelperSigningIdentifier) + "\"");
  EXPECT_EQ(MacRequirement({kTest, "AB12CD34EF"}, true),
            head + std::string(config::kTestHelperSigningIdentifier) + "\"");
}

TEST(MacRequirement, RefusesAnUnconfiguredPublisher) {
  struct Case {
    const char* name;
    std::string product;
    std::string team;
  };
  const Case cases[] = {
      {"lower case", kProduct, "ab12cd34ef"},
      {"eleven characters", kProduct, "AB12CD34EF1"},
      {"nine characters", kProduct, "AB12CD34E"},
      {"empty", kProduct, ""},
      {"a quote", kProduct, "AB12CD34E\""},
      {"a space", kProduct, "AB12 CD34E"},
      {"unknown product", "other", "AB12CD34EF"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ThrowsPreflight([&] { MacRequirement({c.product, c.team}, false); }, "publisher-unconfigured",
                                "尚未配置可信 macOS 发布者身份。"))
        << c.name;
  }
}

}  // namespace
}  // namespace installer
