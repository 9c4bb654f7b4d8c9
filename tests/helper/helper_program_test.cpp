// The privileged helper as it really runs: signed, staged by the installer
// as the test account, copied, verified and started as root by the
// administrator command line through sudo. Whatever it is asked, root acts
// only on what it verified itself, and leaves no mount, no image directory
// and no root directory behind.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "install/mac_bundle.h"
#include "install/privileged_install.h"
#include "preflight/digest.h"
#include "preflight/target_lock.h"
#include "support/disk_image.h"
#include "support/hex_sha256.h"
#include "support/preflight_error_matchers.h"
#include "support/signed_bundle.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::ReadFile;

constexpr const char* kBundle = "VeloraInstallerTest.app";

class HelperProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
    if (geteuid() != 0) GTEST_SKIP() << "the helper's root side needs the tests to run as root";
    fs::permissions(dir_.path(), fs::perms(0755));
    policy_ = MacPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
    // Root-owned, as /Applications is: the account cannot write here.
    fs::create_directories(dir_ / "Applications");
    target_ = dir_ / "Applications/VeloraInstallerTest" / kBundle;
    helper_ = dir_ / "installer-helper";
    fs::copy_file(INSTALLER_HELPER_PROGRAM, helper_);
    testing::Resign(helper_, "publisher",
                    {"--identifier", std::string(config::kTestHelperSigningIdentifier)});
    root_image_prefix_ = "velora-image-0-" + Sha256(TargetLockIdentity(target_)).substr(0, 24);
    helper_dirs_ = testing::TempEntriesStartingWith("velora-helper-");
  }

  void TearDown() override {
    if (root_image_prefix_.empty()) return;
    EXPECT_TRUE(testing::MountPointsStartingWith("/tmp/" + root_image_prefix_).empty());
    EXPECT_TRUE(testing::TempEntriesStartingWith(root_image_prefix_).empty());
    EXPECT_TRUE(testing::LingeringTempEntries("velora-helper-", helper_dirs_).empty());
  }

  fs::path Image(const std::string& version, std::string& digest) {
    const fs::path source = dir_ / ("source-" + version);
    testing::MakeSignedBundle(source / kBundle, {"--version", version});
    const fs::path image = dir_ / ("Pelmark-" + version + ".dmg");
    testing::MakeDiskImage(source, image);
    fs::permissions(image, fs::perms(0644));
    digest = testing::HexSha256(ReadFile(image));
    return image;
  }

  static DownloadResult Download(const fs::path& image, const fs::path& target,
                                 const std::string& version, const std::string& digest) {
    auto preflight = std::make_shared<PreflightResult>();
    preflight->manifest.version = version;
    preflight->paths.target = target;
    ReleaseFile file;
    file.sha256 = digest;
    preflight->package.files.push_back(file);
    return DownloadResult{preflight, {image}};
  }

  testing::TempDir dir_;
  MacPolicy policy_;
  fs::path target_;
  fs::path helper_;
  std::string root_image_prefix_;
  std::vector<std::string> helper_dirs_;
};

TEST_F(HelperProgramTest, InstallsAndUpgradesAsRootIntoARootOwnedDirectory) {
  for (const std::string version : {"2.1.0", "2.2.0"}) {
    SCOPED_TRACE(version);
    std::string digest;
    const fs::path image = Image(version, digest);
    const DownloadResult download = Download(image, target_, version, digest);
    testing::RunAsTestAccount([&] {
      ASSERT_NE(access(target_.parent_path().parent_path().c_str(), W_OK), 0);
      bool started = false;
      EXPECT_EQ(RunPrivilegedInstall(download, [&] { started = true; }, policy_, helper_), 0u);
      EXPECT_TRUE(started);
      // The account sees the installed bundle, whole and verified.
      EXPECT_EQ(VerifyMacBundle(target_, policy_, version).version, version);
    });
    struct stat status;
    ASSERT_EQ(lstat(target_.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u) << "the bundle was not installed by root";
    EXPECT_EQ(status.st_mode & 07777, 0755u);
  }
}

TEST_F(HelperProgramTest, WhatTheHelperRefusesReachesTheUserWithItsCode) {
  std::string digest;
  const fs::path image = Image("2.1.0", digest);
  const fs::path link = dir_ / "link.dmg";
  fs::create_symlink(image, link);
  const std::string other_digest(64, 'e');
  struct Case {
    const char* name;
    DownloadResult download;
    const char* helper_code;  // the code the helper's answer names
  };
  const std::vector<Case> cases = {
      {"an image that is not the one of the manifest",
       Download(image, target_, "2.1.0", other_digest), "artifact-changed"},
      {"an image reached through a link", Download(link, target_, "2.1.0", digest), "install-path"},
      {"a target outside a test directory",
       Download(image, dir_ / "Applications" / kBundle, "2.1.0", digest), "test-isolation"},
      {"a target of another bundle name",
       Download(image, dir_ / "Applications/VeloraInstallerTest/Other.app", "2.1.0", digest),
       "helper-arguments"},
      {"a target spelled with ..",
       Download(image, dir_ / "Applications/x/../VeloraInstallerTest" / kBundle, "2.1.0", digest),
       "helper-arguments"},
      {"a relative image", Download("Pelmark-2.1.0.dmg", target_, "2.1.0", digest),
       "helper-arguments"},
      {"a version the rules refuse", Download(image, target_, "2.1", digest), "helper-arguments"},
      {"the version the image does not hold", Download(image, target_, "2.1.1", digest),
       "installed-version"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing::RunAsTestAccount([&] {
      const PreflightError error = testing::Caught(
          [&] { RunPrivilegedInstall(test.download, {}, policy_, helper_); });
      EXPECT_EQ(error.code, "authorization-install");
      EXPECT_NE(std::string(error.what()).find(std::string(" ") + test.helper_code + " "),
                std::string::npos)
          << error.what();
    });
    EXPECT_FALSE(fs::exists(fs::symlink_status(target_)));
    EXPECT_FALSE(fs::exists(dir_ / "Applications" / kBundle));
  }
}

// Directories another user made under the name root's image directories of
// this target carry are never entered, detached or removed by the helper.
TEST_F(HelperProgramTest, LeftoversPlantedByTheUserAreLeftAlone) {
  std::string digest;
  const fs::path image = Image("2.1.0", digest);
  const fs::path victim = dir_ / "victim";
  fs::create_directories(victim);
  testing::WriteFile(victim / "keep", "root's file\n");
  // Looks like a leftover, but belongs to the account; and a link with the
  // name, to a root-owned directory. (The body runs in a child process, so
  // the names are chosen here.)
  const fs::path owned = fs::path("/tmp") / (root_image_prefix_ + "-plant1");
  const fs::path link = fs::path("/tmp") / (root_image_prefix_ + "-plant2");
  testing::RunAsTestAccount([&] {
    fs::create_directory(owned);
    fs::permissions(owned, fs::perms(0700));
    fs::create_directory_symlink(victim, owned / "volume");
    testing::WriteFile(owned / "lock", "");
    fs::create_directory_symlink(victim, link);
    EXPECT_EQ(RunPrivilegedInstall(Download(image, target_, "2.1.0", digest), {}, policy_, helper_),
              0u);
  });
  EXPECT_TRUE(fs::is_directory(owned));
  EXPECT_TRUE(fs::is_symlink(owned / "volume"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(victim / "keep"), "root's file\n");
  for (const fs::path& path : {owned, link}) fs::remove_all(path);
}

// The program's own contract, run directly: one line, and the exit status.
TEST_F(HelperProgramTest, AnswersOneLineAndItsStatus) {
  std::string output;
  EXPECT_EQ(testing::RunCommand({INSTALLER_HELPER_PROGRAM, "install", "--help"}, &output), 1);
  EXPECT_EQ(output.rfind("helper-arguments ", 0), 0u) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  EXPECT_EQ(testing::RunCommand({INSTALLER_HELPER_PROGRAM}, &output), 1);
  EXPECT_EQ(output.rfind("helper-arguments ", 0), 0u) << output;
}

}  // namespace
}  // namespace installer
