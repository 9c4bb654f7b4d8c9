#include "install/mac_application.h"

#include <unistd.h>
#include <wx/evtloop.h>
#include <wx/thread.h>

#include <optional>
#include <thread>

#include "app/preflight_error.h"
#include "install/mac_bundle.h"
#include "install/system_tool.h"
#include "platform/running_application.h"
#include "platform/workspace.h"
#include "preflight/target_lock.h"

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kQuitSlice = 50ms;
constexpr auto kLaunchSlice = 10ms;

// One slice of a wait. On the main thread the event loop handles what is
// pending first, so a wait there never holds the window up for longer than
// one slice; other threads just sleep.
void WaitSlice(std::chrono::milliseconds slice) {
  if (wxThread::IsMain()) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->Yield(true);
  }
  std::this_thread::sleep_for(slice);
}

// The identity of a running copy's bundle, or nothing when its location
// cannot be resolved any more (it is then not known to be the target's).
std::optional<std::string> RunningBundleIdentity(const std::filesystem::path& bundle) {
  try {
    return TargetLockIdentity(bundle);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  } catch (const PreflightError&) {
    return std::nullopt;
  }
}

[[noreturn]] void ThrowLaunchFailed(const char* message) {
  throw PreflightError("launch-failed", message, true);
}

}  // namespace

void QuitMacApplication(const std::filesystem::path& target, const MacPolicy& policy,
                        const ApplicationWaits& waits) {
  const std::string identifier = policy.Identifier();
  Require(IsUtf8(identifier), "path-invalid", "路径不是 UTF-8。");
  std::vector<platform::RunningApplication> running =
      platform::RunningApplication::RunningApplicationsWithBundleIdentifier(identifier);
  if (running.empty()) return;
  const std::string target_identity = TargetLockIdentity(target);
  for (platform::RunningApplication& application : running) {
    if (RunningBundleIdentity(application.BundleUrl()) != target_identity) continue;
    Require(application.Terminate(), "app-running",
            "旧应用未同意正常退出，请保存工程并关闭后重试。");
    const auto deadline = Clock::now() + waits.quit_timeout;
    while (!application.IsTerminated() && Clock::now() < deadline) WaitSlice(kQuitSlice);
    // Never forced: the user may have unsaved work in it.
    Require(application.IsTerminated(), "app-running",
            "等待旧应用正常退出超时；未强制结束，请关闭后重试。");
  }
}

void LaunchMacApplication(const std::filesystem::path& target, const MacPolicy& policy,
                          const std::string& release_version, const ApplicationWaits& waits) {
  // A root process must never start the user's application, nor one that
  // runs with someone else's rights.
  Require(::getuid() != 0 && ::geteuid() != 0 && ::getuid() == ::geteuid(), "launch-privilege",
          "应用只能由原普通用户启动。");
  VerifyMacBundle(target, policy, release_version);

  const auto deadline = Clock::now() + waits.launch_timeout;
  std::string failure;
  // The start itself is synchronous here, so the completion wait of the
  // system's open request ends at once: with an application or without.
  const std::unique_ptr<platform::OpenedApplication> application =
      platform::OpenApplicationAtUrl(target, failure, waits.launch_settling);
  if (!application) ThrowLaunchFailed("安装已完成，但系统未能启动应用。");
  while (!application->IsFinishedLaunching() && !application->IsTerminated() &&
         Clock::now() < deadline) {
    WaitSlice(kLaunchSlice);
  }
  if (!application->IsFinishedLaunching() || application->IsTerminated()) {
    ThrowLaunchFailed("安装已完成，但应用未完成启动或已提前退出。");
  }
}

}  // namespace installer
