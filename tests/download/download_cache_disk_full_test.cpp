#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/preflight_error.h"
#include "cache_fixture.h"
#include "download/cache_record.h"
#include "download/download_cache.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

namespace installer {
namespace {
namespace fs = std::filesystem;

const std::atomic<bool> kNoCancel{false};

// The cache on a 256 KiB tmpfs: the disk fills up in the middle of a
// download, the way a nearly full volume does.
class DiskFullTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
    volume_ = std::make_unique<testing::TmpfsMount>(256 * 1024);
    small_ = volume_->path();
  }

  std::unique_ptr<testing::TmpfsMount> volume_;
  fs::path small_;
};

TEST_F(DiskFullTest, WritesFailCleanlyAndTheRecordSurvives) {
  const std::string content = testing_support::Content(1 << 20);
  PreflightResult result = testing_support::MakeResult(root_, content);
  result.paths.cache_dir = small_ / "cache";
  DownloadCache cache(result, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  const std::string url = "http://127.0.0.1/x";
  cache.Accept(DownloadResponse{200, url, "", "", "\"v1\"", ""}, url);
  const std::string saved = testing::ReadFile(cache.record_path);

  std::uint64_t accepted = 0;
  try {
    for (std::size_t at = 0; at < content.size(); at += 65536) {
      cache.Write(content.data() + at, 65536);
      accepted += 65536;
    }
    FAIL() << "a 1 MiB file fitted on a 256 KiB volume";
  } catch (const PreflightError& error) {
    EXPECT_EQ(error.code, "disk-write");
    EXPECT_STREQ(error.what(), "写入下载文件失败，请检查磁盘空间和权限。");
    EXPECT_TRUE(error.retryable);
  }
  EXPECT_EQ(cache.written, accepted);
  EXPECT_LT(accepted, 256u << 10);

  // A new validator cannot be stored on the full volume: the old record
  // stays whole and no temporary file is left behind.
  cache.etag = "\"" + std::string(4000, 'z') + "\"";
  try {
    cache.SaveRecord();
    FAIL() << "saved a record on a full volume";
  } catch (const PreflightError& error) {
    EXPECT_EQ(error.code, "disk-write");
    EXPECT_STREQ(error.what(), "无法保存下载缓存记录，请检查磁盘空间和权限。");
  }
  EXPECT_EQ(testing::ReadFile(cache.record_path), saved);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(cache.record_path.parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // Resuming later starts from what reached the disk, under the old validator.
  cache.Close();
  DownloadCache again(result, 0);
  EXPECT_FALSE(again.Prepare(kNoCancel));
  EXPECT_EQ(again.etag, "\"v1\"");
  EXPECT_GE(again.written, accepted);
}

// The cache on a read-only volume whose slot directories exist but hold
// nothing of this file: unlink reports EROFS there before it looks a name
// up, and a file that is not there must still count as removed. What the
// user sees is that the record cannot be saved.
TEST(ReadOnlyCacheTest, NothingToRemoveAndTheRecordSaveFails) {
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  testing::TempDir temp;
  const std::string content = testing_support::Content(4096);
  PreflightResult result = testing_support::MakeResult(temp.path(), content);
  std::unique_ptr<DownloadCache> cache;
  testing::TmpfsMount volume(1 << 20, /*read_only=*/true, [&](const fs::path& dir) {
    result.paths.cache_dir = dir / "cache";
    cache = std::make_unique<DownloadCache>(result, 0);
    for (const fs::path* path : {&cache->partial_path, &cache->payload_path, &cache->record_path}) {
      fs::create_directories(path->parent_path());
    }
  });
  ASSERT_NE(cache, nullptr);

  EXPECT_NO_THROW(cache->Reset()) << "nothing there is nothing to remove";
  try {
    cache->Prepare(kNoCancel);
    FAIL() << "prepared a download on a read-only volume";
  } catch (const PreflightError& error) {
    EXPECT_EQ(error.code, "disk-write");
    EXPECT_STREQ(error.what(), "无法保存下载缓存记录，请检查磁盘空间和权限。");
    EXPECT_TRUE(error.retryable);
  }
}

// A file that is there but cannot be removed is still a failure.
TEST(ReadOnlyCacheTest, APresentFileThatCannotBeRemovedFails) {
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  testing::TempDir temp;
  PreflightResult result = testing_support::MakeResult(temp.path(), "abc");
  std::unique_ptr<DownloadCache> cache;
  testing::TmpfsMount volume(1 << 20, /*read_only=*/true, [&](const fs::path& dir) {
    result.paths.cache_dir = dir / "cache";
    cache = std::make_unique<DownloadCache>(result, 0);
    testing::WriteFile(cache->payload_path, "stale");
  });
  ASSERT_NE(cache, nullptr);
  EXPECT_THROW(cache->Reset(), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(cache->payload_path));
}

}  // namespace
}  // namespace installer
