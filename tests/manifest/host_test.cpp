#include "manifest/host.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "app/build_config.h"
#include "manifest/manifest_error_matchers.h"
#include "manifest/manifest_fixture.h"
#include "manifest/manifest_parser.h"

namespace installer {
namespace {

using testing::ThrowsError;
using testing::ThrowsManifestInvalid;

ReleaseManifest FixtureManifest() {
  // arm64 needs 13.3, x86_64 needs 14.1, windows/x64 needs 10.0.17763.
  return ParseManifest(testing::ValidManifestJson().dump(), false, testing::kProduct);
}

TEST(NativeHostTest, AnswersAsTheMacHostThisMachineStandsIn) {
  const Host host = NativeHost();
  EXPECT_EQ(host.platform, "macos");
  EXPECT_EQ(host.os_version, std::string(config::kHostOsVersion));
  struct utsname name;
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(host.arch, std::string(name.machine) == "aarch64" ? "arm64" : "x86_64");
  // The release build's stand-in version is a supported system.
  EXPECT_NO_THROW(CheckHostSupported(host));
}

TEST(MinimumOsVersionTest, WindowsOrElseMacOS) {
  EXPECT_EQ(MinimumOsVersion("windows"), "10.0.17763");
  EXPECT_EQ(MinimumOsVersion("macos"), "13.3");
  EXPECT_EQ(MinimumOsVersion("Windows"), "13.3");
  EXPECT_EQ(MinimumOsVersion(""), "13.3");
}

TEST(CheckHostSupportedTest, RefusesSystemsBelowTheBaseline) {
  for (const char* version : {"13.3", "13.3.0", "13.3.1", "14.5", "100.0"}) {
    SCOPED_TRACE(version);
    EXPECT_NO_THROW(CheckHostSupported(Host{"macos", "arm64", version}));
  }
  EXPECT_TRUE(ThrowsError([] { CheckHostSupported(Host{"macos", "arm64", "13.2"}); },
                          "os-too-old",
                          "当前系统版本 13.2，澄岚绘境至少需要 macOS 13.3。请先更新系统。", false));
  EXPECT_TRUE(ThrowsError([] { CheckHostSupported(Host{"windows", "x64", "10.0.17134"}); },
                          "os-too-old",
                          "当前系统版本 10.0.17134，澄岚绘境至少需要 Windows 10 1809（10.0.17763）"
                          "的 64 位系统。请先更新系统。",
                          false));
  EXPECT_NO_THROW(CheckHostSupported(Host{"windows", "x64", "10.0.22631"}));
  EXPECT_TRUE(ThrowsManifestInvalid([] { CheckHostSupported(Host{"macos", "arm64", "14"}); },
                                    "版本号格式错误"));
  EXPECT_TRUE(ThrowsManifestInvalid([] { CheckHostSupported(Host{"macos", "arm64", ""}); },
                                    "版本号格式错误"));
}

TEST(SelectPackageTest, ReturnsTheEntryOfTheHostCombination) {
  const ReleaseManifest manifest = FixtureManifest();
  const ReleasePackage& arm = SelectPackage(manifest, Host{"macos", "arm64", "13.3"}, "0.4.0");
  EXPECT_EQ(&arm, &manifest.packages[0]);
  const ReleasePackage& intel = SelectPackage(manifest, Host{"macos", "x86_64", "14.1"}, "1.0.0");
  EXPECT_EQ(&intel, &manifest.packages[1]);
  const ReleasePackage& windows =
      SelectPackage(manifest, Host{"windows", "x64", "10.0.17763"}, "0.4.0");
  EXPECT_EQ(&windows, &manifest.packages[2]);
}

TEST(SelectPackageTest, OutdatedInstallerIsRefusedBeforeAnyPackageIsLookedAt) {
  ReleaseManifest manifest = FixtureManifest();
  manifest.minimum_installer_version = "0.5.0";
  const std::string message = "当前小安装器 0.4.0，此版本至少需要 0.5.0。请从 " +
                              std::string(config::kDownloadPageUrl) + " 获取新版小安装器。";
  EXPECT_TRUE(ThrowsError(
      [&] { SelectPackage(manifest, Host{"macos", "arm64", "14.5"}, "0.4.0"); },
      "installer-too-old", message, false));
  // Also when nothing fits the host at all.
  EXPECT_TRUE(ThrowsError(
      [&] { SelectPackage(manifest, Host{"linux", "riscv64", "1.0"}, "0.4.0"); },
      "installer-too-old", message, false));
  EXPECT_NO_THROW(SelectPackage(manifest, Host{"macos", "arm64", "14.5"}, "0.5.0"));
  EXPECT_NO_THROW(SelectPackage(manifest, Host{"macos", "arm64", "14.5"}, "0.10.0"));
}

TEST(SelectPackageTest, NoFallbackToAnotherArchitecture) {
  ReleaseManifest manifest = FixtureManifest();
  manifest.packages.erase(manifest.packages.begin());  // only x86_64 and windows remain
  EXPECT_TRUE(ThrowsError(
      [&] { SelectPackage(manifest, Host{"macos", "arm64", "14.5"}, "0.4.0"); }, "no-version",
      "当前没有适用于此平台和架构的版本。", true));
}

TEST(SelectPackageTest, ComparisonsAreExact) {
  ReleaseManifest manifest = FixtureManifest();
  manifest.packages[0].platform = "macOS";  // what a parser would refuse
  EXPECT_TRUE(ThrowsError(
      [&] { SelectPackage(manifest, Host{"macos", "arm64", "14.5"}, "0.4.0"); }, "no-version",
      "当前没有适用于此平台和架构的版本。", true));
  EXPECT_TRUE(ThrowsError(
      [&] { SelectPackage(FixtureManifest(), Host{"macos", "ARM64", "14.5"}, "0.4.0"); },
      "no-version", "当前没有适用于此平台和架构的版本。", true));
}

TEST(SelectPackageTest, SystemOlderThanThePackageNeeds) {
  const ReleaseManifest manifest = FixtureManifest();
  EXPECT_TRUE(ThrowsError(
      [&] { SelectPackage(manifest, Host{"macos", "x86_64", "14.0"}, "0.4.0"); }, "os-too-old",
      "当前系统版本 14.0，此安装包至少需要 macOS 14.1。请先更新系统。", false));
  ReleaseManifest windows = manifest;
  windows.packages[2].minimum_os_version = "10.0.22000";
  EXPECT_TRUE(ThrowsError(
      [&] { SelectPackage(windows, Host{"windows", "x64", "10.0.19045"}, "0.4.0"); },
      "os-too-old", "当前系统版本 10.0.19045，此安装包至少需要 Windows x64 10.0.22000。请先更新系统。",
      false));
}

TEST(SelectPackageTest, MalformedVersionsSurfaceAsManifestInvalid) {
  const ReleaseManifest manifest = FixtureManifest();
  EXPECT_TRUE(ThrowsManifestInvalid(
      [&] { SelectPackage(manifest, Host{"macos", "arm64", "14.5"}, "0.4"); }, "版本号格式错误"));
  EXPECT_TRUE(ThrowsManifestInvalid(
      [&] { SelectPackage(manifest, Host{"macos", "arm64", "14.5"}, "0.4.0-rc.1"); },
      "预发布版本格式错误"));
  EXPECT_TRUE(ThrowsManifestInvalid(
      [&] { SelectPackage(manifest, Host{"macos", "arm64", "fourteen"}, "0.4.0"); },
      "版本号格式错误"));
}

}  // namespace
}  // namespace installer
