#include "preflight/volume_space.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::ThrowsPreflight;
using testing::TmpfsMount;

constexpr std::uint64_t kMiB = 1048576;

VolumeSpace Volume(const std::string& id, std::uint64_t available, const std::string& mount = "") {
  VolumeSpace volume;
  volume.id = id;
  volume.available_bytes = available;
  volume.mount_point = mount;
  return volume;
}

ReleasePackage Package(const std::string& platform, std::uint64_t installed, std::uint64_t staging,
                       std::initializer_list<std::uint64_t> file_bytes) {
  ReleasePackage package;
  package.platform = platform;
  package.installed_bytes = installed;
  package.staging_bytes = staging;
  for (std::uint64_t bytes : file_bytes) {
    ReleaseFile file;
    file.bytes = bytes;
    package.files.push_back(file);
  }
  return package;
}

PathInspection Paths(const VolumeSpace& target, const VolumeSpace& cache, const VolumeSpace& temp) {
  PathInspection paths;
  paths.target_volume = target;
  paths.cache_volume = cache;
  paths.temp_volume = temp;
  return paths;
}

std::string ShortfallOf(const std::function<void()>& action, std::string* code = nullptr) {
  try {
    action();
  } catch (const PreflightError& error) {
    EXPECT_TRUE(error.retryable);
    if (code) *code = error.code;
    return error.what();
  }
  return "no error";
}

TEST(RequireVolumeSpaceTest, WritesAmountsInBytesOrMiB) {
  struct Case {
    std::uint64_t available, needed;
    const char* message;
  } cases[] = {
      {0, 1048575, "/mnt/x 用于安装，需要 1048575 字节，可用 0 字节，还差 1048575 字节。"},
      {0, 1048576, "/mnt/x 用于安装，需要 1.0 MiB，可用 0 字节，还差 1.0 MiB。"},
      {100 * kMiB, 450 * kMiB, "/mnt/x 用于安装，需要 450.0 MiB，可用 100.0 MiB，还差 350.0 MiB。"},
      {1048575, 1048576 + 104857, "/mnt/x 用于安装，需要 1.1 MiB，可用 1048575 字节，还差 104858 字节。"},
      // Exactly 1.25 MiB: the stream's round-half-to-even gives 1.2.
      {0, 5 * kMiB / 4, "/mnt/x 用于安装，需要 1.2 MiB，可用 0 字节，还差 1.2 MiB。"},
  };
  for (const Case& c : cases) {
    std::string code;
    EXPECT_EQ(ShortfallOf([&] { RequireVolumeSpace(Volume("7", c.available, "/mnt/x"), c.needed,
                                                   "安装", "space-insufficient"); },
                          &code),
              c.message);
    EXPECT_EQ(code, "space-insufficient");
  }
  EXPECT_NO_THROW(RequireVolumeSpace(Volume("7", 10), 10, "安装", "space-insufficient"));
  // Without a mount point the volume is named by its identity.
  EXPECT_EQ(ShortfallOf([] { RequireVolumeSpace(Volume("2049", 0), 5, "下载缓存", "c"); }),
            "2049 用于下载缓存，需要 5 字节，可用 0 字节，还差 5 字节。");
}

TEST(CheckSpaceTest, InstallAndCacheOnOneVolumeAreAddedAndReportedOnce) {
  const VolumeSpace shared = Volume("10", 100 * kMiB, "/Volumes/Data");
  std::string code;
  const std::string message = ShortfallOf(
      [&] {
        CheckSpace(Package("windows", 300 * kMiB, 0, {150 * kMiB}), Paths(shared, shared, Volume("", 0)),
                   std::nullopt);
      },
      &code);
  EXPECT_EQ(code, "space-insufficient");
  EXPECT_EQ(message,
            "/Volumes/Data 用于安装、下载缓存，需要 450.0 MiB，可用 100.0 MiB，还差 350.0 MiB。");
}

TEST(CheckSpaceTest, StagingRuleAndPlan) {
  const VolumeSpace big = Volume("1", 1 << 30);
  const VolumeSpace other = Volume("2", 1 << 30);
  struct Case {
    std::uint64_t installed, staging, expected_install;
  } cases[] = {
      {100 * kMiB, 204 * kMiB, 104 * kMiB},  // twice plus 4 MiB: one copy plus 4 MiB
      {100 * kMiB, 205 * kMiB, 205 * kMiB},
      {100 * kMiB, 50 * kMiB, 100 * kMiB},
      {0, 4 * kMiB, 4 * kMiB},
      {1, 4 * kMiB + 2, 4 * kMiB + 1},
      {1, 4 * kMiB + 3, 4 * kMiB + 3},
  };
  for (const Case& c : cases) {
    const SpacePlan plan =
        CheckSpace(Package("macos", c.installed, c.staging, {7, 8}), Paths(big, other, big), std::nullopt);
    EXPECT_EQ(plan.install_bytes, c.expected_install) << c.staging;
    EXPECT_EQ(plan.cache_bytes, 15u);
    EXPECT_FALSE(plan.same_volume);
  }
  const SpacePlan plan = CheckSpace(Package("macos", 1, 1, {7}), Paths(big, big, other), 3);
  EXPECT_EQ(plan.cache_bytes, 3u);
  EXPECT_TRUE(plan.same_volume);
}

TEST(CheckSpaceTest, NothingLeftToDownloadNeedsNoCacheSpace) {
  const VolumeSpace full_cache = Volume("5", 0, "/cache");
  const VolumeSpace roomy = Volume("6", 1 << 30);
  EXPECT_NO_THROW(CheckSpace(Package("macos", kMiB, 0, {kMiB}), Paths(roomy, full_cache, roomy), 0));
  std::string code;
  EXPECT_EQ(ShortfallOf([&] { CheckSpace(Package("macos", kMiB, 0, {kMiB}),
                                         Paths(roomy, full_cache, roomy), 1); }, &code),
            "/cache 用于下载缓存，需要 1 字节，可用 0 字节，还差 1 字节。");
  EXPECT_EQ(code, "cache-space-insufficient");
}

TEST(CheckSpaceTest, TemporaryVolumeNeeds) {
  const VolumeSpace roomy = Volume("1", 1ull << 40);
  std::string code;
  // A macOS image is copied to the temporary volume: 600 MiB plus 4 MiB.
  EXPECT_EQ(ShortfallOf([&] { CheckSpace(Package("macos", kMiB, 0, {600 * kMiB}),
                                         Paths(roomy, roomy, Volume("9", 600 * kMiB, "/tmp")), 0); },
                        &code),
            "/tmp 用于系统临时文件，需要 604.0 MiB，可用 600.0 MiB，还差 4.0 MiB。");
  EXPECT_EQ(code, "temp-space-insufficient");
  EXPECT_NO_THROW(CheckSpace(Package("windows", kMiB, 0, {600 * kMiB}),
                             Paths(roomy, roomy, Volume("9", 4 * kMiB)), 0));
  // All three on one volume add up, reported under the install code; the
  // smaller of two readings of the volume counts.
  VolumeSpace first = Volume("3", 2000 * kMiB, "/");
  VolumeSpace second = Volume("3", 1000 * kMiB, "/");
  EXPECT_EQ(ShortfallOf([&] { CheckSpace(Package("macos", 300 * kMiB, 0, {600 * kMiB}),
                                         Paths(first, second, first), std::nullopt); }, &code),
            "/ 用于安装、下载缓存、系统临时文件，需要 1504.0 MiB，可用 1000.0 MiB，还差 504.0 MiB。");
  EXPECT_EQ(code, "space-insufficient");
}

TEST(CheckSpaceTest, ChecksVolumesInIdentityOrderAndRefusesUnknownOnes) {
  std::string code;
  // Identities order as text: "10" comes before "9".
  ShortfallOf([&] { CheckSpace(Package("macos", kMiB, 0, {kMiB}),
                               Paths(Volume("9", 0), Volume("10", 0), Volume("", 0)), std::nullopt); },
              &code);
  EXPECT_EQ(code, "cache-space-insufficient");
  for (const PathInspection& paths : {Paths(Volume("", 1 << 30), Volume("1", 1 << 30), Volume("", 0)),
                                      Paths(Volume("1", 1 << 30), Volume("", 1 << 30), Volume("", 0))}) {
    EXPECT_TRUE(ThrowsPreflight([&] { CheckSpace(Package("macos", 0, 0, {}), paths, 0); },
                                "space-unknown", "无法取得安装、缓存或临时磁盘的身份。"));
  }
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(ThrowsPreflight([&] { CheckSpace(Package("macos", 1, 0, {max, 1}),
                                               Paths(Volume("1", max), Volume("2", max), Volume("", 0)),
                                               std::nullopt); },
                              "space-overflow", "空间需求合计溢出，拒绝继续。"));
  EXPECT_TRUE(ThrowsPreflight([&] { CheckSpace(Package("windows", max, 0, {}),
                                               Paths(Volume("1", max), Volume("1", max), Volume("", 0)),
                                               1); },
                              "space-overflow"));
}

TEST(InspectVolumeTest, ReadsARealVolume) {
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  TmpfsMount volume(6 * kMiB, false, [](const fs::path& dir) { fs::create_directory(dir / "sub"); });
  const VolumeSpace space = InspectVolume(volume.path() / "sub");
  struct stat status;
  ASSERT_EQ(stat(volume.path().c_str(), &status), 0);
  EXPECT_EQ(space.id, std::to_string(status.st_dev));
  EXPECT_EQ(space.available_bytes, 6 * kMiB);
  EXPECT_EQ(space.mount_point, volume.path().string());
  EXPECT_TRUE(space.supports_permissions);

  EXPECT_TRUE(ThrowsPreflight([&] { InspectVolume(volume.path() / "missing"); }, "space-unknown",
                              "无法读取磁盘空间或卷身份。"));
}

TEST(InspectVolumeTest, ReadOnlyVolumeFailsBeforeAnyArithmetic) {
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  TmpfsMount readonly(kMiB, true);
  EXPECT_TRUE(ThrowsPreflight([&] { InspectVolume(readonly.path()); }, "volume-readonly",
                              "目标磁盘为只读。"));
}

TEST(CheckSpaceOnRealVolumesTest, TinyVolumeShortfallNamesTheMountPoint) {
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  TmpfsMount tiny(4 * kMiB, false, [](const fs::path& dir) {
    testing::WriteFile(dir / "used", std::string(kMiB / 2, 'x'));
  });
  TmpfsMount roomy(64 * kMiB);
  const VolumeSpace tiny_space = InspectVolume(tiny.path());
  const VolumeSpace roomy_space = InspectVolume(roomy.path());
  ASSERT_NE(tiny_space.id, roomy_space.id);
  ASSERT_EQ(tiny_space.available_bytes, 4 * kMiB - kMiB / 2);

  // Install on the tiny volume, cache on the other one: only the install fails.
  std::string code;
  EXPECT_EQ(ShortfallOf([&] { CheckSpace(Package("windows", 5 * kMiB, 0, {kMiB}),
                                         Paths(tiny_space, roomy_space, roomy_space), std::nullopt); },
                        &code),
            tiny.path().string() + " 用于安装，需要 5.0 MiB，可用 3.5 MiB，还差 1.5 MiB。");
  EXPECT_EQ(code, "space-insufficient");
  const SpacePlan fits = CheckSpace(Package("windows", 3 * kMiB, 0, {20 * kMiB}),
                                    Paths(tiny_space, roomy_space, roomy_space), std::nullopt);
  EXPECT_FALSE(fits.same_volume);

  // The same needs on one volume add up: 3 MiB + 1 MiB no longer fit.
  EXPECT_EQ(ShortfallOf([&] { CheckSpace(Package("windows", 3 * kMiB, 0, {kMiB}),
                                         Paths(tiny_space, InspectVolume(tiny.path()), roomy_space),
                                         std::nullopt); }, &code),
            tiny.path().string() + " 用于安装、下载缓存，需要 4.0 MiB，可用 3.5 MiB，还差 524288 字节。");
  EXPECT_EQ(code, "space-insufficient");
}

}  // namespace
}  // namespace installer
