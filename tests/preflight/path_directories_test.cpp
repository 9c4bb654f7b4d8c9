/*
 * Checks three helpers used while probing a location. NearestExistingDirectory climbs to the
 * deepest existing element and throws "path-invalid" when that element is not a real directory.
 * CanWriteDirectory reports whether a directory accepts writes. CheckCancel turns a set flag into
 * a "cancelled" error.
 */
#include "preflight/path_directories.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "preflight/cancel_check.h"
#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ThrowsPreflight;
using testing::WriteFile;

TEST(NearestExistingDirectoryTest, WalksUpToTheFirstExistingElement) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  WriteFile(dir / "a" / "file", "x");
  fs::create_directory_symlink(dir / "a", dir / "link");

  EXPECT_EQ(NearestExistingDirectory(dir / "a" / "b"), dir / "a" / "b");
  // The missing elements x and y are dropped until a/b is reached.
  EXPECT_EQ(NearestExistingDirectory(dir / "a" / "b" / "x" / "y"), dir / "a" / "b");
  // A trailing empty element is kept as given, not stripped.
  EXPECT_EQ(NearestExistingDirectory(dir / "a" / "b" / ""), dir / "a" / "b" / "");
  // An absolute path stops at "/" at the latest.
  EXPECT_EQ(NearestExistingDirectory("/nonexistent-installer-top/x"), "/");
  EXPECT_TRUE(ThrowsPreflight([&] { NearestExistingDirectory(dir / "a" / "file" / "x"); },
                              "path-invalid", "路径中的已有组件不是目录。"));
  // A link is an existing element but not a directory; it is not followed.
  EXPECT_TRUE(ThrowsPreflight([&] { NearestExistingDirectory(dir / "link" / "new"); },
                              "path-invalid", "路径中的已有组件不是目录。"));
  // A relative path with no existing element has no root to fall back on, so it gets a message of
  // its own.
  EXPECT_TRUE(ThrowsPreflight([&] { NearestExistingDirectory("no-such-relative/dir"); },
                              "path-invalid", "找不到目标卷。"));
}

TEST(CanWriteDirectoryTest, ReadOnlyVolumeIsNotWritable) {
  TempDir dir;
  EXPECT_TRUE(CanWriteDirectory(dir.path()));
  // A missing directory reports false instead of throwing.
  EXPECT_FALSE(CanWriteDirectory(dir / "missing"));
  // Only the mount below needs this permission, so the earlier checks still run without it.
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  // A read-only tmpfs of 1 << 20 = 1048576 bytes: the directory exists, but its volume refuses
  // writes.
  testing::TmpfsMount readonly(1 << 20, true);
  EXPECT_FALSE(CanWriteDirectory(readonly.path()));
}

TEST(CheckCancelTest, ThrowsOnlyWhenSet) {
  std::atomic<bool> cancel{false};
  EXPECT_NO_THROW(CheckCancel(cancel));
  cancel = true;
  EXPECT_TRUE(ThrowsPreflight([&] { CheckCancel(cancel); }, "cancelled", "已取消预检。"));
}

}  // namespace
}  // namespace installer
