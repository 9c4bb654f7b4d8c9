// Copying a bundle tree into the stage: a faithful copy of what a bundle may
// hold, and a refusal of everything it may not.
#include "install/bundle_copy.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "preflight/scoped_descriptor.h"
#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::ThrowsPreflight;
using testing::WriteFile;

ScopedDescriptor OpenDirectory(const fs::path& path) {
  return ScopedDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

struct stat Lstat(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

TEST(CopyBundleTreeTest, CopiesFilesLinksModesTimesAndAttributes) {
  TempDir root;
  const fs::path source = root / "Source.app";
  WriteFile(source / "Contents" / "MacOS" / "Pelmark", std::string(300000, 'e'));
  WriteFile(source / "Contents" / "Info.plist", "<plist/>");
  WriteFile(source / "Contents" / "Frameworks" / "Core.framework" / "Versions" / "A" / "Core",
            "lib");
  fs::create_directory_symlink("A", source / "Contents" / "Frameworks" / "Core.framework" /
                                        "Versions" / "Current");
  fs::create_symlink("Versions/Current/Core",
                     source / "Contents" / "Frameworks" / "Core.framework" / "Core");
  WriteFile(source / "Contents" / "Resources" / "sealed" / "a.txt", "a");
  fs::permissions(source / "Contents" / "MacOS" / "Pelmark", static_cast<fs::perms>(0755));
  fs::permissions(source / "Contents" / "Info.plist", static_cast<fs::perms>(0444));
  fs::permissions(source / "Contents" / "Resources" / "sealed", static_cast<fs::perms>(0555));
  const bool attributes = ::setxattr((source / "Contents" / "Info.plist").c_str(), "user.note",
                                     "v", 1, 0) == 0;
  const struct timespec times[2] = {{1000, 0}, {1500000000, 42}};
  ::utimensat(AT_FDCWD, (source / "Contents" / "MacOS" / "Pelmark").c_str(), times, 0);
  fs::create_directory(root / "workspace");

  {
    const ScopedDescriptor from = OpenDirectory(source);
    const ScopedDescriptor into = OpenDirectory(root / "workspace");
    CopyBundleTree(from.get(), into.get(), "stage.app");
  }
  const fs::path stage = root / "workspace" / "stage.app";
  std::vector<fs::path> source_entries;
  for (fs::recursive_directory_iterator it(source), end; it != end; ++it) {
    source_entries.push_back(it->path());
  }
  ASSERT_EQ(source_entries.size(), 14u);
  for (const fs::path& from : source_entries) {
    const fs::path to = stage / from.lexically_relative(source);
    const struct stat a = Lstat(from);
    const struct stat b = Lstat(to);
    SCOPED_TRACE(from.lexically_relative(source).string());
    EXPECT_EQ(a.st_mode, b.st_mode);
    EXPECT_EQ(b.st_uid, ::geteuid());
    EXPECT_EQ(b.st_nlink, S_ISDIR(b.st_mode) ? b.st_nlink : 1u);
    if (S_ISLNK(a.st_mode)) {
      EXPECT_EQ(fs::read_symlink(to), fs::read_symlink(from));
    } else if (S_ISREG(a.st_mode)) {
      EXPECT_EQ(testing::ReadFile(to), testing::ReadFile(from));
      EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
      EXPECT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec);
    }
  }
  if (attributes) {
    char value[8] = {};
    EXPECT_EQ(::getxattr((stage / "Contents" / "Info.plist").c_str(), "user.note", value, 8), 1);
  }
  EXPECT_EQ(Lstat(stage).st_mode & 07777, Lstat(source).st_mode & 07777);
  fs::permissions(stage / "Contents" / "Resources" / "sealed", fs::perms::owner_write,
                  fs::perm_options::add);
  fs::permissions(source / "Contents" / "Resources" / "sealed", fs::perms::owner_write,
                  fs::perm_options::add);
}

TEST(CopyBundleTreeTest, RefusesWhatABundleMayNotHold) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle)> add;
    const char* message;
  };
  const Case cases[] = {
      {"second hard link",
       [](const fs::path& bundle) {
         fs::create_hard_link(bundle / "Contents" / "Info.plist", bundle / "Contents" / "copy");
       },
       "应用包含特殊成员。"},
      {"socket",
       [](const fs::path& bundle) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (bundle / "Contents" / "sock").string();
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::close(fd);
       },
       "应用包含特殊成员。"},
      {"FIFO (which an open would wait on)",
       [](const fs::path& bundle) { ::mkfifo((bundle / "Contents" / "fifo").c_str(), 0644); },
       "应用包含特殊成员。"},
      {"link text longer than the copy buffer",
       [](const fs::path& bundle) {
         fs::create_symlink(std::string(1100, 'x'), bundle / "Contents" / "long");
       },
       "复制 bundle 内部链接失败。"},
  };
  for (const Case& c : cases) {
    TempDir root;
    const fs::path bundle = root / "Source.app";
    WriteFile(bundle / "Contents" / "Info.plist", "<plist/>");
    c.add(bundle);
    ASSERT_TRUE(fs::exists(fs::symlink_status(bundle / "Contents"))) << c.name;
    fs::create_directory(root / "workspace");
    const ScopedDescriptor from = OpenDirectory(bundle);
    const ScopedDescriptor into = OpenDirectory(root / "workspace");
    EXPECT_TRUE(ThrowsPreflight([&] { CopyBundleTree(from.get(), into.get(), "stage.app"); },
                                "bundle-copy", c.message))
        << c.name;
  }
}

}  // namespace
}  // namespace installer
