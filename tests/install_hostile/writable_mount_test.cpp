// A disk-image tool that cannot be trusted. This program's configuration
// names a tool path in /tmp where each test puts the tool it needs: one that
// attaches images without the read-only flag (the volume is refused with
// "image-mount" and detached again), and one that another user could
// replace (the privileged helper names it and refuses to run anything).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "helper/helper_run.h"
#include "install/mac_image.h"
#include "preflight/digest.h"
#include "preflight/target_lock.h"
#include "support/disk_image.h"
#include "support/hex_sha256.h"
#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer {
namespace {
namespace fs = std::filesystem;

const fs::path kTool = INSTALLER_HOSTILE_DISK_IMAGE_TOOL;

class HostileDiskImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
    account_ = *testing::FindTestAccount();
    fs::permissions(dir_.path(), fs::perms(0755));
    testing::WriteFile(dir_ / "source/VeloraInstallerTest.app/Contents/Info.plist", "<plist/>\n");
    image_ = dir_ / "download.dmg";
    testing::MakeDiskImage(dir_ / "source", image_);
    fs::permissions(image_, fs::perms(0644));
    digest_ = testing::HexSha256(testing::ReadFile(image_));
    target_ = dir_ / "apps/VeloraInstallerTest/VeloraInstallerTest.app";
    fs::remove(kTool);
    fs::copy_file(INSTALLER_WRITABLE_HDIUTIL, kTool);
    fs::permissions(kTool, fs::perms(0755));
  }

  void TearDown() override {
    if (account_.name.empty()) return;
    fs::remove(kTool);
    for (const uid_t uid : {account_.uid, uid_t{0}}) {
      const std::string prefix = "velora-image-" + std::to_string(uid) + "-" +
                                 Sha256(TargetLockIdentity(target_)).substr(0, 24) + "-";
      EXPECT_TRUE(testing::MountPointsStartingWith("/tmp/" + prefix).empty());
      EXPECT_TRUE(testing::TempEntriesStartingWith(prefix).empty());
    }
  }

  testing::TempDir dir_;
  testing::TestAccount account_;
  fs::path image_;
  std::string digest_;
  fs::path target_;
};

// One test, because both cases share the one tool path of this program's
// configuration: tests of one program may run side by side.
TEST_F(HostileDiskImageTool, WritableMountIsRefusedAndAReplaceableToolIsNamedByTheHelper) {
  testing::RunAsTestAccount([&] {
    EXPECT_TRUE(testing::ThrowsPreflight([&] { OpenMacImage(image_, digest_, target_); },
                                         "image-mount", "镜像损坏或未能只读挂载。"));
  });
  if (geteuid() != 0) return;  // the helper's refusal applies to root
  // The tool now belongs to the test account: as root, running it would
  // run whatever that account puts there.
  ASSERT_EQ(chown(kTool.c_str(), account_.uid, account_.gid), 0);
  const HelperOutcome outcome =
      RunHelper({"install", image_.string(), target_.string(), "2.1.0", digest_});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.line.rfind("helper-tools ", 0), 0u) << outcome.line;
  EXPECT_NE(outcome.line.find(kTool.string()), std::string::npos) << outcome.line;
  EXPECT_FALSE(fs::exists(target_.parent_path()));
}

}  // namespace
}  // namespace installer
