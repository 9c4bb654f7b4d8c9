/*
 * Checks the location rules. ValidateInstallPath refuses typed text with "path-invalid" and a
 * message naming the broken rule, or with "platform-unsupported" for the other platform names
 * tried. NeedsPathSelection decides from an error code whether the user must pick another
 * location. SuggestedWindowsDirectory keeps a directory that is free or already holds the product,
 * and otherwise tries numbered siblings. The suggestion tests build real directories, files, links
 * and workspaces in a temporary directory and compare the paths returned.
 */
#include "preflight/location_rules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "preflight/install_target.h"
#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ThrowsPreflight;
using testing::WriteFile;

// The refusals must carry these messages word for word. The Windows set keeps bad prefixes, bad
// characters, bad names and a drive root apart.
const char kNotAbsolute[] = "请输入有效的绝对安装目录。";
const char kMacRoot[] = "请选择绝对目录，不能安装到文件系统根目录。";
const char kMacDots[] = "安装目录不能包含 . 或 .. 路径段。";
const char kWinPrefix[] = "请选择本地磁盘上的绝对目录，不能使用盘符根目录、UNC 或设备路径。";
const char kWinChars[] = "安装目录含 Windows 不允许的字符。";
const char kWinNames[] = "安装目录含无效或保留名称。";
const char kWinRoot[] = "不能安装到盘符根目录。";

TEST(ValidateInstallPathTest, MacRules) {
  // Doubled or trailing separators, names that merely start or end with dots, "...", spaces and
  // non-ASCII names pass on macOS. Only whole "." and ".." elements fail.
  for (const char* ok : {"/Applications", "/Applications/", "/Users/x//Apps", "/a/.hidden/b..",
                         "/Apps/澄岚绘境", "/a/...", "/a b/c"}) {
    EXPECT_NO_THROW(ValidateInstallPath(ok, "macos")) << ok;
  }
  // Control characters make the text unusable, including an embedded NUL kept by giving the string
  // an explicit length of 7. "/" and "//" are the root, and relative locations get the root
  // message too. A "." or ".." element fails even before a trailing "//".
  struct Case {
    std::string location;
    const char* message;
  } cases[] = {
      {"", kNotAbsolute},          {"/Apps\tX", kNotAbsolute}, {"/Apps\nX", kNotAbsolute},
      {"/Apps\rX", kNotAbsolute},  {std::string("/Apps\0X", 7), kNotAbsolute},
      {"/", kMacRoot},             {"//", kMacRoot},           {"Applications", kMacRoot},
      {"./Applications", kMacRoot}, {"/Applications/../tmp", kMacDots},
      {"/Applications/.", kMacDots}, {"/./Applications", kMacDots}, {"/a/..//", kMacDots},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ThrowsPreflight([&] { ValidateInstallPath(c.location, "macos"); }, "path-invalid",
                                c.message))
        << c.location;
  }
}

TEST(ValidateInstallPathTest, WindowsRules) {
  // Forward slashes and a lowercase drive letter pass. com0 and lpt10 are not reserved device
  // names, and console and auxiliary.dmg only begin with one. A doubled separator after the drive
  // is fine while a name follows.
  for (const char* ok : {"D:\\Apps\\Tool", "d:/Apps/Tool", "C:\\Program Files\\澄岚绘境",
                         "D:\\com0\\lpt10", "D:\\console\\auxiliary.dmg", "D:\\\\Apps\\"}) {
    EXPECT_NO_THROW(ValidateInstallPath(ok, "windows")) << ok;
  }
  // A drive with one separator fails as a prefix, while a drive followed by two or more separators
  // gets the root message. UNC, device paths, a digit as drive letter, a drive-relative path and a
  // POSIX path also fail as prefixes. Reserved names match in any case and with an extension.
  // Names ending in a dot or space, ".", and ".." count as invalid names.
  struct Case {
    std::string location;
    const char* message;
  } cases[] = {
      {"D:\\Apps\tX", kNotAbsolute},
      {"D:\\", kWinPrefix},
      {"\\\\server\\share\\dir", kWinPrefix},
      {"\\\\?\\C:\\dir", kWinPrefix},
      {"1:\\dir", kWinPrefix},
      {"D:dir\\x", kWinPrefix},
      {"/Applications", kWinPrefix},
      {"D:\\\\", kWinRoot},
      {"D:/\\/", kWinRoot},
      {"D:\\a?b", kWinChars},
      {"D:\\a:b", kWinChars},
      {"D:\\a<b", kWinChars},
      {"D:\\a\x1f" "b", kWinChars},
      {"D:\\Apps\\con", kWinNames},
      {"D:\\CON.txt\\x", kWinNames},
      {"D:\\Apps\\name.", kWinNames},
      {"D:\\Apps\\name \\x", kWinNames},
      {"D:\\Apps\\..\\x", kWinNames},
      {"D:\\Apps\\.", kWinNames},
      {"D:\\com\xC2\xB9", kWinNames},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ThrowsPreflight([&] { ValidateInstallPath(c.location, "windows"); }, "path-invalid",
                                c.message))
        << c.location;
  }
}

TEST(ValidateInstallPathTest, OtherPlatformsAreUnsupported) {
  // Platform names are matched exactly, so "MacOS" is as unsupported as "linux" or an empty name.
  for (const char* platform : {"linux", "", "MacOS"}) {
    EXPECT_TRUE(ThrowsPreflight([&] { ValidateInstallPath("/Applications", platform); },
                                "platform-unsupported", "不支持的系统平台。"));
  }
  // An unusable text is refused before the platform is looked at.
  EXPECT_TRUE(ThrowsPreflight([] { ValidateInstallPath("", "linux"); }, "path-invalid", kNotAbsolute));
}

TEST(NeedsPathSelectionTest, Codes) {
  // Codes beginning with "path-", even the bare "path-", qualify, along with the listed cache,
  // space, volume, installed and disk-write codes.
  for (const char* yes : {"path-link", "path-invalid", "path-", "cache-invalid", "space-unknown",
                          "volume-readonly", "installed-unknown", "space-insufficient",
                          "cache-space-insufficient", "cache-unwritable", "disk-write"}) {
    EXPECT_TRUE(NeedsPathSelection(yes)) << yes;
  }
  // Near misses must fail. "xpath-link" shows the prefix has to start the code.
  // "temp-space-insufficient" and "space-overflow" show that sharing part of a listed code is not
  // enough.
  for (const char* no : {"network-error", "downgrade", "manifest-invalid", "temp-space-insufficient",
                         "disk-read", "xpath-link", "", "space-overflow"}) {
    EXPECT_FALSE(NeedsPathSelection(no)) << no;
  }
}

class SuggestedWindowsDirectoryTest : public ::testing::Test {
 protected:
  // same_as_location defaults to false. The Mine cases show that true changes how a directory
  // holding a record is judged.
  fs::path Suggest(const fs::path& directory, bool same_as_location = false) {
    return SuggestedWindowsDirectory(directory, kProduct, same_as_location);
  }
  // An installation here is the product's hidden record file plus a maintenance executable,
  // nothing else.
  void MakeInstallation(const fs::path& directory) {
    fs::create_directories(directory);
    WriteFile(directory / ".velora-cindral-pelmark-install.json", "{}");
    WriteFile(directory / "installer-maintenance.exe", "MZ");
  }

  static constexpr const char* kProduct = "velora-cindral-pelmark";
  TempDir dir_;
};

TEST_F(SuggestedWindowsDirectoryTest, FreeOrOwnDirectoryIsKept) {
  EXPECT_EQ(Suggest(dir_ / "Tool"), dir_ / "Tool");  // does not exist
  fs::create_directory(dir_ / "Empty");
  // The trailing separator is dropped from the suggestion.
  EXPECT_EQ(Suggest(dir_ / "Empty/"), dir_ / "Empty");
  MakeInstallation(dir_ / "Installed");
  EXPECT_EQ(Suggest(dir_ / "Installed"), dir_ / "Installed");
}

TEST_F(SuggestedWindowsDirectoryTest, OccupiedDirectoryGetsANumberedSibling) {
  fs::create_directory(dir_ / "Tool");
  WriteFile(dir_ / "Tool" / "other-program.exe", "MZ");
  // A directory holding a foreign file is occupied, and numbering starts at 2 with a " (n)"
  // suffix.
  EXPECT_EQ(Suggest(dir_ / "Tool"), dir_ / "Tool (2)");

  // Skips a numbered sibling that is a file, holds other files, or has an
  // interrupted transaction beside it.
  WriteFile(dir_ / "Tool (2)", "file");
  fs::create_directory(dir_ / "Tool (3)");
  WriteFile(dir_ / "Tool (3)" / "x", "x");
  fs::create_directory(InstallWorkspace(dir_ / "Tool (4)", kProduct));
  fs::create_directory_symlink(dir_.path(), dir_ / "Tool (5)");
  // Candidates 2 to 5 are each unusable in turn: a plain file, a directory with foreign content, a
  // name with a workspace already beside it, and a directory link. The search therefore lands on
  // "Tool (6)".
  EXPECT_EQ(Suggest(dir_ / "Tool"), dir_ / "Tool (6)");

  // The location the user entered holding a record is not taken for an
  // installation of the product; a numbered sibling holding one is.
  MakeInstallation(dir_ / "Mine");
  WriteFile(dir_ / "Mine" / "extra", "x");
  // The typed "Mine" holds a record plus an extra file, so it is occupied and the missing "Mine
  // (2)" is proposed.
  EXPECT_EQ(Suggest(dir_ / "Mine", true), dir_ / "Mine (2)");
  MakeInstallation(dir_ / "Mine (2)");
  // Once "Mine (2)" is a clean installation, it is accepted as the product's own and the search
  // stops there.
  EXPECT_EQ(Suggest(dir_ / "Mine", true), dir_ / "Mine (2)");
}

TEST_F(SuggestedWindowsDirectoryTest, LinksAndUnreadableCandidates) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  // A link in an ancestor is neither resolved nor refused here, so the path comes back as given.
  EXPECT_EQ(Suggest(dir_ / "link" / "Tool"), dir_ / "link" / "Tool");

  // A linked record is returned as it is, for the inspection to refuse.
  fs::create_directory(dir_ / "Linked");
  fs::create_symlink(dir_ / "real", dir_ / "Linked" / ".velora-cindral-pelmark-install.json");
  EXPECT_EQ(Suggest(dir_ / "Linked"), dir_ / "Linked");

  // A name that cannot be examined ends the search with the input.
  const fs::path too_long = dir_ / std::string(300, 'n');
  // 300 bytes is longer than the 255-byte name limit of common Linux file systems, which is what
  // makes this name unexaminable.
  EXPECT_EQ(Suggest(too_long), too_long);
}

}  // namespace
}  // namespace installer
