// The fcopyfile stand-in: bytes, permission bits, times and "user."
// attributes arrive; ACLs and other attributes do not.
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/extended_acl.h"
#include "preflight/scoped_descriptor.h"
#include "support/posix_acl.h"
#include "support/temp_dir.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

std::string Attribute(const fs::path& path, const char* name) {
  char value[256];
  const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
  return got < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(got));
}

// A source file whose bytes are not a multiple of any block, with odd mode
// bits, an old modification time and an attribute.
fs::path MakeSource(const TempDir& dir) {
  const fs::path source = dir / "source";
  std::string bytes;
  for (std::size_t i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes.push_back(static_cast<char>(i * 7));
  testing::WriteFile(source, bytes);
  if (::setxattr(source.c_str(), "user.com.apple.quarantine", "0081;mark", 9, 0) != 0) {
    return {};
  }
  const struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
  ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  // The ACL goes on first: setting it rewrites the group and other bits.
  testing::AddUserAclEntry(source, 65534);  // when the file system holds ACLs
  ::chmod(source.c_str(), 0751);
  return source;
}

TEST(FileCopyTest, CopiesDataModeTimesAndUserAttributesOnOneVolumeAndAcross) {
  TempDir source_dir;
  const fs::path source = MakeSource(source_dir);
  if (source.empty()) GTEST_SKIP() << "this file system holds no user attributes";

  struct Case {
    const char* name;
    fs::path directory;  // where the copy is made
  };
  TempDir same_volume;
  const Case cases[] = {{"same volume", same_volume.path()}, {"another volume", "/dev/shm"}};
  for (const Case& c : cases) {
    if (!fs::is_directory(c.directory)) continue;
    const fs::path copy = c.directory / ("installer-copy-" + std::to_string(::getpid()));
    {
      const ScopedDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      const ScopedDescriptor to(
          ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      ASSERT_GE(to.get(), 0) << c.name;
      ASSERT_TRUE(platform::CopyFileContents(
          from.get(), to.get(),
          platform::kCopyFileData | platform::kCopyFileStat | platform::kCopyFileXattr))
          << c.name << ": " << std::strerror(errno);
    }
    struct stat copied {};
    ASSERT_EQ(::stat(copy.c_str(), &copied), 0);
    EXPECT_EQ(testing::ReadFile(copy), testing::ReadFile(source)) << c.name;
    EXPECT_EQ(copied.st_mode & 07777, 0751u) << c.name;
    EXPECT_EQ(copied.st_mtim.tv_sec, 1200000000) << c.name;
    EXPECT_EQ(copied.st_mtim.tv_nsec, 123456789) << c.name;
    // tmpfs of this kernel holds no user attributes; where the copy can
    // hold them it must have them.
    if (c.directory != "/dev/shm") {
      EXPECT_EQ(Attribute(copy, "user.com.apple.quarantine"), "0081;mark") << c.name;
    }
    const ScopedDescriptor check(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(platform::ReadExtendedAcl(check.get()), platform::ExtendedAcl::kNone)
        << c.name << ": an ACL was copied";
    fs::remove(copy);
  }
}

TEST(FileCopyTest, DirectoryGetsStatAndAttributesOnly) {
  TempDir root;
  fs::create_directories(root / "from" / "inner");
  fs::create_directory(root / "to");
  ASSERT_EQ(::chmod((root / "from").c_str(), 0705), 0);
  if (::setxattr((root / "from").c_str(), "user.tag", "x", 1, 0) != 0) {
    GTEST_SKIP() << "this file system holds no user attributes";
  }
  const ScopedDescriptor from(::open((root / "from").c_str(), O_RDONLY | O_DIRECTORY));
  const ScopedDescriptor to(::open((root / "to").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(platform::CopyFileContents(from.get(), to.get(),
                                         platform::kCopyFileStat | platform::kCopyFileXattr));
  EXPECT_EQ(fs::status(root / "to").permissions(), static_cast<fs::perms>(0705));
  EXPECT_EQ(Attribute(root / "to", "user.tag"), "x");
  EXPECT_TRUE(fs::is_empty(root / "to")) << "no contents are copied for a directory";
}

}  // namespace
}  // namespace installer
