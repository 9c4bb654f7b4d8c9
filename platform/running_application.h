// The applications the current user is running, and asking one to quit: the
// stand-in for NSRunningApplication (runningApplicationsWithBundleIdentifier,
// bundleURL, terminate, isTerminated).
//
// An application here is a process of this user (its real user id is ours)
// whose executable, as /proc/PID/exe names it, is Contents/MacOS/<file> of a
// bundle whose Info.plist carries the identifier. Each one is held through a
// pidfd taken before it is looked at, so a request to quit can only ever
// reach that process, never one that later reuses its number. Quitting is a
// polite SIGTERM the application may ignore; nothing here sends SIGKILL.
//
// Any thread may call; one object is used by one thread at a time.
#ifndef INSTALLER_PLATFORM_RUNNING_APPLICATION_H_
#define INSTALLER_PLATFORM_RUNNING_APPLICATION_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace installer::platform {

class RunningApplication {
 public:
  // The current user's running applications whose bundle's
  // CFBundleIdentifier equals `identifier`, this process excepted. A process
  // that cannot be looked at (it ended meanwhile, or its executable is not
  // readable to us) is not listed.
  static std::vector<RunningApplication> RunningApplicationsWithBundleIdentifier(
      const std::string& identifier);

  RunningApplication(RunningApplication&& other) noexcept;
  RunningApplication& operator=(RunningApplication&& other) noexcept;
  RunningApplication(const RunningApplication&) = delete;
  RunningApplication& operator=(const RunningApplication&) = delete;
  ~RunningApplication();

  pid_t ProcessIdentifier() const { return pid_; }

  // The bundle the application was started from, as the process names it.
  const std::filesystem::path& BundleUrl() const { return bundle_; }

  // Asks the application to quit (SIGTERM). False when the system refused
  // to deliver the request; an application that has already ended has
  // nothing to refuse, which counts as true.
  bool Terminate();

  // True once the process has ended.
  bool IsTerminated() const;

 private:
  RunningApplication(pid_t pid, int pidfd, std::filesystem::path bundle);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::filesystem::path bundle_;
};

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_RUNNING_APPLICATION_H_
