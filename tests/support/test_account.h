// Runs a test body or a program as the unprivileged account "installer-test"
// that scripts/test-env creates. The installer refuses to run as root, so the
// install path is tested as that account while the test program itself may
// run as root (to lay out root-owned fixtures and to clean up after them).
//
//   INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
//   RunAsTestAccount([&] { EXPECT_TRUE(...); });    // body in a child process
//   ProgramResult r = RunProgramAsTestAccount({"/usr/bin/id", "-u"});
//
// As root, the body runs in a forked child that has dropped to the account's
// user, group and supplementary groups for good; expectations that fail in
// the child print as usual and fail the test in the parent. Running as the
// account itself, the body runs in place. Any other user cannot switch, and
// the tests skip with a message.
#ifndef INSTALLER_TESTS_SUPPORT_TEST_ACCOUNT_H_
#define INSTALLER_TESTS_SUPPORT_TEST_ACCOUNT_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace installer::testing {

inline constexpr const char* kTestAccountName = "installer-test";

struct TestAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;
};

// The account, when it exists.
std::optional<TestAccount> FindTestAccount();
// Any account by name, when it exists.
std::optional<TestAccount> FindAccount(const std::string& name);

// Empty when tests can run as the account; otherwise why they cannot.
std::string TestAccountUnavailableReason();

#define INSTALLER_SKIP_UNLESS_TEST_ACCOUNT()                                          \
  if (const std::string installer_reason =                                          \
          ::installer::testing::TestAccountUnavailableReason();                     \
      !installer_reason.empty())                                                    \
  GTEST_SKIP() << installer_reason

// Runs `body` as the account (see above). A body that throws fails the test.
void RunAsTestAccount(const std::function<void()>& body);

// The same as another existing account (for example "nobody", a user with
// no sudo rule); needs root.
void RunAsUser(const std::string& name, const std::function<void()>& body);

struct ProgramResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string output;   // standard output and standard error, interleaved
};

// Runs `argv` (argv[0] is the executable path, no PATH search) as the
// account with a small fixed environment, standard input from /dev/null.
ProgramResult RunProgramAsTestAccount(const std::vector<std::string>& argv);

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_TEST_ACCOUNT_H_
