// The member walk over real trees: modes, hard links, links and special
// files, each judged on a bundle the fixture maker built.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "install/bundle_members.h"
#include "platform/scoped_descriptor.h"
#include "support/preflight_error_matchers.h"
#include "support/signed_bundle.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::ThrowsPreflight;

constexpr const char* kRootUnsafe = "应用 bundle 根权限不安全。";
constexpr const char* kNotReadable = "应用成员不具备普通用户读取或执行权限。";
constexpr const char* kUnsafeMode = "应用包含不安全的成员权限。";
constexpr const char* kHardLink = "应用包含硬链接。";
constexpr const char* kLinkOut = "应用链接越出 bundle 或指向缺失成员。";
constexpr const char* kSpecial = "应用包含特殊文件。";

void Chmod(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// The sizes of the regular files below `root`, summed by an independent walk.
std::uint64_t RegularBytes(const fs::path& root) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.symlink_status().type() == fs::file_type::regular) total += entry.file_size();
  }
  return total;
}

class BundleMembersTest : public ::testing::Test {
 protected:
  fs::path NewBundle() {
    return testing::MakeSignedBundle(dir_ / ("b" + std::to_string(count_++)) / "VeloraInstallerTest.app",
                                     {"--resource-files", "3", "--resource-bytes", "70001"});
  }
  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(BundleMembersTest, ASoundBundlePassesAndItsRegularFilesAreSummed) {
  const fs::path app = NewBundle();
  const std::uint64_t expected = RegularBytes(app);
  EXPECT_GT(expected, 70001u);
  EXPECT_EQ(CheckBundleMembers(app, false), expected);
  EXPECT_EQ(CheckBundleMembers(app, true), expected) << "the syncing walk";
}

TEST_F(BundleMembersTest, EachUnsafeMemberIsRefusedWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& app)> change;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {"root 0755", [](const fs::path& app) { Chmod(app, 0755); }, nullptr},
      {"root 0775", [](const fs::path& app) { Chmod(app, 0775); }, kRootUnsafe},
      {"root 0750", [](const fs::path& app) { Chmod(app, 0750); }, kRootUnsafe},
      {"root 0757", [](const fs::path& app) { Chmod(app, 0757); }, kRootUnsafe},
      {"root 0754", [](const fs::path& app) { Chmod(app, 0754); }, kRootUnsafe},
      {"root set-group-id", [](const fs::path& app) { Chmod(app, 02755); }, kRootUnsafe},
      {"file 0644", [](const fs::path& app) { Chmod(app / "Contents/PkgInfo", 0644); }, nullptr},
      {"file 0755", [](const fs::path& app) { Chmod(app / "Contents/PkgInfo", 0755); }, nullptr},
      {"file 0700", [](const fs::path& app) { Chmod(app / "Contents/PkgInfo", 0700); }, kNotReadable},
      {"file 0640", [](const fs::path& app) { Chmod(app / "Contents/PkgInfo", 0640); }, kNotReadable},
      {"file 0744", [](const fs::path& app) { Chmod(app / "Contents/PkgInfo", 0744); }, kNotReadable},
      {"file 0654", [](const fs::path& app) { Chmod(app / "Contents/PkgInfo", 0654); }, kNotReadable},
      {"file 0664", [](const fs::path& app) { Chmod(app / "Contents/PkgInfo", 0664); }, kUnsafeMode},
      {"file 0646", [](const fs::path& app) { Chmod(app / "Contents/PkgInfo", 0646); }, kUnsafeMode},
      {"file set-user-id", [](const fs::path& app) { Chmod(app / "Contents/MacOS/Pelmark", 04755); }, kUnsafeMode},
      {"file set-group-id", [](const fs::path& app) { Chmod(app / "Contents/MacOS/Pelmark", 02755); }, kUnsafeMode},
      {"folder 0754", [](const fs::path& app) { Chmod(app / "Contents/Resources", 0754); }, kNotReadable},
      {"folder 0775", [](const fs::path& app) { Chmod(app / "Contents/Resources", 0775); }, kUnsafeMode},
      {"a second hard link inside",
       [](const fs::path& app) {
         fs::create_hard_link(app / "Contents/PkgInfo", app / "Contents/Resources/PkgInfo");
       },
       kHardLink},
      {"a hard link to a file outside",
       [](const fs::path& app) { fs::create_hard_link(app / "Contents/PkgInfo", app.parent_path() / "outside"); },
       kHardLink},
      {"a link one level up that stays inside",
       [](const fs::path& app) { fs::create_symlink("../PkgInfo", app / "Contents/Resources/pkg"); }, nullptr},
      {"a link that climbs out with ..",
       [](const fs::path& app) {
         testing::WriteFile(app.parent_path() / "secret", "x");
         fs::create_symlink("../../../secret", app / "Contents/Resources/escape");
       },
       kLinkOut},
      {"a link that climbs out and back in through the bundle's own name",
       [](const fs::path& app) {
         fs::create_symlink("../../../VeloraInstallerTest.app/Contents/PkgInfo", app / "Contents/Resources/round");
       },
       nullptr},
      {"an absolute link to a file inside",
       [](const fs::path& app) { fs::create_symlink(app / "Contents/PkgInfo", app / "Contents/Resources/abs"); },
       kLinkOut},
      {"an absolute link out", [](const fs::path& app) { fs::create_symlink("/etc/passwd", app / "Contents/p"); },
       kLinkOut},
      {"a link to a missing member",
       [](const fs::path& app) { fs::create_symlink("nothing-here", app / "Contents/Resources/dangling"); },
       kLinkOut},
      {"a link through another link out of the bundle",
       [](const fs::path& app) {
         testing::WriteFile(app.parent_path() / "secret", "x");
         fs::create_symlink("../..", app / "Contents/Resources/up");
         fs::create_symlink("up/../secret", app / "Contents/Resources/via");
       },
       kLinkOut},
      {"a link loop",
       [](const fs::path& app) {
         fs::create_symlink("b", app / "Contents/Resources/a");
         fs::create_symlink("a", app / "Contents/Resources/b");
       },
       kLinkOut},
      {"a FIFO",
       [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "Contents/Resources/fifo").c_str(), 0644), 0); },
       kSpecial},
      {"a socket",
       [](const fs::path& app) {
         const std::string path = (app / "Contents/Resources/sock").string();
         ScopedDescriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         Chmod(path, 0755);
       },
       kSpecial},
  };
  for (const Case& c : cases) {
    const fs::path app = NewBundle();
    c.change(app);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(CheckBundleMembers(app, false)) << c.name;
    } else {
      EXPECT_TRUE(ThrowsPreflight([&] { CheckBundleMembers(app, false); }, "bundle-invalid", c.message)) << c.name;
    }
  }
}

TEST_F(BundleMembersTest, ADeviceNodeIsASpecialFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const fs::path app = NewBundle();
  ASSERT_EQ(::mknod((app / "Contents/Resources/null").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  EXPECT_TRUE(ThrowsPreflight([&] { CheckBundleMembers(app, false); }, "bundle-invalid", kSpecial));
}

TEST_F(BundleMembersTest, TheBundleMustBeADirectoryOfItsOwn) {
  const fs::path app = NewBundle();
  const fs::path link = dir_ / "Link.app";
  fs::create_directory_symlink(app, link);
  testing::WriteFile(dir_ / "File.app", "x");
  for (const fs::path& path : {link, dir_ / "File.app", dir_ / "Missing.app"}) {
    EXPECT_TRUE(ThrowsPreflight([&] { CheckBundleMembers(path, false); }, "bundle-invalid", "应用 bundle 无效。"))
        << path;
  }
}

}  // namespace
}  // namespace installer
