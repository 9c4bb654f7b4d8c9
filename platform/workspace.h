// Opening an application the way the Finder does: the stand-in for
// NSWorkspace openApplicationAtURL and the NSRunningApplication it hands
// back (isFinishedLaunching, isTerminated).
//
// The bundle's Contents/MacOS/<CFBundleExecutable> is started with
// posix_spawn, without arguments, in a session of its own (so it outlives
// the installer and its terminal), in "/", with standard input and output
// on /dev/null, default signal handling, and no descriptor of ours but
// those three. There is no launch protocol to wait for, so "finished
// launching" means: still running a settling time after the start.
#ifndef INSTALLER_PLATFORM_WORKSPACE_H_
#define INSTALLER_PLATFORM_WORKSPACE_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace installer::platform {

class OpenedApplication {
 public:
  OpenedApplication(pid_t pid, int pidfd, std::chrono::steady_clock::time_point settled_at);
  ~OpenedApplication();
  OpenedApplication(const OpenedApplication&) = delete;
  OpenedApplication& operator=(const OpenedApplication&) = delete;

  pid_t ProcessIdentifier() const { return pid_; }

  // True once the settling time has passed with the process still running.
  bool IsFinishedLaunching();

  // True once the process has ended. An ended process is reaped here, so
  // it does not linger as a zombie of the installer.
  bool IsTerminated();

 private:
  pid_t pid_;
  int pidfd_;
  std::chrono::steady_clock::time_point settled_at_;
  bool reaped_ = false;
};

// A short settling time: long enough to see a program that fails on start
// (a missing library, a bad option) end, short enough not to be noticed.
inline constexpr std::chrono::milliseconds kDefaultLaunchSettlingTime{1000};

// Starts the application bundle at `bundle`. Returns nullptr, with `failure`
// saying why (for logs and tests), when it could not be started: no
// readable Info.plist, no valid CFBundleExecutable, or the system refused
// to run the file. Never throws for such a bundle.
std::unique_ptr<OpenedApplication> OpenApplicationAtUrl(
    const std::filesystem::path& bundle, std::string& failure,
    std::chrono::milliseconds settling_time = kDefaultLaunchSettlingTime);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_WORKSPACE_H_
