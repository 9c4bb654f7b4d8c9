#include "platform/workspace.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/app_bundle_layout.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace installer::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::installer::testing::Eventually;
using ::installer::testing::LayOutAppBundle;
using ::installer::testing::WriteFile;

// Kills and reaps an application a test opened (it is this process's child)
// whatever the test's outcome.
class Opened {
 public:
  explicit Opened(std::unique_ptr<OpenedApplication> application)
      : application_(std::move(application)) {}
  ~Opened() {
    if (!application_ || application_->IsTerminated()) return;
    ::kill(application_->ProcessIdentifier(), SIGKILL);
    while (!application_->IsTerminated()) std::this_thread::sleep_for(1ms);
  }
  OpenedApplication* operator->() const { return application_.get(); }
  explicit operator bool() const { return application_ != nullptr; }

 private:
  std::unique_ptr<OpenedApplication> application_;
};

std::string StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 2);
  }
  return "";
}

class WorkspaceTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
};

TEST_F(WorkspaceTest, AnApplicationThatKeepsRunningFinishesLaunchingAfterSettling) {
  const fs::path bundle = temp_ / "Product.app";
  LayOutAppBundle(bundle, "com.example.product", INSTALLER_FIXTURE_APP_RUNS, "Product");
  std::string failure;
  const auto started = std::chrono::steady_clock::now();
  Opened application(OpenApplicationAtUrl(bundle, failure, 300ms));
  ASSERT_TRUE(application) << failure;
  EXPECT_FALSE(application->IsFinishedLaunching());
  EXPECT_TRUE(Eventually([&] { return application->IsFinishedLaunching(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_FALSE(application->IsTerminated());

  const pid_t pid = application->ProcessIdentifier();
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            bundle / "Contents" / "MacOS" / "Product");
  EXPECT_EQ(::getsid(pid), pid) << "a session of its own";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), "/");
  std::set<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    descriptors.insert(entry.path().filename());
    EXPECT_EQ(fs::read_symlink(entry.path()), "/dev/null") << entry.path();
  }
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
}

TEST_F(WorkspaceTest, TheApplicationGetsDefaultSignalHandling) {
  // What this process ignores or blocks must not reach the application:
  // the refusing fixture ignores SIGTERM (and SIGPIPE) itself and nothing
  // else, and blocks nothing.
  const fs::path bundle = temp_ / "Refuses.app";
  LayOutAppBundle(bundle, "com.example.refuses", INSTALLER_FIXTURE_APP_REFUSES);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
  sigset_t block;
  sigset_t previous_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previous_mask), 0);
  std::string failure;
  Opened application(OpenApplicationAtUrl(bundle, failure, 0ms));
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGHUP, &previous, nullptr);
  ASSERT_TRUE(application) << failure;

  // The standard signals 1 to 31 of a mask in /proc/PID/status (the
  // real-time ones above belong to the C library's own machinery).
  const pid_t pid = application->ProcessIdentifier();
  const auto standard = [pid](const char* field) {
    return std::stoull(StatusField(pid, field), nullptr, 16) & 0x7fffffffull;
  };
  const unsigned long long ignored = 1ull << (SIGPIPE - 1) | 1ull << (SIGTERM - 1);
  EXPECT_TRUE(Eventually([&] { return standard("SigIgn") == ignored; }))
      << StatusField(pid, "SigIgn");
  EXPECT_EQ(standard("SigBlk"), 0u);
}

TEST_F(WorkspaceTest, AnApplicationThatExitsAtOnceNeverFinishesLaunching) {
  const fs::path bundle = temp_ / "Exits.app";
  LayOutAppBundle(bundle, "com.example.exits", INSTALLER_FIXTURE_APP_EXITS);
  std::string failure;
  // A settling time far longer than the program takes to end.
  Opened application(OpenApplicationAtUrl(bundle, failure, 5s));
  ASSERT_TRUE(application) << failure;
  EXPECT_TRUE(Eventually([&] { return application->IsTerminated(); }));
  EXPECT_FALSE(application->IsFinishedLaunching());
  // Reaped: no zombie of ours is left.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(application->ProcessIdentifier())) &&
               StatusField(application->ProcessIdentifier(), "PPid") == std::to_string(::getpid()));
}

TEST_F(WorkspaceTest, ABundleThatCannotBeStartedIsNotOpened) {
  const auto plist = [](const std::string& executable) {
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "CFBundleExecutable", plist_new_string(executable.c_str()));
    std::string text = testing::EncodePropertyList(info, false);
    plist_free(info);
    return text;
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* failure;
  } cases[] = {
      {"no Info.plist", [](const fs::path& b) { fs::create_directories(b / "Contents/MacOS"); },
       "Info.plist"},
      {"Info.plist is a link",
       [&](const fs::path& b) {
         WriteFile(b / "real.plist", plist("app"));
         fs::create_directories(b / "Contents");
         fs::create_symlink(b / "real.plist", b / "Contents/Info.plist");
       },
       "Info.plist"},
      {"Info.plist is not a property list",
       [](const fs::path& b) { WriteFile(b / "Contents/Info.plist", "hello"); },
       "CFBundleExecutable"},
      {"no CFBundleExecutable",
       [&](const fs::path& b) { WriteFile(b / "Contents/Info.plist", plist("")); },
       "CFBundleExecutable"},
      {"executable climbs out",
       [&](const fs::path& b) { WriteFile(b / "Contents/Info.plist", plist("../../app")); },
       "CFBundleExecutable"},
      {"executable is \"..\"",
       [&](const fs::path& b) { WriteFile(b / "Contents/Info.plist", plist("..")); },
       "CFBundleExecutable"},
      {"executable missing",
       [&](const fs::path& b) { WriteFile(b / "Contents/Info.plist", plist("app")); },
       "No such file"},
      {"executable not executable",
       [&](const fs::path& b) {
         WriteFile(b / "Contents/Info.plist", plist("app"));
         fs::create_directories(b / "Contents/MacOS");
         fs::copy_file(INSTALLER_FIXTURE_APP_RUNS, b / "Contents/MacOS/app");
         fs::permissions(b / "Contents/MacOS/app", fs::perms(0644));
       },
       "Permission denied"},
      {"executable is a directory",
       [&](const fs::path& b) {
         WriteFile(b / "Contents/Info.plist", plist("app"));
         fs::create_directories(b / "Contents/MacOS/app");
       },
       "Permission denied"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path bundle = temp_ / ("Case" + std::to_string(n++) + ".app");
    c.make(bundle);
    std::string failure;
    Opened application(OpenApplicationAtUrl(bundle, failure, 0ms));
    EXPECT_FALSE(application) << c.name;
    EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
  }
}

}  // namespace
}  // namespace installer::platform
