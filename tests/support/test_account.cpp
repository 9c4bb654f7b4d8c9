#include "support/test_account.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace installer::testing {
namespace {

// Drops the child to the account for good: groups first, while still root,
// then the user id, so that nothing of root's rights is left.
bool DropToAccount(const TestAccount& account) {
  if (geteuid() == account.uid) return true;
  if (initgroups(account.name.c_str(), account.gid) != 0) return false;
  if (setresgid(account.gid, account.gid, account.gid) != 0) return false;
  if (setresuid(account.uid, account.uid, account.uid) != 0) return false;
  return geteuid() == account.uid && getuid() == account.uid;
}

std::vector<std::string> AccountEnvironment(const TestAccount& account) {
  return {"HOME=" + account.home.string(), "USER=" + account.name, "LOGNAME=" + account.name,
          "PATH=/usr/bin:/bin", "LC_ALL=C"};
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return DecodeStatus(status);
}

}  // namespace

std::optional<TestAccount> FindAccount(const std::string& name) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return TestAccount{name, found->pw_uid, found->pw_gid, found->pw_dir};
}

std::optional<TestAccount> FindTestAccount() { return FindAccount(kTestAccountName); }

std::string TestAccountUnavailableReason() {
  const auto account = FindTestAccount();
  if (!account) {
    return std::string("the test account \"") + kTestAccountName +
           "\" does not exist; run the tests through scripts/test-env as root";
  }
  if (geteuid() == 0 || geteuid() == account->uid) return "";
  return std::string("running as the test account needs root or the account \"") +
         kTestAccountName + "\" itself";
}

void RunAsTestAccount(const std::function<void()>& body) { RunAsUser(kTestAccountName, body); }

void RunAsUser(const std::string& name, const std::function<void()>& body) {
  const auto account = FindAccount(name);
  ASSERT_TRUE(account) << "no account " << name;
  if (geteuid() == account->uid) {
    body();
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork: " << std::strerror(errno);
  if (child == 0) {
    if (!DropToAccount(*account)) {
      std::fprintf(stderr, "cannot switch to %s: %s\n", name.c_str(), std::strerror(errno));
      std::fflush(stderr);
      _exit(3);
    }
    for (const std::string& variable : AccountEnvironment(*account)) {
      putenv(strdup(variable.c_str()));
    }
    unsetenv("XDG_RUNTIME_DIR");  // root's runtime directory is not the account's
    unsetenv("TMPDIR");
    if (chdir("/") != 0) _exit(3);
    try {
      body();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the body threw: " << error.what();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const int status = WaitFor(child);
  EXPECT_EQ(status, 0) << "the body as " << name
                       << (status == 3 ? " could not switch to the account"
                                       : " failed (its messages are above)");
}

ProgramResult RunProgramAsTestAccount(const std::vector<std::string>& argv) {
  ProgramResult result;
  const auto account = FindTestAccount();
  if (!account || argv.empty()) return result;
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return result;
  const std::vector<std::string> environment = AccountEnvironment(*account);
  // Everything the child needs is built before the fork.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) {
    envp.push_back(const_cast<char*>(variable.c_str()));
  }
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(output[0]);
    close(output[1]);
    return result;
  }
  if (child == 0) {
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input < 0 || dup2(null_input, 0) < 0 || dup2(output[1], 1) < 0 ||
        dup2(output[1], 2) < 0 || !DropToAccount(*account) || chdir("/") != 0) {
      _exit(127);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(output[1]);
  char block[4096];
  for (;;) {
    const ssize_t got = read(output[0], block, sizeof block);
    if (got > 0) {
      result.output.append(block, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(output[0]);
  result.status = WaitFor(child);
  return result;
}

}  // namespace installer::testing
