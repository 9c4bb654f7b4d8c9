// The system tool runner: exactly two environment variables, standard error
// discarded, the macOS tool path mapped to its stand-in, and a root process
// refusing any tool another user could change.
#include "install/system_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_tool.h"
#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::ThrowsPreflight;

TEST(SystemTool, RunsWithExactlyTheTwoVariablesAndWithoutStandardError) {
  const SystemToolResult environment = RunSystemTool("/usr/bin/env", {});
  EXPECT_EQ(environment.status, 0);
  EXPECT_EQ(environment.output, "LC_ALL=C\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
  const SystemToolResult mixed =
      RunSystemTool("/bin/sh", {"-c", "echo out; echo err >&2; cat; exit 3"});
  EXPECT_EQ(mixed.status, 3);
  EXPECT_EQ(mixed.output, "out\n");  // standard input is empty, errors go nowhere
}

TEST(SystemTool, HdiutilIsTheBuildsStandIn) {
  // The stand-in refuses a command line it does not know with status 1;
  // there is no /usr/bin/hdiutil on this system to answer instead.
  ASSERT_FALSE(fs::exists("/usr/bin/hdiutil"));
  EXPECT_EQ(RunSystemTool("/usr/bin/hdiutil", {"info"}).status, 1);
}

TEST(SystemTool, RefusesWhatCannotRun) {
  EXPECT_TRUE(ThrowsPreflight([] { RunSystemTool("/nonexistent/tool", {}); }, "process-start",
                              "无法启动系统安装工具。"));
  EXPECT_FALSE(testing::Caught([] { RunSystemTool("/nonexistent/tool", {}); }).retryable);
  EXPECT_TRUE(ThrowsPreflight([] { RunSystemTool("/usr/bin/env", {"ok", "\xc3("}); },
                              "path-invalid", "路径不是 UTF-8。"));
}

TEST(SystemTool, RootRunsOnlyToolsNoOtherUserCanChange) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  if (geteuid() != 0) GTEST_SKIP() << "the refusal applies to root only";
  const testing::TestAccount account = *testing::FindTestAccount();
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  auto tool = [&](const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/usr/bin/true", path);
    return path;
  };
  const fs::path good = tool(dir / "safe/bin/tool");
  const fs::path user_file = tool(dir / "userfile/tool");
  chown(user_file.c_str(), account.uid, account.gid);
  const fs::path user_dir = tool(dir / "userdir/tool");
  chown(user_dir.parent_path().c_str(), account.uid, account.gid);
  const fs::path writable_file = tool(dir / "writable/tool");
  fs::permissions(writable_file, fs::perms(0757));
  const fs::path group_dir = tool(dir / "group/tool");
  fs::permissions(group_dir.parent_path(), fs::perms(0775));
  const fs::path link = dir / "safe/bin/link";
  fs::create_symlink(user_file, link);
  // A safe tool that names the path it was started by, reached through a
  // link in a directory the account owns: the account may turn the link to
  // a program of its own at any moment.
  const fs::path names_itself = dir / "safe/bin/names-itself";
  testing::WriteFile(names_itself, "#!/bin/sh\nprintf '%s' \"$0\"\n");
  fs::permissions(names_itself, fs::perms(0755));
  const fs::path user_link = dir / "userlink/tool";
  fs::create_directories(user_link.parent_path());
  fs::create_symlink(names_itself, user_link);
  chown(user_link.parent_path().c_str(), account.uid, account.gid);
  fs::permissions(dir.path(), fs::perms(0755));

  EXPECT_EQ(platform::ToolRefusal("/usr/bin/env"), "");
  EXPECT_EQ(platform::ToolRefusal(good.string()), "");
  EXPECT_EQ(RunSystemTool(good.string(), {}).status, 0);
  // Root starts the path it judged, not the account's link once more.
  const SystemToolResult through_link = RunSystemTool(user_link.string(), {});
  EXPECT_EQ(through_link.status, 0);
  EXPECT_EQ(through_link.output, fs::canonical(names_itself).string());
  for (const fs::path& refused :
       {user_file, user_dir, writable_file, group_dir, link, dir / "missing"}) {
    SCOPED_TRACE(refused.string());
    EXPECT_NE(platform::ToolRefusal(refused.string()), "");
    EXPECT_TRUE(ThrowsPreflight([&] { RunSystemTool(refused.string(), {}); }, "process-start"));
  }
  // A normal user runs whatever it may run: it gains nothing by it.
  testing::RunAsTestAccount([&] {
    EXPECT_EQ(platform::ToolRefusal(user_file.string()), "");
    EXPECT_EQ(RunSystemTool(user_file.string(), {}).status, 0);
  });
}

}  // namespace
}  // namespace installer
