// Disk images as the installer meets them: real squashfs images attached
// with the build's hdiutil stand-in (squashfuse), as the unprivileged test
// account. Every test ends with no private image directory and no mounted
// volume of its target left, checked from the parent process.
#include "install/mac_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "install/system_tool.h"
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
using testing::ReadFile;
using testing::RunAsTestAccount;
using testing::ThrowsPreflight;
using testing::WriteFile;

constexpr const char* kQuarantine = "user.com.apple.quarantine";

std::set<std::string> Names(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A fixture tree packed into an image in a directory the test account can
// read, and an install target of the account's own.
class MacImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
    account_ = *testing::FindTestAccount();
    fs::permissions(dir_.path(), fs::perms(0755));
    WriteFile(dir_ / "src/VeloraInstallerTest.app/Contents/Info.plist", "<plist/>\n");
    WriteFile(dir_ / "src/VeloraInstallerTest.app/Contents/MacOS/tool", "#!/bin/sh\n");
    // Bytes that do not compress, so that the image's tables lie well past
    // its first half.
    std::string noise(65536, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    WriteFile(dir_ / "src/VeloraInstallerTest.app/Contents/Resources/noise", noise);
    image_ = dir_ / "download.dmg";
    testing::MakeDiskImage(dir_ / "src", image_);
    fs::permissions(image_, fs::perms(0644));
    digest_ = testing::HexSha256(ReadFile(image_));
    fs::create_directories(dir_ / "apps/VeloraInstallerTest");
    fs::permissions(dir_ / "apps", fs::perms(0755));
    chown((dir_ / "apps/VeloraInstallerTest").c_str(), account_.uid, account_.gid);
    target_ = dir_ / "apps/VeloraInstallerTest/VeloraInstallerTest.app";
    prefix_ = "velora-image-" + std::to_string(account_.uid) + "-" +
              Sha256(TargetLockIdentity(target_)).substr(0, 24) + "-";
  }

  // Nothing of this target may be left: no mount, no private directory.
  // What a failed test left is removed (as root) so the machine stays clean.
  void TearDown() override {
    if (prefix_.empty()) return;
    const auto mounts = testing::MountPointsStartingWith("/tmp/" + prefix_);
    EXPECT_TRUE(mounts.empty()) << "a volume was left mounted: " << mounts.front();
    for (const std::string& mount : mounts) {
      testing::RunCommand({"/usr/bin/fusermount3", "-u", "-z", mount});
    }
    for (const std::string& name : testing::TempEntriesStartingWith(prefix_)) {
      if (expected_leftovers_.count(name) == 0) ADD_FAILURE() << "left behind: /tmp/" << name;
      std::error_code ignored;
      fs::remove_all(fs::path("/tmp") / name, ignored);
    }
  }

  // A directory of the account named like a private image directory of the
  // target, with a lock file, a snapshot and a mount point.
  fs::path MakeLeftover() {
    std::string pattern = "/tmp/" + prefix_ + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    const fs::path leftover = pattern;
    WriteFile(leftover / "lock", "");
    fs::copy_file(image_, leftover / "payload.dmg");
    fs::create_directory(leftover / "volume");
    return leftover;
  }

  void Attach(const fs::path& leftover) {
    const SystemToolResult attach = RunSystemTool(
        "/usr/bin/hdiutil", {"attach", "-readonly", "-nobrowse", "-noautoopen", "-noautofsck",
                             "-plist", "-mountpoint", (leftover / "volume").string(),
                             (leftover / "payload.dmg").string()});
    ASSERT_EQ(attach.status, 0);
    ASSERT_NE(attach.output.find("<key>mount-point</key>"), std::string::npos) << attach.output;
  }

  testing::TempDir dir_;
  testing::TestAccount account_;
  fs::path image_;
  std::string digest_;
  fs::path target_;
  std::string prefix_;
  std::set<std::string> expected_leftovers_;
};

TEST_F(MacImageTest, AttachesAVerifiedSnapshotReadOnlyAndClosesWithoutTrace) {
  RunAsTestAccount([&] {
    MacImage image = OpenMacImage(image_, digest_, target_);
    const fs::path directory = image.directory;
    EXPECT_EQ(directory.parent_path(), "/tmp");
    EXPECT_EQ(directory.filename().string().substr(0, prefix_.size()), prefix_);
    EXPECT_EQ(directory.filename().string().size(), prefix_.size() + 6);
    struct stat status;
    ASSERT_EQ(lstat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(Names(directory), (std::set<std::string>{"lock", "payload.dmg", "volume"}));
    EXPECT_TRUE(image.mounted);
    struct statvfs volume;
    ASSERT_EQ(statvfs(image.volume().c_str(), &volume), 0);
    EXPECT_NE(volume.f_flag & ST_RDONLY, 0u);
    EXPECT_EQ(ReadFile(image.volume() / "VeloraInstallerTest.app/Contents/MacOS/tool"),
              "#!/bin/sh\n");
    // The directory's lock is held while the image is open.
    const int other = open((directory / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    // A second run for the same target waits its turn on the target lock.
    EXPECT_TRUE(ThrowsPreflight([&] { OpenMacImage(image_, digest_, target_); },
                                "instance-locked"));

    CloseMacImage(image);
    EXPECT_FALSE(image.mounted);
    EXPECT_TRUE(image.directory.empty());
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_TRUE(testing::MountPointsStartingWith(directory.string()).empty());
  });
}

TEST_F(MacImageTest, RefusedImagesAreNeverAttachedAndLeaveNothing) {
  struct Case {
    const char* name;
    // Prepares the file to open from a copy of the good image; returns the
    // digest the manifest states.
    std::function<std::string(const fs::path& file)> prepare;
    const char* code;
  };
  const std::string good = digest_;
  const std::vector<Case> cases = {
      {"changed after its download check",
       [&](const fs::path& file) {
         WriteFile(file, ReadFile(file) + "x");
         return good;
       },
       "artifact-changed"},
      {"truncated squashfs",
       [](const fs::path& file) {
         const std::string bytes = ReadFile(file);
         WriteFile(file, bytes.substr(0, bytes.size() / 2));
         return testing::HexSha256(ReadFile(file));
       },
       "image-mount"},
      {"not a disk image",
       [](const fs::path& file) {
         WriteFile(file, std::string(8192, 'A'));
         return testing::HexSha256(ReadFile(file));
       },
       "image-mount"},
      {"reached through a symbolic link",
       [&](const fs::path& file) {
         fs::rename(file, file.string() + ".real");
         fs::create_symlink(file.string() + ".real", file);
         return good;
       },
       "install-path"},
      {"a second hard link",
       [&](const fs::path& file) {
         fs::create_hard_link(file, file.string() + ".other");
         return good;
       },
       "install-path"},
  };
  RunAsTestAccount([&] {
    testing::TempDir work;
    int index = 0;
    for (const Case& test : cases) {
      SCOPED_TRACE(test.name);
      const fs::path file = work / ("case-" + std::to_string(index++) + ".dmg");
      fs::copy_file(image_, file);
      const std::string digest = test.prepare(file);
      EXPECT_TRUE(ThrowsPreflight([&] { OpenMacImage(file, digest, target_); }, test.code));
      EXPECT_TRUE(testing::TempEntriesStartingWith(prefix_).empty());
      EXPECT_TRUE(testing::MountPointsStartingWith("/tmp/" + prefix_).empty());
    }
  });
}

// The snapshot holds the bytes that were measured for the space check and
// no more, however many the file yields by the time it is copied. A file of
// /proc measures 0 bytes yet reads as text, like a download that keeps
// growing after it was measured: a copy to its end would match the digest
// of everything it yields.
TEST_F(MacImageTest, SnapshotHoldsNoMoreThanTheMeasuredBytes) {
  RunAsTestAccount([&] {
    const fs::path grows = "/proc/version";
    struct stat status;
    ASSERT_EQ(lstat(grows.c_str(), &status), 0);
    ASSERT_EQ(status.st_size, 0);
    const std::string yields = ReadFile(grows);
    ASSERT_FALSE(yields.empty());
    EXPECT_TRUE(ThrowsPreflight(
        [&] { OpenMacImage(grows, testing::HexSha256(yields), target_); }, "artifact-changed"));
    EXPECT_TRUE(testing::TempEntriesStartingWith(prefix_).empty());
  });
}

TEST_F(MacImageTest, LeftoverWithAMountedVolumeIsDetachedAndRemovedFirst) {
  RunAsTestAccount([&] {
    const fs::path leftover = MakeLeftover();
    Attach(leftover);
    ASSERT_EQ(testing::MountPointsStartingWith((leftover / "volume").string()).size(), 1u);
    MacImage image = OpenMacImage(image_, digest_, target_);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(testing::MountPointsStartingWith(leftover.string()).empty());
    EXPECT_EQ(testing::TempEntriesStartingWith(prefix_).size(), 1u);
    CloseMacImage(image);
  });
}

// The run died together with the process serving its volume: the volume no
// longer answers, yet stays attached until it is detached.
TEST_F(MacImageTest, LeftoverWhoseVolumeNoLongerAnswersIsDetachedAndRemoved) {
  RunAsTestAccount([&] {
    const fs::path leftover = MakeLeftover();
    Attach(leftover);
    const std::string payload = (leftover / "payload.dmg").string();
    int killed = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process that ended meanwhile reads as an empty command line.
      const std::string command = ReadFile(entry.path() / "cmdline");
      if (command.find(payload) != std::string::npos && kill(std::stoi(name), SIGKILL) == 0) {
        ++killed;
      }
    }
    ASSERT_EQ(killed, 1);
    const fs::path volume = leftover / "volume";
    struct stat status;
    for (int wait = 0; wait < 200 && lstat(volume.c_str(), &status) == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(lstat(volume.c_str(), &status), 0);
    ASSERT_EQ(errno, ENOTCONN);

    MacImage image = OpenMacImage(image_, digest_, target_);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(testing::MountPointsStartingWith(leftover.string()).empty());
    CloseMacImage(image);
  });
}

TEST_F(MacImageTest, LeftoversThatAreNotPlainlyOursAreLeftAlone) {
  // Made by root with the account's prefix: never touched by the account.
  const fs::path foreign = fs::path("/tmp") / (prefix_ + "rootxx");
  fs::create_directory(foreign);
  fs::permissions(foreign, fs::perms(0700));
  expected_leftovers_.insert(foreign.filename().string());

  RunAsTestAccount([&] {
    // One whose lock a live run holds (this process, through its own open).
    const fs::path locked = MakeLeftover();
    const int holder = open((locked / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    // One that others may read.
    const fs::path open_mode = MakeLeftover();
    fs::permissions(open_mode, fs::perms(0750));
    // A link named like one, to a directory that looks like a leftover.
    testing::TempDir elsewhere;
    const fs::path real = elsewhere / "real";
    fs::rename(MakeLeftover(), real);
    const fs::path link = fs::path("/tmp") / (prefix_ + "linkxx");
    fs::create_directory_symlink(real, link);

    MacImage image = OpenMacImage(image_, digest_, target_);
    CloseMacImage(image);
    EXPECT_EQ(Names(locked), (std::set<std::string>{"lock", "payload.dmg", "volume"}));
    EXPECT_EQ(Names(open_mode), (std::set<std::string>{"lock", "payload.dmg", "volume"}));
    EXPECT_EQ(Names(real), (std::set<std::string>{"lock", "payload.dmg", "volume"}));
    EXPECT_TRUE(fs::is_symlink(link));
    close(holder);
    for (const fs::path& path : {locked, open_mode, link}) fs::remove_all(path);
  });
  EXPECT_TRUE(fs::is_directory(foreign));
}

TEST_F(MacImageTest, LeftoverWhoseLockIsAFifoIsRemovedWithoutWaiting) {
  RunAsTestAccount([&] {
    const fs::path leftover = MakeLeftover();
    fs::remove(leftover / "lock");
    ASSERT_EQ(mkfifo((leftover / "lock").c_str(), 0600), 0);
    MacImage image = OpenMacImage(image_, digest_, target_);
    EXPECT_FALSE(fs::exists(leftover));
    CloseMacImage(image);
  });
}

TEST_F(MacImageTest, LeftoverWithAStrayFileStopsAndIsKept) {
  RunAsTestAccount([&] {
    const fs::path leftover = MakeLeftover();
    WriteFile(leftover / "notes.txt", "mine\n");
    EXPECT_TRUE(ThrowsPreflight([&] { OpenMacImage(image_, digest_, target_); }, "image-temp",
                                "镜像恢复目录包含未知内容，保留现场。"));
    EXPECT_TRUE(fs::exists(leftover / "notes.txt"));
    EXPECT_EQ(testing::TempEntriesStartingWith(prefix_).size(), 1u);
    fs::remove_all(leftover);
  });
}

TEST_F(MacImageTest, BusyVolumeIsTriedThreeTimesThenReported) {
  RunAsTestAccount([&] {
    MacImage image = OpenMacImage(image_, digest_, target_);
    image.detach_retry_delay = std::chrono::milliseconds(150);
    // An open file keeps the volume busy.
    const int busy =
        open((image.volume() / "VeloraInstallerTest.app/Contents/Info.plist").c_str(),
             O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ThrowsPreflight([&] { CloseMacImage(image); }, "image-cleanup",
                                "镜像仍被占用，无法卸载；请关闭占用后重试。"));
    // Three attempts have two pauses between them.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(image.mounted);
    EXPECT_TRUE(fs::exists(image.directory / "payload.dmg"));
    close(busy);
    CloseMacImage(image);
    EXPECT_FALSE(image.mounted);
  });
}

TEST_F(MacImageTest, QuarantineMarkTravelsFromTheDownloadToTheStagedCopy) {
  struct Case {
    const char* name;
    std::string mark;  // empty: the download carries none
  };
  const std::vector<Case> cases = {{"marked", "0083;65f1c2a0;Safari;A1B2C3D4-0000"},
                                   {"unmarked", ""}};
  RunAsTestAccount([&] {
    testing::TempDir work;
    for (const Case& test : cases) {
      SCOPED_TRACE(test.name);
      const fs::path download = work / (std::string(test.name) + ".dmg");
      fs::copy_file(image_, download);
      if (!test.mark.empty()) {
        ASSERT_EQ(setxattr(download.c_str(), kQuarantine, test.mark.data(), test.mark.size(), 0),
                  0);
      }
      const fs::path staged = work / (std::string(test.name) + "-stage.app");
      fs::create_directory(staged);
      MacImage image = OpenMacImage(download, digest_, target_);
      CopyImageQuarantine(image, staged);
      CloseMacImage(image);
      char value[256];
      const ssize_t size = lgetxattr(staged.c_str(), kQuarantine, value, sizeof value);
      if (test.mark.empty()) {
        EXPECT_EQ(size, -1);
        EXPECT_EQ(errno, ENODATA);
      } else {
        ASSERT_GT(size, 0);
        EXPECT_EQ(std::string(value, static_cast<size_t>(size)), test.mark);
      }
    }
  });
}

}  // namespace
}  // namespace installer
