// The whole disk-image install as the test account: real signed bundles in
// real squashfs images, attached with squashfuse, installed through the
// transaction. Hostile images end with their codes, the target untouched,
// and nothing mounted or left in the temporary directory.
#include "install/mac_image_install.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "install/mac_bundle.h"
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
using testing::RunAsTestAccount;
using testing::ThrowsPreflight;

constexpr const char* kBundle = "VeloraInstallerTest.app";
constexpr const char* kQuarantine = "user.com.apple.quarantine";

class MacImageInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
    account_ = *testing::FindTestAccount();
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directories(dir_ / "apps/VeloraInstallerTest");
    fs::permissions(dir_ / "apps", fs::perms(0755));
    chown((dir_ / "apps/VeloraInstallerTest").c_str(), account_.uid, account_.gid);
    target_ = dir_ / "apps/VeloraInstallerTest" / kBundle;
    policy_ = MacPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
    image_prefix_ = "velora-image-" + std::to_string(account_.uid) + "-" +
                    Sha256(TargetLockIdentity(target_)).substr(0, 24) + "-";
  }

  void TearDown() override {
    if (image_prefix_.empty()) return;
    EXPECT_TRUE(testing::MountPointsStartingWith("/tmp/" + image_prefix_).empty());
    EXPECT_TRUE(testing::TempEntriesStartingWith(image_prefix_).empty());
  }

  // An image holding the tree `prepare` lays out in an empty directory;
  // returns the image path (readable by the account) and sets `digest`.
  fs::path Image(const std::string& name, const std::function<void(const fs::path&)>& prepare,
                 std::string& digest) {
    const fs::path source = dir_ / ("source-" + name);
    fs::create_directories(source);
    prepare(source);
    const fs::path image = dir_ / (name + ".dmg");
    testing::MakeDiskImage(source, image);
    fs::permissions(image, fs::perms(0644));
    digest = testing::HexSha256(ReadFile(image));
    return image;
  }

  static void Bundle(const fs::path& source, const std::vector<std::string>& arguments) {
    testing::MakeSignedBundle(source / kBundle, arguments);
  }

  testing::TempDir dir_;
  testing::TestAccount account_;
  fs::path target_;
  MacPolicy policy_;
  std::string image_prefix_;
};

TEST_F(MacImageInstallTest, InstallsTheVerifiedBundleWithTheDownloadsQuarantineMark) {
  std::string digest;
  const fs::path image =
      Image("good", [](const fs::path& source) { Bundle(source, {"--version", "2.1.0"}); }, digest);
  const std::string mark = "0083;6571f00d;Safari;2D1E4E5A-7C1F-4E55-9C40-5A0E61B6A7B3";
  ASSERT_EQ(setxattr(image.c_str(), kQuarantine, mark.data(), mark.size(), 0), 0);
  RunAsTestAccount([&] {
    std::vector<std::string> stages;
    InstallMacImage(image, target_, policy_, "2.1.0", digest,
                    [&](const std::string& stage) { stages.push_back(stage); });
    EXPECT_EQ(stages, (std::vector<std::string>{"image-mounted", "preparing", "stage", "prepared",
                                                "backup", "applied-moved", "applied", "verified",
                                                "committed"}));
    EXPECT_EQ(VerifyMacBundle(target_, policy_, "2.1.0").version, "2.1.0");
    char value[256];
    const ssize_t size = lgetxattr(target_.c_str(), kQuarantine, value, sizeof value);
    ASSERT_GT(size, 0);
    EXPECT_EQ(std::string(value, static_cast<size_t>(size)), mark);
    struct stat status;
    ASSERT_EQ(lstat(target_.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, getuid());
  });
}

TEST_F(MacImageInstallTest, HostileImagesAreRefusedAndTheTargetIsUntouched) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> prepare;
    const char* code;
  };
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "Contents");
  const std::vector<Case> cases = {
      {"no bundle at all",
       [](const fs::path& source) { testing::WriteFile(source / "README", "empty\n"); },
       "bundle-missing"},
      {"the bundle is a link out of the volume",
       [&](const fs::path& source) { fs::create_directory_symlink(outside, source / kBundle); },
       "bundle-missing"},
      {"a member links out of the volume",
       [](const fs::path& source) {
         Bundle(source, {"--version", "2.1.0"});
         fs::create_symlink("../../../../../../etc/passwd",
                            source / kBundle / "Contents/Resources/escape");
       },
       "bundle-invalid"},
      {"the bundle of another product",
       [](const fs::path& source) {
         Bundle(source, {"--version", "2.1.0", "--identifier", std::string(config::kBundleIdentifier)});
       },
       "signature-invalid"},
      {"signed by another team",
       [](const fs::path& source) {
         Bundle(source, {"--version", "2.1.0"});
         testing::Resign(source / kBundle, "other-team");
       },
       "signature-invalid"},
      {"another version", [](const fs::path& source) { Bundle(source, {"--version", "2.0.0"}); },
       "installed-version"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string digest;
    const fs::path image = Image(std::to_string(&test - cases.data()), test.prepare, digest);
    RunAsTestAccount([&] {
      EXPECT_TRUE(ThrowsPreflight(
          [&] { InstallMacImage(image, target_, policy_, "2.1.0", digest, {}); }, test.code));
      EXPECT_FALSE(fs::exists(fs::symlink_status(target_)));
      EXPECT_TRUE(fs::is_empty(target_.parent_path()));
      EXPECT_TRUE(testing::TempEntriesStartingWith(image_prefix_).empty());
      EXPECT_TRUE(testing::MountPointsStartingWith("/tmp/" + image_prefix_).empty());
    });
  }
}

}  // namespace
}  // namespace installer
