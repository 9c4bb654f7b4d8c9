// Identity, listing and removal of trees relative to a held directory.
#include "install/directory_tree.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "preflight/scoped_descriptor.h"
#include "support/preflight_error_matchers.h"
#include "support/test_account.h"
#include "support/temp_dir.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::ThrowsPreflight;
using testing::WriteFile;

ScopedDescriptor OpenDirectory(const fs::path& path) {
  return ScopedDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(DirectoryIdentityTest, NamesARealDirectoryAndNothingElse) {
  TempDir root;
  fs::create_directory(root / "dir");
  WriteFile(root / "file", "x");
  fs::create_directory_symlink(root / "dir", root / "link");

  struct stat status {};
  ASSERT_EQ(::lstat((root / "dir").c_str(), &status), 0);
  EXPECT_EQ(DirectoryIdentity(root / "dir"),
            std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino));
  EXPECT_EQ(DirectoryIdentity(root / "missing"), "");
  for (const char* name : {"file", "link"}) {
    EXPECT_TRUE(ThrowsPreflight([&] { DirectoryIdentity(root / name); }, "install-path",
                                "应用或事务必须为真实目录。"))
        << name;
  }
  // A path through a file cannot be examined, which is not the same as
  // missing.
  EXPECT_THROW(DirectoryIdentity(root / "file" / "below"), std::runtime_error);
}

TEST(ListDirectoryTest, ListsEveryNameFromTheStartWithoutMovingTheDescriptor) {
  TempDir root;
  for (const char* name : {".hidden", "a", "b"}) WriteFile(root / name, "x");
  fs::create_directory(root / "sub");
  const ScopedDescriptor dir = OpenDirectory(root.path());
  std::vector<std::string> names = ListDirectory(dir.get());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "b", "sub"}));
  EXPECT_EQ(ListDirectory(dir.get()).size(), 4u) << "a second listing starts again";
  EXPECT_TRUE(ThrowsPreflight([] { ListDirectory(-1); }, "install-path", "无法枚举目录。"));
}

TEST(RemoveTreeAtTest, RemovesTheTreeButNeverFollowsItsLinks) {
  TempDir root;
  WriteFile(root / "outside" / "keep", "precious");
  const fs::path tree = root / "holder" / "tree";
  WriteFile(tree / "a" / "b" / "file", "x");
  WriteFile(tree / "top", "y");
  fs::create_hard_link(tree / "top", root / "outside" / "hard");
  fs::create_directory_symlink(root / "outside", tree / "a" / "dirlink");
  fs::create_symlink(root / "outside" / "keep", tree / "filelink");
  ::mkfifo((tree / "fifo").c_str(), 0600);
  // A read-only directory inside is still emptied and removed.
  fs::create_directory(tree / "ro");
  WriteFile(tree / "ro" / "inner", "z");
  fs::permissions(tree / "ro", static_cast<fs::perms>(0555));

  const ScopedDescriptor holder = OpenDirectory(root / "holder");
  RemoveTreeAt(holder.get(), "tree");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(testing::ReadFile(root / "outside" / "keep"), "precious");
  EXPECT_EQ(testing::ReadFile(root / "outside" / "hard"), "y");

  RemoveTreeAt(holder.get(), "tree");  // a missing entry is fine
  WriteFile(root / "holder" / "plain", "p");
  RemoveTreeAt(holder.get(), "plain");
  EXPECT_FALSE(fs::exists(root / "holder" / "plain"));
  EXPECT_TRUE(ThrowsPreflight([] { RemoveTreeAt(-1, "x"); }, "cleanup-failed", "读取清理目标失败。"));
}

// A bundle's checks judge what others may do with a folder, so its owner
// may be unable to change, list or enter it; the owner's removal still
// empties and removes it. Run as the unprivileged account, since root
// would pass through any mode.
TEST(RemoveTreeAtTest, EmptiesFoldersItsOwnerCouldNotChangeListOrEnter) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  TempDir root;
  fs::permissions(root.path(), static_cast<fs::perms>(0755));
  const auto account = testing::FindTestAccount();
  fs::create_directory(root / "holder");
  ASSERT_EQ(::chown((root / "holder").c_str(), account->uid, account->gid), 0);
  testing::RunAsTestAccount([&] {
    for (const auto& [name, mode] : {std::pair{"0555", 0555}, {"0445", 0445}, {"0045", 0045},
                                     {"0000", 0000}}) {
      SCOPED_TRACE(name);
      const fs::path tree = root / "holder" / "tree";
      WriteFile(tree / "folder" / "inner" / "file", "z");
      fs::permissions(tree / "folder", static_cast<fs::perms>(mode));
      const ScopedDescriptor holder = OpenDirectory(root / "holder");
      EXPECT_NO_THROW(RemoveTreeAt(holder.get(), "tree"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    }
  });
}

}  // namespace
}  // namespace installer
