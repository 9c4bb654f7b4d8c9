/*
 * Checks the link and member guards on the tree built in SetUp. PathContainsLinkOrReparse looks at
 * every element of a path, while IsLinkOrReparse looks only at the last. RequireNoLink, SafePath
 * and RequireCacheMember turn a link, or a member that is not a lone regular file, into a
 * PreflightError with their own codes. Status that cannot be read is reported as
 * "path-inaccessible" instead of a yes or no.
 */
#include "preflight/path_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ThrowsPreflight;
using testing::WriteFile;

// dir/real/file, dir/real/sub/, dir/link -> real, dir/dangling -> missing,
// dir/hard1 + dir/hard2 (one file), dir/fifo.
class PathLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "real" / "sub");
    WriteFile(dir_ / "real" / "file", "x");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    WriteFile(dir_ / "hard1", "x");
    fs::create_hard_link(dir_ / "hard1", dir_ / "hard2");
    // The FIFO stands in the tree as a special file the member checks must refuse.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }

  TempDir dir_;
};

TEST_F(PathLinksTest, FindsLinksAnywhereInThePath) {
  // Missing elements and a file used as a parent give false, while a dangling link counts because
  // the link itself exists. ".." is taken lexically, so "real/../link/file" still meets the link.
  struct Case {
    fs::path relative;
    bool contains_link;
  } cases[] = {
      {"real/file", false},
      {"real/sub/", false},
      {"real/not-yet/deeper", false},
      {"link", true},
      {"link/", true},
      {"link/file", true},
      {"link/sub/missing", true},
      {"dangling", true},  // the target does not exist, the link does
      {"dangling/below", true},
      {"real/../link/file", true},
      {"real/file/below", false},  // a file as parent: nothing there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathContainsLinkOrReparse(dir_ / c.relative), c.contains_link) << c.relative;
  }
  EXPECT_TRUE(IsLinkOrReparse(dir_ / "dangling"));
  EXPECT_FALSE(IsLinkOrReparse(dir_ / "link/file"));  // only the path itself counts
  // A missing path is not a link.
  EXPECT_FALSE(IsLinkOrReparse(dir_ / "missing"));
  // The root has no element that could be a link.
  EXPECT_FALSE(PathContainsLinkOrReparse("/"));
}

TEST_F(PathLinksTest, UnreadableStatusIsInaccessible) {
  // 300 bytes exceeds the 255-byte name limit, so reading the status fails instead of answering.
  const fs::path too_long = dir_ / std::string(300, 'n');
  EXPECT_TRUE(ThrowsPreflight([&] { IsLinkOrReparse(too_long); }, "path-inaccessible",
                              "无法读取目录属性。"));
  fs::create_symlink("loop", dir_ / "loop");
  EXPECT_TRUE(ThrowsPreflight([&] { PathContainsLinkOrReparse(dir_ / "real" / too_long); },
                              "path-inaccessible"));
  // A link loop is itself a link; what lies below it cannot be reached.
  EXPECT_TRUE(PathContainsLinkOrReparse(dir_ / "loop" / "x"));
}

TEST_F(PathLinksTest, RequireNoLink) {
  // A missing last element below real directories passes.
  EXPECT_NO_THROW(RequireNoLink(dir_ / "real" / "sub" / "new"));
  EXPECT_TRUE(ThrowsPreflight([&] { RequireNoLink(dir_ / "link" / "sub"); }, "path-link",
                              "安装目录不能经过符号链接或重解析点。"));
}

TEST_F(PathLinksTest, SafePath) {
  // true demands a lone regular file. With false, a directory or a missing path is also accepted.
  EXPECT_NO_THROW(SafePath(dir_ / "real" / "file", true));
  EXPECT_NO_THROW(SafePath(dir_ / "real" / "sub", false));
  EXPECT_NO_THROW(SafePath(dir_ / "real" / "missing", false));
  EXPECT_TRUE(ThrowsPreflight([&] { SafePath(dir_ / "link" / "file", true); }, "install-path",
                              "安装路径含链接或重解析点。"));
  EXPECT_TRUE(ThrowsPreflight([&] { SafePath(dir_ / "dangling", false); }, "install-path",
                              "安装路径含链接或重解析点。"));
  // hard1 has a second link, so it is not standalone. The FIFO, a directory and a missing path
  // fail the same rule.
  for (const char* name : {"hard1", "fifo", "real/sub", "real/missing"}) {
    EXPECT_TRUE(ThrowsPreflight([&] { SafePath(dir_ / name, true); }, "install-path",
                                "安装成员必须为独立普通文件。"))
        << name;
  }
}

TEST_F(PathLinksTest, RequireCacheMember) {
  EXPECT_NO_THROW(RequireCacheMember(dir_ / "real" / "file"));
  EXPECT_NO_THROW(RequireCacheMember(dir_ / "real" / "missing"));
  // A missing member passes even when its parent is missing too.
  EXPECT_NO_THROW(RequireCacheMember(dir_ / "absent-dir" / "missing"));
  for (const char* name : {"link/file", "dangling", "link"}) {
    EXPECT_TRUE(ThrowsPreflight([&] { RequireCacheMember(dir_ / name); }, "cache-invalid",
                                "缓存路径含链接或重解析点。"))
        << name;
  }
  // Both names of the hard-linked file fail, as do the FIFO and a directory.
  for (const char* name : {"hard1", "hard2", "fifo", "real/sub"}) {
    EXPECT_TRUE(ThrowsPreflight([&] { RequireCacheMember(dir_ / name); }, "cache-invalid",
                                "缓存成员不是独立的普通文件。"))
        << name;
  }
}

}  // namespace
}  // namespace installer
