// An image the disk-image tool attaches writable (this program's
// configuration points at a tool that leaves out the read-only flag) is
// refused with "image-mount" and detached again, as the test account.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

TEST(HostileDiskImageTool, WritableMountIsRefusedAndDetached) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  testing::WriteFile(dir / "source/VeloraInstallerTest.app/Contents/Info.plist", "<plist/>\n");
  const fs::path image = dir / "download.dmg";
  testing::MakeDiskImage(dir / "source", image);
  fs::permissions(image, fs::perms(0644));
  const std::string digest = testing::HexSha256(testing::ReadFile(image));
  const fs::path target = dir / "apps/VeloraInstallerTest/VeloraInstallerTest.app";
  const testing::TestAccount account = *testing::FindTestAccount();
  const std::string prefix = "velora-image-" + std::to_string(account.uid) + "-" +
                             Sha256(TargetLockIdentity(target)).substr(0, 24) + "-";
  testing::RunAsTestAccount([&] {
    EXPECT_TRUE(testing::ThrowsPreflight([&] { OpenMacImage(image, digest, target); },
                                         "image-mount", "镜像损坏或未能只读挂载。"));
  });
  EXPECT_TRUE(testing::MountPointsStartingWith("/tmp/" + prefix).empty());
  EXPECT_TRUE(testing::TempEntriesStartingWith(prefix).empty());
}

}  // namespace
}  // namespace installer
