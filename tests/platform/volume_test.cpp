#include "platform/volume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/tmpfs_mount.h"

namespace installer::platform {
namespace {

namespace fs = std::filesystem;
using testing::RunningAsRoot;
using testing::TmpfsMount;

TEST(ReadVolumeStatusTest, MissingOrNonDirectoryPathIsUnreadable) {
  EXPECT_FALSE(ReadVolumeStatus("/nonexistent-installer-volume-dir").has_value());
  EXPECT_FALSE(ReadVolumeStatus("/proc/self/status").has_value());
}

TEST(ReadVolumeStatusTest, NeedsOnlySearchPermissionLikeStat) {
  if (!RunningAsRoot()) GTEST_SKIP() << "switching to another user needs root";
  char pattern[] = "/tmp/installer-volume-perm-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directory(dir / "search-only");
  fs::permissions(dir, fs::perms(0711));
  fs::permissions(dir / "search-only", fs::perms(0311));
  const pid_t pid = fork();
  if (pid == 0) {
    // An unprivileged user that may enter but not list the directory.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(ReadVolumeStatus(dir / "search-only").has_value() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReadVolumeStatusTest, RootVolume) {
  const auto status = ReadVolumeStatus("/");
  ASSERT_TRUE(status.has_value());
  struct stat st;
  ASSERT_EQ(stat("/", &st), 0);
  EXPECT_EQ(status->device, st.st_dev);
  EXPECT_EQ(status->mount_point, "/");
  EXPECT_GT(status->block_size, 0u);
}

TEST(ReadVolumeStatusTest, TmpfsSizeDeviceAndMountPoint) {
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  TmpfsMount volume(8 << 20, false, [](const fs::path& dir) {
    fs::create_directories(dir / "a b" / "c");
  });
  const auto status = ReadVolumeStatus(volume.path() / "a b" / "c");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->mount_point, volume.path().string());
  EXPECT_FALSE(status->read_only);
  EXPECT_EQ(status->block_size * status->available_blocks, 8u << 20);

  struct stat st;
  ASSERT_EQ(stat(volume.path().c_str(), &st), 0);
  EXPECT_EQ(status->device, st.st_dev);

  // A file written there is taken from the available space.
  {
    std::ofstream out(volume.path() / "fill", std::ios::binary);
    out << std::string(1 << 20, 'x');
  }
  const auto after = ReadVolumeStatus(volume.path());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->block_size * after->available_blocks, 7u << 20);
}

TEST(ReadVolumeStatusTest, ReadOnlyMountAndNestedMountPoints) {
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  TmpfsMount outer(4 << 20, false, [](const fs::path& dir) { fs::create_directory(dir / "inner"); });
  TmpfsMount readonly(4 << 20, true);
  const auto outer_status = ReadVolumeStatus(outer.path() / "inner");
  const auto readonly_status = ReadVolumeStatus(readonly.path());
  ASSERT_TRUE(outer_status && readonly_status);
  EXPECT_FALSE(outer_status->read_only);
  EXPECT_TRUE(readonly_status->read_only);
  EXPECT_EQ(readonly_status->mount_point, readonly.path().string());
  EXPECT_NE(outer_status->device, readonly_status->device);
  EXPECT_EQ(outer_status->mount_point, outer.path().string());
}

}  // namespace
}  // namespace installer::platform
