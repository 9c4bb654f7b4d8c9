// The sync every install step ends with: a real file and directory pass, a
// descriptor that cannot be synced is the specified error, not a silent
// success.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "install/durable_sync.h"
#include "platform/scoped_descriptor.h"
#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

TEST(DurableSync, SyncsFilesAndDirectoriesAndReportsFailure) {
  testing::TempDir dir;
  testing::WriteFile(dir / "record", "x");
  ScopedDescriptor file(::open((dir / "record").c_str(), O_RDONLY | O_CLOEXEC));
  ScopedDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  ASSERT_GE(folder.get(), 0);
  EXPECT_NO_THROW(DurableSync(file.get()));
  EXPECT_NO_THROW(DurableSync(folder.get()));

  const int closed = ::dup(file.get());
  ::close(closed);
  const PreflightError error = testing::Caught([&] { DurableSync(closed); });
  EXPECT_EQ(error.code, "install-sync");
  EXPECT_STREQ(error.what(), "同步安装记录失败。");
  EXPECT_TRUE(error.retryable);
}

}  // namespace
}  // namespace installer
