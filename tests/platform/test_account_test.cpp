// The switch to the unprivileged test account is what the install tests
// rely on to run as a normal user: it must really drop every root right.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer::testing {
namespace {

TEST(TestAccount, BodyRunsAsTheAccountWithoutRootRights) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TestAccount account = *FindTestAccount();
  RunAsTestAccount([&] {
    EXPECT_EQ(getuid(), account.uid);
    EXPECT_EQ(geteuid(), account.uid);
    EXPECT_EQ(getegid(), account.gid);
    EXPECT_NE(setuid(0), 0) << "root must not be regained";
    // A file only root may read stays closed.
    std::ifstream shadow("/etc/shadow");
    EXPECT_FALSE(shadow.is_open());
  });
}

TEST(TestAccount, ProgramRunsAsTheAccountAndReportsItsStatus) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const TestAccount account = *FindTestAccount();
  const ProgramResult id = RunProgramAsTestAccount({"/usr/bin/id", "-u"});
  EXPECT_EQ(id.status, 0);
  EXPECT_EQ(id.output, std::to_string(account.uid) + "\n");
  const ProgramResult failing = RunProgramAsTestAccount({"/bin/sh", "-c", "echo no >&2; exit 7"});
  EXPECT_EQ(failing.status, 7);
  EXPECT_EQ(failing.output, "no\n");
}

}  // namespace
}  // namespace installer::testing
