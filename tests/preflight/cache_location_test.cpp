#include "preflight/cache_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/build_config.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

const fs::path kDefault = "/default/cache";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(StoredCacheDirectoryTest, ReadsOneAbsolutePath) {
  TempDir dir;
  const fs::path settings = dir / "installer-cache-location.txt";
  struct Case {
    std::string content;
    fs::path expected;
  } cases[] = {
      {"/Volumes/Cache/dl", "/Volumes/Cache/dl"},
      {"/Volumes/Cache/dl\n", "/Volumes/Cache/dl"},
      {"/Volumes/Cache/dl\r\n\n\r", "/Volumes/Cache/dl"},
      {"/缓存/下载 目录", "/缓存/下载 目录"},
      {"/", "/"},
      {"", kDefault},
      {"\n\r\n", kDefault},
      {"/first\n/second", kDefault},
      {"/first\r/second", kDefault},
      {std::string("/with\0nul", 9), kDefault},
      {"relative/cache", kDefault},
      {"~/cache", kDefault},
      {std::string(4096, '/'), std::string(4096, '/')},
      {"/" + std::string(4096, 'a'), kDefault},  // 4097 bytes
  };
  for (const Case& c : cases) {
    WriteFile(settings, c.content);
    EXPECT_EQ(StoredCacheDirectory(settings, kDefault), c.expected) << c.content.substr(0, 40);
  }
}

TEST(StoredCacheDirectoryTest, OnlyARegularFileIsRead) {
  TempDir dir;
  WriteFile(dir / "real", "/chosen/cache");
  EXPECT_EQ(StoredCacheDirectory(dir / "real", kDefault), "/chosen/cache");
  EXPECT_EQ(StoredCacheDirectory(dir / "missing", kDefault), kDefault);
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_EQ(StoredCacheDirectory(dir / "link", kDefault), kDefault);
  fs::create_directory(dir / "directory");
  EXPECT_EQ(StoredCacheDirectory(dir / "directory", kDefault), kDefault);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(StoredCacheDirectory(dir / "fifo", kDefault), kDefault);  // and does not block
  EXPECT_EQ(StoredCacheDirectory(dir / "real" / "below", kDefault), kDefault);
}

TEST(StoreCacheDirectoryTest, CreatesTheFolderAndRoundTrips) {
  TempDir dir;
  const fs::path settings = dir / "new" / "folder" / "installer-cache-location.txt";
  StoreCacheDirectory(settings, "/chosen/cache dir");
  EXPECT_EQ(ReadAll(settings), "/chosen/cache dir");  // no line terminator
  EXPECT_EQ(StoredCacheDirectory(settings, kDefault), "/chosen/cache dir");

  StoreCacheDirectory(settings, "/other");
  EXPECT_EQ(ReadAll(settings), "/other");
  // Only the settings file is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.parent_path()), fs::directory_iterator()), 1);
}

TEST(StoreCacheDirectoryTest, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  WriteFile(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", dir / "installer-cache-location.txt");
  StoreCacheDirectory(dir / "installer-cache-location.txt", "/chosen");
  EXPECT_EQ(ReadAll(dir / "victim"), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir / "installer-cache-location.txt"));
  EXPECT_EQ(ReadAll(dir / "installer-cache-location.txt"), "/chosen");
}

// Checks that storing into the unwritable `folder` (holding "/old/choice")
// neither throws nor changes anything.
void ExpectUnwritableFolderIgnored(const fs::path& folder) {
  const fs::path settings = folder / "installer-cache-location.txt";
  EXPECT_NO_THROW(StoreCacheDirectory(settings, "/new/choice"));
  EXPECT_EQ(StoredCacheDirectory(settings, kDefault), "/old/choice");
  EXPECT_NO_THROW(StoreCacheDirectory(folder / "sub" / "file.txt", "/x"));
  EXPECT_FALSE(fs::exists(folder / "sub"));
}

TEST(StoreCacheDirectoryTest, UnwritableFolderIsIgnored) {
  if (!testing::RunningAsRoot()) {
    // Mode bits bind an ordinary user.
    TempDir dir;
    WriteFile(dir / "installer-cache-location.txt", "/old/choice");
    fs::permissions(dir.path(), fs::perms(0555));
    ExpectUnwritableFolderIgnored(dir.path());
    fs::permissions(dir.path(), fs::perms(0755));
    return;
  }
  // Root ignores mode bits; only a read-only volume stops it.
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  testing::TmpfsMount readonly(1 << 20, true, [](const fs::path& dir) {
    WriteFile(dir / "installer-cache-location.txt", "/old/choice");
  });
  ExpectUnwritableFolderIgnored(readonly.path());
}

TEST(ResolveCacheDirectoryTest, CanonicalWhenPossible) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(ResolveCacheDirectory(dir / "link" / ".." / "link" / "new"), dir / "real" / "new");
  EXPECT_EQ(ResolveCacheDirectory(dir / "real" / "x" / ".." / "y"), dir / "real" / "y");
  // A path that cannot be resolved stays as given.
  const fs::path too_long = dir / std::string(300, 'n') / "x";
  EXPECT_EQ(ResolveCacheDirectory(too_long), too_long);
}

TEST(DefaultCacheDirectoryTest, UnderTheUserDataFolder) {
  TempDir dir;
  const char* old = getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  const fs::path result = DefaultCacheDirectory();
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(result, dir / std::string(config::kApplicationName) / "installer-cache");
}

}  // namespace
}  // namespace installer
