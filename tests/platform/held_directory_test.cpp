// The descriptor-relative stand-ins the install transaction stands on: the
// path of a held directory, the exclusive rename, extended ACLs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/descriptor_path.h"
#include "platform/exclusive_rename.h"
#include "platform/extended_acl.h"
#include "preflight/scoped_descriptor.h"
#include "support/posix_acl.h"
#include "support/temp_dir.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

ScopedDescriptor OpenDirectory(const fs::path& path) {
  return ScopedDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(DescriptorPathTest, FollowsTheDirectoryThroughRenamesAndLinksSwappedIn) {
  TempDir root;
  fs::create_directories(root / "a" / "held");
  const ScopedDescriptor held = OpenDirectory(root / "a" / "held");
  ASSERT_GE(held.get(), 0);
  EXPECT_EQ(platform::DescriptorPath(held.get()), root / "a" / "held");

  // The old name becomes a link to a decoy: the descriptor still names the
  // directory where it now is.
  fs::rename(root / "a", root / "moved");
  fs::create_directories(root / "decoy" / "held");
  fs::create_directory_symlink(root / "decoy", root / "a");
  EXPECT_EQ(platform::DescriptorPath(held.get()), root / "moved" / "held");

  fs::remove(root / "moved" / "held");
  EXPECT_EQ(platform::DescriptorPath(held.get()), std::nullopt) << "removed directory";
  EXPECT_EQ(platform::DescriptorPath(-1), std::nullopt);
}

TEST(ExclusiveRenameTest, MovesOnlyToAFreeName) {
  TempDir root;
  WriteFile(root / "from", "new");
  WriteFile(root / "taken", "old");
  const ScopedDescriptor dir = OpenDirectory(root.path());
  ASSERT_EQ(platform::RenameExclusiveAt(dir.get(), "from", dir.get(), "taken"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing::ReadFile(root / "taken"), "old");
  ASSERT_EQ(platform::RenameExclusiveAt(dir.get(), "from", dir.get(), "free"), 0);
  EXPECT_EQ(testing::ReadFile(root / "free"), "new");
  EXPECT_FALSE(fs::exists(root / "from"));
}

TEST(ExtendedAclTest, AnEntryIsSeenAndClearingRemovesIt) {
  TempDir root;
  fs::create_directory(root / "dir");
  const ScopedDescriptor dir = OpenDirectory(root / "dir");
  EXPECT_EQ(platform::ReadExtendedAcl(dir.get()), platform::ExtendedAcl::kNone);
  if (!testing::AddUserAclEntry(root / "dir", 65534)) {
    GTEST_SKIP() << "this file system holds no POSIX ACLs";
  }
  EXPECT_EQ(platform::ReadExtendedAcl(dir.get()), platform::ExtendedAcl::kHasEntries);
  ASSERT_TRUE(platform::ClearExtendedAcl(dir.get()));
  EXPECT_EQ(platform::ReadExtendedAcl(dir.get()), platform::ExtendedAcl::kNone);
  EXPECT_TRUE(platform::ClearExtendedAcl(dir.get())) << "clearing twice is fine";
}

}  // namespace
}  // namespace installer
