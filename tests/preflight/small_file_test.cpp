#include "preflight/small_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(ReadSmallFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "at-limit", std::string(8, 'a'));
  WriteFile(dir / "over-limit", std::string(9, 'b'));
  fs::create_symlink(dir / "at-limit", dir / "link");
  fs::create_directory(dir / "folder");
  // A FIFO nobody writes to would block a plain open for ever.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"empty", std::string()},  {"at-limit", std::string(8, 'a')},
      {"over-limit", std::nullopt}, {"link", std::nullopt},
      {"folder", std::nullopt},  {"fifo", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadSmallFile(dir / c.name, 8), c.expected) << c.name;
    EXPECT_EQ(IsSmallRegularFile(dir / c.name, 8), c.expected.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace installer
