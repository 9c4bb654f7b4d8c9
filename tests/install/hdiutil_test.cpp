// The hdiutil stand-in runs as root inside the privileged helper, so it
// accepts exactly the two command lines the installer writes and nothing
// that could turn a path into an option.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/system_tool.h"
#include "support/disk_image.h"
#include "support/temp_dir.h"

namespace installer {
namespace {
namespace fs = std::filesystem;

TEST(Hdiutil, AcceptsOnlyTheInstallersCommandLines) {
  testing::TempDir dir;
  testing::WriteFile(dir / "source/file", "content\n");
  const fs::path image = dir / "image.dmg";
  testing::MakeDiskImage(dir / "source", image);
  const fs::path volume = dir / "volume";
  fs::create_directory(volume);
  const std::string v = volume.string(), i = image.string();
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"attach"},
      {"attach", "-readonly", "-nobrowse", "-noautoopen", "-noautofsck", "-plist", "-mountpoint", v},
      {"attach", "-nobrowse", "-readonly", "-noautoopen", "-noautofsck", "-plist", "-mountpoint", v, i},
      {"attach", "-readonly", "-nobrowse", "-noautoopen", "-noautofsck", "-plist", "-mountpoint", v, i,
       "extra"},
      {"attach", "-readonly", "-nobrowse", "-noautoopen", "-noautofsck", "-plist", "-mountpoint",
       "volume", i},
      {"attach", "-readonly", "-nobrowse", "-noautoopen", "-noautofsck", "-plist", "-mountpoint", v,
       "-oallow_other"},
      {"detach"},
      {"detach", "-force", v},
      {"detach", "volume"},
      {"info"},
  };
  for (const auto& arguments : refused) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(RunSystemTool("/usr/bin/hdiutil", arguments).status, 1);
    EXPECT_TRUE(testing::MountPointsStartingWith(v).empty());
  }

  const SystemToolResult attached = RunSystemTool(
      "/usr/bin/hdiutil",
      {"attach", "-readonly", "-nobrowse", "-noautoopen", "-noautofsck", "-plist", "-mountpoint", v, i});
  ASSERT_EQ(attached.status, 0);
  EXPECT_NE(attached.output.find("<string>" + v + "</string>"), std::string::npos)
      << attached.output;
  EXPECT_EQ(testing::ReadFile(volume / "file"), "content\n");
  const SystemToolResult detached = RunSystemTool("/usr/bin/hdiutil", {"detach", v});
  EXPECT_EQ(detached.status, 0);
  EXPECT_TRUE(testing::MountPointsStartingWith(v).empty());
  // A second detach finds nothing attached.
  EXPECT_NE(RunSystemTool("/usr/bin/hdiutil", {"detach", v}).status, 0);
}

}  // namespace
}  // namespace installer
