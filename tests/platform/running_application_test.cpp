#include "platform/running_application.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app_bundle_layout.h"
#include "support/eventually.h"
#include "support/fixture_process.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::installer::testing::Eventually;
using ::installer::testing::FixtureProcess;
using ::installer::testing::LayOutAppBundle;

class RunningApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another user must be able to run the programs in here.
    fs::permissions(temp_.path(), fs::perms(0755));
  }

  std::map<pid_t, fs::path> Listed(const std::string& identifier) {
    std::map<pid_t, fs::path> listed;
    for (const RunningApplication& application :
         RunningApplication::RunningApplicationsWithBundleIdentifier(identifier)) {
      listed[application.ProcessIdentifier()] = application.BundleUrl();
    }
    return listed;
  }

  // The one application of `identifier`; fails the test when there is not
  // exactly one.
  std::unique_ptr<RunningApplication> Only(const std::string& identifier) {
    auto applications = RunningApplication::RunningApplicationsWithBundleIdentifier(identifier);
    EXPECT_EQ(applications.size(), 1u);
    if (applications.size() != 1) return nullptr;
    return std::make_unique<RunningApplication>(std::move(applications.front()));
  }

  testing::TempDir temp_;
  const std::string identifier_ = "com.example.running-test." + std::to_string(::getpid());
};

TEST_F(RunningApplicationTest, ListsThisUsersCopiesStartedFromBundlesOfTheIdentifier) {
  const fs::path first = temp_ / "Applications" / "Product.app";
  const fs::path second = temp_ / "Elsewhere" / "Product.app";
  const fs::path other_identifier = temp_ / "Other.app";
  FixtureProcess in_first(LayOutAppBundle(first, identifier_, INSTALLER_FIXTURE_APP_RUNS));
  FixtureProcess in_second(LayOutAppBundle(second, identifier_, INSTALLER_FIXTURE_APP_RUNS));
  FixtureProcess in_other(
      LayOutAppBundle(other_identifier, identifier_ + ".other", INSTALLER_FIXTURE_APP_RUNS));
  // The same program outside any bundle, and inside a bundle but not as
  // its main executable's folder layout.
  const fs::path loose = temp_ / "loose" / "app";
  fs::create_directories(loose.parent_path());
  fs::copy_file(INSTALLER_FIXTURE_APP_RUNS, loose);
  fs::permissions(loose, fs::perms(0755));
  FixtureProcess outside(loose);
  const fs::path helper = first / "Contents" / "Helpers" / "app";
  fs::create_directories(helper.parent_path());
  fs::copy_file(INSTALLER_FIXTURE_APP_RUNS, helper);
  fs::permissions(helper, fs::perms(0755));
  FixtureProcess in_helpers(helper);
  std::unique_ptr<FixtureProcess> other_user;
  if (::geteuid() == 0) {
    const auto account = testing::FindTestAccount();
    const testing::UserIds ids =
        account ? testing::UserIds{account->uid, account->gid} : testing::UserIds{65534, 65534};
    const fs::path theirs = temp_ / "Theirs" / "Product.app";
    other_user = std::make_unique<FixtureProcess>(
        LayOutAppBundle(theirs, identifier_, INSTALLER_FIXTURE_APP_RUNS), ids);
    ASSERT_TRUE(other_user->WaitReady());
  }
  for (FixtureProcess* process : {&in_first, &in_second, &in_other, &outside, &in_helpers}) {
    ASSERT_TRUE(process->WaitReady());
  }

  const std::map<pid_t, fs::path> expected = {{in_first.pid(), first}, {in_second.pid(), second}};
  EXPECT_EQ(Listed(identifier_), expected);
  EXPECT_TRUE(Listed("com.example.nothing-runs-this").empty());
}

TEST_F(RunningApplicationTest, TerminateAsksPolitelyAndTheApplicationDecides) {
  struct Case {
    const char* name;
    const char* program;
    bool quits;
  } cases[] = {
      {"an application that agrees", INSTALLER_FIXTURE_APP_RUNS, true},
      {"an application that refuses", INSTALLER_FIXTURE_APP_REFUSES, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string identifier = identifier_ + "." + std::to_string(n);
    const fs::path bundle = temp_ / ("Case" + std::to_string(n++) + ".app");
    FixtureProcess process(LayOutAppBundle(bundle, identifier, c.program));
    ASSERT_TRUE(process.WaitReady());
    const auto application = Only(identifier);
    ASSERT_TRUE(application);
    EXPECT_FALSE(application->IsTerminated());
    EXPECT_TRUE(application->Terminate());
    if (c.quits) {
      EXPECT_TRUE(Eventually([&] { return application->IsTerminated(); }));
      // It quit by itself (exit 0), not by the signal's default action.
      EXPECT_EQ(process.WaitExit(5s), 0);
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(application->IsTerminated());
      EXPECT_EQ(process.WaitExit(0ms), std::nullopt);
    }
  }
}

TEST_F(RunningApplicationTest, AnApplicationThatEndedHasNothingToRefuse) {
  for (const bool reaped : {false, true}) {
    SCOPED_TRACE(reaped ? "reaped" : "zombie");
    const std::string identifier = identifier_ + (reaped ? ".reaped" : ".zombie");
    const fs::path bundle = temp_ / (reaped ? "Reaped.app" : "Zombie.app");
    FixtureProcess process(LayOutAppBundle(bundle, identifier, INSTALLER_FIXTURE_APP_RUNS));
    ASSERT_TRUE(process.WaitReady());
    const auto application = Only(identifier);
    ASSERT_TRUE(application);
    ASSERT_EQ(::kill(process.pid(), SIGKILL), 0);
    if (reaped) {
      ASSERT_EQ(process.WaitExit(5s), 128 + SIGKILL);
    }
    EXPECT_TRUE(Eventually([&] { return application->IsTerminated(); }));
    EXPECT_TRUE(application->Terminate());
    // A zombie is not a running application.
    EXPECT_TRUE(RunningApplication::RunningApplicationsWithBundleIdentifier(identifier).empty());
  }
}

TEST_F(RunningApplicationTest, ACopyWhoseExecutableWasReplacedStillRunsFromItsBundle) {
  const fs::path bundle = temp_ / "Replaced.app";
  const fs::path executable = LayOutAppBundle(bundle, identifier_, INSTALLER_FIXTURE_APP_RUNS);
  FixtureProcess process(executable);
  ASSERT_TRUE(process.WaitReady());
  fs::remove(executable);
  testing::WriteFile(executable, "new build");
  EXPECT_EQ(Listed(identifier_), (std::map<pid_t, fs::path>{{process.pid(), bundle}}));
}

}  // namespace
}  // namespace installer::platform
