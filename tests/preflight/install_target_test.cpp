/*
 * Checks two target rules. CheckInstalledVersion weighs the version found on disk against the
 * product version, then either returns an action name or throws a coded preflight error.
 * InstallWorkspace names the hidden transaction directory beside a target, and the tests expect
 * one workspace per target however its path is spelled.
 */
#include "preflight/install_target.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ThrowsPreflight;

// Every row is judged against product version 1.2.0. An empty installed string gives "fresh", and
// a prerelease of the same number ranks below the release, so 1.2.0-beta.3 gives "upgrade".
TEST(CheckInstalledVersionTest, DecidesTheInstallAction) {
  struct Case {
    const char* installed;
    const char* action;
  } cases[] = {
      {"", "fresh"},
      {"1.2.0", "reinstall"},
      {"1.1.9", "upgrade"},
      {"1.2.0-beta.3", "upgrade"},
      {"0.9.10", "upgrade"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckInstalledVersion("1.2.0", c.installed), c.action);
  EXPECT_TRUE(ThrowsPreflight([] { CheckInstalledVersion("1.2.0", "1.3.0"); }, "downgrade",
                              "已安装的版本更新，禁止自动降级。"));
  // A prerelease of a higher number still outranks 1.2.0, so 1.2.1-beta.1 counts as a downgrade.
  EXPECT_TRUE(ThrowsPreflight([] { CheckInstalledVersion("1.2.0", "1.2.1-beta.1"); },
                              "downgrade"));
  // Installed versions are read from disk and judged like manifest versions.
  EXPECT_TRUE(ThrowsPreflight([] { CheckInstalledVersion("1.2.0", "1.2"); }, "manifest-invalid",
                              "版本清单无效：版本号格式错误"));
  EXPECT_TRUE(ThrowsPreflight([] { CheckInstalledVersion("1.2.0", "v1.2.0"); },
                              "manifest-invalid"));
}

TEST(InstallWorkspaceTest, SiblingNamedAfterTheTargetIdentity) {
  TempDir dir;
  const fs::path target = dir / "澄岚绘境.app";
  // The name must be a dot, the identity, a dash, exactly 24 lowercase hex digits and
  // ".transaction", and the directory must sit beside the target.
  const fs::path workspace = InstallWorkspace(target, "velora-cindral-pelmark");
  EXPECT_EQ(workspace.parent_path(), dir.path());
  EXPECT_TRUE(std::regex_match(workspace.filename().string(),
                               std::regex(R"(\.velora-cindral-pelmark-[0-9a-f]{24}\.transaction)")))
      << workspace;
  EXPECT_EQ(InstallWorkspace(dir / "澄岚绘境.app/", "velora-cindral-pelmark"), workspace);
  // A spelling with "." or ".." elements names the same target and gets the
  // same sibling, not a directory inside the target.
  for (const fs::path& spelling : {dir / "澄岚绘境.app" / ".", dir / "澄岚绘境.app" / "Contents" / "..",
                                   dir / "sub" / ".." / "澄岚绘境.app"}) {
    EXPECT_EQ(InstallWorkspace(spelling, "velora-cindral-pelmark"), workspace) << spelling;
  }
}

TEST(InstallWorkspaceTest, CaseAndCompositionShareTheWorkspace) {
  TempDir dir;
  const fs::path precomposed = dir / "Caf\xC3\xA9.app";
  const fs::path decomposed = dir / "CAFE\xCC\x81.APP";
  // These spellings differ in case and in precomposed versus decomposed form but share a
  // workspace. Dropping the accent gives a different one.
  EXPECT_EQ(InstallWorkspace(precomposed, "p"), InstallWorkspace(decomposed, "p"));
  EXPECT_NE(InstallWorkspace(precomposed, "p"), InstallWorkspace(dir / "Cafe.app", "p"));
}

}  // namespace
}  // namespace installer
