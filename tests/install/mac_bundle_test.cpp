// The whole bundle check on real signed bundles, run as the unprivileged
// test account as the installer runs: the identity and version contract,
// the expected version, the entry executable and its architecture, and the
// seal that later steps compare.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "install/mac_bundle.h"
#include "manifest/host.h"
#include "support/preflight_error_matchers.h"
#include "support/signed_bundle.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::ThrowsPreflight;

const MacPolicy kPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};

std::string OtherArchitecture() { return NativeHost().arch == "arm64" ? "x86_64" : "arm64"; }

class MacBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The account must reach the bundles below the private directory.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }
  fs::path NewBundle(const std::vector<std::string>& arguments = {}) {
    const fs::path folder = dir_ / ("b" + std::to_string(count_++));
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    return testing::MakeSignedBundle(folder / "VeloraInstallerTest.app", arguments);
  }
  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(MacBundleTest, TheContractAndTheExecutableAreCheckedInOrder) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;   // to the fixture maker
    std::function<void(const fs::path&)> change;  // after signing, or empty
    std::string expected_version;
    const char* code;  // "" when the bundle passes
    const char* version;  // the version a passing bundle reports
  };
  const char* kIdentity = "bundle-identity";
  const Case cases[] = {
      {"a plain stable bundle", {}, {}, "", "", "1.2.3"},
      {"binary Info.plist", {"--binary-plist"}, {}, "", "", "1.2.3"},
      {"the expected version", {}, {}, "1.2.3", "", "1.2.3"},
      {"another expected version", {}, {}, "1.2.4", "installed-version", ""},
      {"release version with build 10000", {"--release-version", "--build", "10000"}, {}, "", "", "1.2.3"},
      {"release version with build 65535", {"--release-version", "--build", "65535"}, {}, "", "", "1.2.3"},
      {"release version with build 65536", {"--release-version", "--build", "65536"}, {}, "", kIdentity, ""},
      {"release version with a leading zero", {"--release-version", "--build", "01234"}, {}, "", kIdentity, ""},
      {"release version with six digits", {"--release-version", "--build", "100000"}, {}, "", kIdentity, ""},
      {"release version with build 0", {"--release-version", "--build", "0"}, {}, "", kIdentity, ""},
      {"release version with a non-digit build", {"--release-version", "--build", "12a"}, {}, "", kIdentity, ""},
      {"a prerelease with a release version",
       {"--version", "2.0.0-beta.3", "--release-version"}, {}, "2.0.0-beta.3", "", "2.0.0-beta.3"},
      {"a prerelease without a release version", {"--version", "2.0.0-beta.3"}, {}, "", kIdentity, ""},
      {"short version not the core", {"--release-version", "--set", "CFBundleShortVersionString=1.2"}, {}, "", kIdentity, ""},
      {"short version alone not a version", {"--set", "CFBundleShortVersionString=1.2"}, {}, "", "manifest-invalid", ""},
      {"bundle version not the version", {"--set", "CFBundleVersion=7"}, {}, "", kIdentity, ""},
      {"bundle version missing", {"--remove", "CFBundleVersion"}, {}, "", kIdentity, ""},
      {"no version at all", {"--remove", "CFBundleShortVersionString"}, {}, "", "manifest-invalid", ""},
      {"a version that is not one", {"--version", "1.2"}, {}, "", "manifest-invalid", ""},
      {"the product's identifier",
       {"--identifier", std::string(config::kBundleIdentifier)}, {}, "", "signature-invalid", ""},
      {"an entry that is not executable", {},
       [](const fs::path& app) { fs::permissions(app / "Contents/MacOS/Pelmark", fs::perms(0644)); }, "",
       "bundle-entry", ""},
      {"an executable for the other architecture", {"--arch", OtherArchitecture()}, {}, "", "bundle-architecture", ""},
      {"a universal executable", {"--arch", "universal"}, {}, "", "", "1.2.3"},
      {"an executable with a link out", {},
       [](const fs::path& app) { fs::create_symlink("/bin/sh", app / "Contents/MacOS/sh"); }, "", "bundle-invalid", ""},
      {"a hard link", {},
       [](const fs::path& app) { fs::create_hard_link(app / "Contents/PkgInfo", app.parent_path() / "PkgInfo"); },
       "", "bundle-invalid", ""},
      {"a FIFO", {},
       [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "Contents/Resources/f").c_str(), 0644), 0); }, "",
       "bundle-invalid", ""},
      {"a group-writable resource", {},
       [](const fs::path& app) { fs::permissions(app / "Contents/PkgInfo", fs::perms(0664)); }, "",
       "bundle-invalid", ""},
      {"a 100 MB Info.plist", {},
       [](const fs::path& app) { fs::resize_file(app / "Contents/Info.plist", 100u * 1048576u); }, "",
       "signature-invalid", ""},
      {"a changed resource", {},
       [](const fs::path& app) { testing::WriteFile(app / "Contents/Resources/AppIcon.icns", "changed"); }, "",
       "signature-invalid", ""},
  };
  for (const Case& c : cases) {
    const fs::path app = NewBundle(c.arguments);
    if (c.change) c.change(app);
    testing::RunAsTestAccount([&] {
      if (*c.code == '\0') {
        try {
          const VerifiedBundle verified = VerifyMacBundle(app, kPolicy, c.expected_version);
          EXPECT_EQ(verified.version, c.version) << c.name;
        } catch (const PreflightError& error) {
          ADD_FAILURE() << c.name << ": " << error.code << " " << error.what();
        }
      } else {
        EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacBundle(app, kPolicy, c.expected_version); }, c.code)) << c.name;
      }
    });
  }
}

TEST_F(MacBundleTest, MessagesOfTheBundleRules) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const fs::path identity = NewBundle({"--set", "CFBundleVersion=7"});
  const fs::path entry = NewBundle();
  fs::permissions(entry / "Contents/MacOS/Pelmark", fs::perms(0644));
  const fs::path arch = NewBundle({"--arch", OtherArchitecture()});
  const fs::path plain = NewBundle();
  testing::RunAsTestAccount([&] {
    EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacBundle(identity, kPolicy, ""); }, "bundle-identity",
                                "应用 bundle 身份或版本合同不匹配。"));
    EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacBundle(entry, kPolicy, ""); }, "bundle-entry", "应用缺少可执行入口。"));
    EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacBundle(arch, kPolicy, ""); }, "bundle-architecture",
                                "应用不包含本机架构。"));
    EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacBundle(plain, kPolicy, "9.9.9"); }, "installed-version",
                                "应用版本与固定清单不匹配。"));
  });
}

TEST_F(MacBundleTest, ATruncatedMachOIsNotThisMachinesCode) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const fs::path program = dir_ / "truncated";
  testing::WriteFile(program, std::string("\xcf\xfa\xed\xfe\x07\x00\x00", 7));
  fs::permissions(program, fs::perms(0755));
  const fs::path app = NewBundle({"--program", program.string()});
  testing::RunAsTestAccount([&] {
    EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacBundle(app, kPolicy, ""); }, "bundle-architecture"));
  });
}

TEST_F(MacBundleTest, TheSealFollowsSignedContentOnly) {
  const fs::path app = NewBundle();
  const VerifiedBundle first = VerifyMacBundle(app, kPolicy, "");
  ASSERT_EQ(first.seal.size(), 64u);
  EXPECT_EQ(first.seal.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(VerifyMacBundle(app, kPolicy, "").seal, first.seal) << "nothing changed";

  // A new signature over the same content (a new CMS blob with its own
  // signing time) seals the same code.
  testing::Resign(app);
  EXPECT_EQ(VerifyMacBundle(app, kPolicy, "").seal, first.seal) << "signed again, unchanged";

  testing::WriteFile(app / "Contents/Resources/Presets/default.json", "{\"exposure\": 0.5}\n");
  testing::Resign(app);
  const std::string resource_changed = VerifyMacBundle(app, kPolicy, "").seal;
  EXPECT_NE(resource_changed, first.seal) << "a sealed resource changed";

  const fs::path exe = app / "Contents/MacOS/Pelmark";
  std::string bytes = testing::ReadFile(exe);
  bytes.insert(100, "x");  // the old trailer is still at the end; signing replaces it
  testing::WriteFile(exe, bytes);
  testing::Resign(app);
  const std::string code_changed = VerifyMacBundle(app, kPolicy, "").seal;
  EXPECT_NE(code_changed, resource_changed) << "the code changed";
  EXPECT_NE(code_changed, first.seal);
}

TEST_F(MacBundleTest, ALargeBundleIsCountedWhole) {
  const fs::path app = NewBundle({"--resource-files", "40", "--resource-bytes", "5000000"});
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    if (entry.symlink_status().type() == fs::file_type::regular) total += entry.file_size();
  }
  EXPECT_EQ(VerifyMacBundle(app, kPolicy, "").bytes, total);
}

}  // namespace
}  // namespace installer
