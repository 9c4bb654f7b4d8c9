#include "preflight/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ThrowsPreflight;
using testing::WriteFile;

const std::atomic<bool> kNoCancel{false};

TEST(Sha256Test, KnownDigestsInLowerCaseHex) {
  EXPECT_EQ(Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileSha256Test, HashesInBlocksWithProgress) {
  TempDir dir;
  std::string content(2 * 262144 + 12345, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 1000);
  WriteFile(dir / "payload", content);

  std::vector<std::uint64_t> reports;
  const std::string digest =
      FileSha256(dir / "payload", kNoCancel, [&](std::uint64_t total) { reports.push_back(total); });
  EXPECT_EQ(digest, Sha256(content));
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{262144, 524288, 524288 + 12345}));

  WriteFile(dir / "empty", "");
  reports.clear();
  EXPECT_EQ(FileSha256(dir / "empty", kNoCancel, nullptr), Sha256(""));
}

TEST(FileSha256Test, CancelIsCheckedBeforeEveryBlock) {
  TempDir dir;
  WriteFile(dir / "payload", std::string(3 * 262144, 'x'));
  std::atomic<bool> cancel{true};
  int calls = 0;
  EXPECT_TRUE(ThrowsPreflight([&] { FileSha256(dir / "payload", cancel, [&](auto) { ++calls; }); },
                              "cancelled", "已取消下载校验。"));
  EXPECT_EQ(calls, 0);

  cancel = false;
  EXPECT_TRUE(ThrowsPreflight(
      [&] {
        FileSha256(dir / "payload", cancel, [&](std::uint64_t) {
          ++calls;
          cancel = true;
        });
      },
      "cancelled"));
  EXPECT_EQ(calls, 1);
}

TEST(FileSha256Test, RefusesWhatIsNotASingleRegularFile) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  WriteFile(dir / "shared", "x");
  fs::create_hard_link(dir / "shared", dir / "shared-too");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "directory");

  EXPECT_TRUE(ThrowsPreflight([&] { FileSha256(dir / "link", kNoCancel, nullptr); },
                              "cache-invalid", "缓存路径含链接或重解析点。"));
  EXPECT_TRUE(ThrowsPreflight([&] { FileSha256(dir / "dangling", kNoCancel, nullptr); },
                              "cache-invalid", "缓存路径含链接或重解析点。"));
  for (const char* name : {"shared", "fifo", "directory"}) {
    EXPECT_TRUE(ThrowsPreflight([&] { FileSha256(dir / name, kNoCancel, nullptr); },
                                "cache-invalid", "缓存成员不是独立的普通文件。"))
        << name;
  }
  const auto missing = [&] { FileSha256(dir / "missing", kNoCancel, nullptr); };
  EXPECT_TRUE(ThrowsPreflight(missing, "disk-read", "无法读取下载文件。"));
  try {
    missing();
  } catch (const PreflightError& error) {
    EXPECT_TRUE(error.retryable);
  }
}

TEST(FileSha256Test, ReadErrorIsRetryable) {
  // A process's memory file is a regular file with one link whose first page
  // is never mapped, so reading it fails with an I/O error.
  const fs::path memory = "/proc/" + std::to_string(getpid()) + "/mem";
  try {
    FileSha256(memory, kNoCancel, nullptr);
    FAIL() << "reading unmapped memory succeeded";
  } catch (const PreflightError& error) {
    EXPECT_EQ(error.code, "disk-read");
    EXPECT_STREQ(error.what(), "读取下载文件失败。");
    EXPECT_TRUE(error.retryable);
  }
}

}  // namespace
}  // namespace installer
