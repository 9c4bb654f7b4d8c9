// Quitting and launching the product with real signed bundles and real
// processes: the old copy is asked to quit and watched, never killed; the
// new one is checked, started in its own session and confirmed running.
// The install path runs as the unprivileged test account, as the installer
// does; copies of another user are started by the root test process.
#include "install/mac_application.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "support/fixture_process.h"
#include "support/preflight_error_matchers.h"
#include "support/signed_bundle.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FixtureProcess;
using testing::ProcessesUnder;
using testing::ThrowsPreflight;

const MacPolicy kPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
constexpr const char* kTimeoutMessage = "等待旧应用正常退出超时；未强制结束，请关闭后重试。";
constexpr const char* kEndedMessage = "安装已完成，但应用未完成启动或已提前退出。";

class MacApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The account must reach the bundles below the private directory, and
    // an application whose launcher has exited is reaped here.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }
  void TearDown() override { testing::KillProcessesUnder(dir_.path()); }

  // A signed test-product bundle whose main executable is `program`, in a
  // folder of its own.
  fs::path NewBundle(const std::string& program, const std::string& folder,
                     std::vector<std::string> arguments = {}) {
    const fs::path parent = dir_ / folder / "VeloraInstallerTest";
    fs::create_directories(parent);
    for (fs::path up = parent; up != dir_.path(); up = up.parent_path()) {
      fs::permissions(up, fs::perms(0755));
    }
    arguments.insert(arguments.begin(), {"--program", program});
    return testing::MakeSignedBundle(parent / "VeloraInstallerTest.app", arguments);
  }

  static fs::path Executable(const fs::path& bundle) { return bundle / "Contents/MacOS/Pelmark"; }

  testing::TempDir dir_;
  // Declared after the directory: it ends after TearDown has killed and
  // reaped what ran from there, before the directory goes.
  testing::ScopedSubreaper subreaper_;
};

TEST_F(MacApplicationTest, QuitAsksOnlyTheTargetsCopyAndLeavesEveryOtherAlone) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const fs::path target = NewBundle(INSTALLER_FIXTURE_APP_RUNS, "Applications");
  const fs::path elsewhere = NewBundle(INSTALLER_FIXTURE_APP_RUNS, "Elsewhere");
  const fs::path loose = dir_ / "loose" / "Pelmark";
  fs::create_directories(loose.parent_path());
  fs::permissions(loose.parent_path(), fs::perms(0755));
  fs::copy_file(INSTALLER_FIXTURE_APP_RUNS, loose);
  fs::permissions(loose, fs::perms(0755));
  // The same bundle run by another user: not this user's application.
  std::optional<FixtureProcess> theirs;
  if (::geteuid() == 0) {
    theirs.emplace(Executable(target), testing::UserIds{65534, 65534});
    ASSERT_TRUE(theirs->WaitReady());
  }
  // The target spelled another way names the same bundle.
  const fs::path spelled =
      target.parent_path() / ".." / "VeloraInstallerTest" / "VeloraInstallerTest.app" / "";

  testing::RunAsTestAccount([&] {
    // Nothing of the product runs yet: nothing to wait for.
    const auto started = std::chrono::steady_clock::now();
    QuitMacApplication(target, kPolicy);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    FixtureProcess mine(Executable(target));
    FixtureProcess there(Executable(elsewhere));
    FixtureProcess outside(loose);
    for (FixtureProcess* process : {&mine, &there, &outside}) ASSERT_TRUE(process->WaitReady());
    ApplicationWaits waits;
    waits.quit_timeout = 10s;
    QuitMacApplication(spelled, kPolicy, waits);
    // Ended by itself when asked (exit 0, not a signal's default action).
    EXPECT_EQ(mine.WaitExit(0ms), 0);
    EXPECT_EQ(there.WaitExit(0ms), std::nullopt) << "the copy from elsewhere keeps running";
    EXPECT_EQ(outside.WaitExit(0ms), std::nullopt) << "the program outside a bundle keeps running";
  });
  if (theirs) {
    EXPECT_EQ(theirs->WaitExit(0ms), std::nullopt) << "the other user's copy keeps running";
  }
}

TEST_F(MacApplicationTest, QuitOfACopyThatRefusesTimesOutAndNeverForcesIt) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const fs::path target = NewBundle(INSTALLER_FIXTURE_APP_REFUSES, "Applications");
  testing::RunAsTestAccount([&] {
    FixtureProcess stubborn(Executable(target));
    ASSERT_TRUE(stubborn.WaitReady());
    ApplicationWaits waits;
    waits.quit_timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(ThrowsPreflight([&] { QuitMacApplication(target, kPolicy, waits); }, "app-running",
                                kTimeoutMessage));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(stubborn.WaitExit(200ms), std::nullopt) << "still running, never killed";
  });
}

TEST_F(MacApplicationTest, LaunchStartsTheCheckedBundleWhichOutlivesItsLauncher) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const fs::path target = NewBundle(INSTALLER_FIXTURE_APP_RUNS, "Applications");
  testing::RunAsTestAccount([&] {
    ApplicationWaits waits;
    waits.launch_settling = 300ms;
    const auto started = std::chrono::steady_clock::now();
    LaunchMacApplication(target, kPolicy, "1.2.3", waits);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  });
  // The launching process has exited; the application runs on, as the
  // account, in a session of its own.
  const std::vector<pid_t> running = ProcessesUnder(target);
  ASSERT_EQ(running.size(), 1u);
  struct stat owner {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(running[0])).c_str(), &owner), 0);
  EXPECT_EQ(owner.st_uid, testing::FindTestAccount()->uid);
  EXPECT_EQ(::getsid(running[0]), running[0]);
  EXPECT_EQ(testing::KillProcessesUnder(target), 1);
}

TEST_F(MacApplicationTest, LaunchFailsForABundleThatDoesNotStartOrStay) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  struct Case {
    const char* name;
    const char* program;
    std::string version;
    std::function<void(const fs::path&)> change;  // after signing, or empty
    std::chrono::milliseconds timeout;
    const char* code;
    const char* message;
    bool left_running;  // an application that outlived the deadline stays
  };
  const Case cases[] = {
      {"an application that exits at once",
       INSTALLER_FIXTURE_APP_EXITS,
       "1.2.3",
       {},
       10s,
       "launch-failed",
       kEndedMessage,
       false},
      {"an application still settling at the deadline",
       INSTALLER_FIXTURE_APP_RUNS,
       "1.2.3",
       {},
       100ms,
       "launch-failed",
       kEndedMessage,
       true},
      {"another release version",
       INSTALLER_FIXTURE_APP_RUNS,
       "1.2.4",
       {},
       10s,
       "installed-version",
       "",
       false},
      {"a missing executable", INSTALLER_FIXTURE_APP_RUNS, "1.2.3",
       [](const fs::path& app) { fs::remove(Executable(app)); }, 10s, "signature-invalid", "",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path target = NewBundle(c.program, "case" + std::to_string(n++));
    if (c.change) c.change(target);
    testing::RunAsTestAccount([&] {
      ApplicationWaits waits;
      waits.launch_timeout = c.timeout;
      waits.launch_settling = 1s;
      EXPECT_TRUE(ThrowsPreflight([&] { LaunchMacApplication(target, kPolicy, c.version, waits); },
                                  c.code, c.message))
          << c.name;
    });
    EXPECT_EQ(testing::KillProcessesUnder(target), c.left_running ? 1 : 0) << c.name;
  }
}

TEST_F(MacApplicationTest, LaunchRefusesRootAndBorrowedRightsBeforeOpeningAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take these identities";
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const fs::path target = NewBundle(INSTALLER_FIXTURE_APP_RUNS, "Applications");
  const uid_t account = testing::FindTestAccount()->uid;
  struct Case {
    const char* name;
    std::function<bool()> become;  // in the child; false when it cannot
  } cases[] = {
      {"root", [] { return true; }},
      {"the account's real id with another effective id",
       [account] { return ::setresuid(account, 65534, 65534) == 0; }},
      {"another real id with the account's effective id",
       [account] { return ::setresuid(65534, account, account) == 0; }},
  };
  for (const Case& c : cases) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!c.become()) ::_exit(3);
      try {
        LaunchMacApplication(target, kPolicy, "1.2.3");
        ::_exit(1);
      } catch (const PreflightError& error) {
        ::_exit(error.code == "launch-privilege" &&
                        std::string(error.what()) == "应用只能由原普通用户启动。"
                    ? 0
                    : 2);
      } catch (...) {
        ::_exit(4);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
    EXPECT_TRUE(ProcessesUnder(target).empty()) << c.name;
  }
}

// The demo's product program in a signed bundle: it reads its version from
// its own bundle, and launched like the product it keeps its window up.
TEST_F(MacApplicationTest, TheDemoProductShowsItsBundlesVersionAndStaysUp) {
  struct Case {
    std::vector<std::string> arguments;
    const char* version;
  } cases[] = {
      {{"--version", "2.1.0-beta.1", "--release-version", "--build", "7"}, "2.1.0-beta.1\n"},
      {{"--version", "2.1.0"}, "2.1.0\n"},
      {{"--version", "2.1.0", "--binary-plist"}, "2.1.0\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path app =
        NewBundle(INSTALLER_DEMO_PRODUCT, "demo" + std::to_string(n++), c.arguments);
    EXPECT_EQ(testing::RunTool({Executable(app).string(), "--version-text"}).output, c.version);
  }
  // Outside a bundle it knows no version.
  EXPECT_EQ(testing::RunTool({INSTALLER_DEMO_PRODUCT, "--version-text"}).output, "\n");

  if (std::getenv("DISPLAY") == nullptr) return;  // the window needs one
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const fs::path app = NewBundle(INSTALLER_DEMO_PRODUCT, "demo-launch", {"--version", "2.1.0"});
  testing::RunAsTestAccount([&] {
    ApplicationWaits waits;
    waits.launch_settling = 1500ms;
    LaunchMacApplication(app, kPolicy, "2.1.0", waits);
  });
  ASSERT_EQ(ProcessesUnder(app).size(), 1u);
  EXPECT_EQ(testing::KillProcessesUnder(app), 1);
}

}  // namespace
}  // namespace installer
