// Quitting the installed application before its bundle is replaced, and
// starting the new one for the user afterwards. Both go through the
// system's application services: the old copy is asked to quit and is never
// killed; the new one is opened as the Finder would open it.
//
// Threads. Called on the install service's worker or launch thread. Both
// wait by polling; on the main thread each slice lets the event loop run,
// so it is never blocked for longer than one slice.
#ifndef INSTALLER_INSTALL_MAC_APPLICATION_H_
#define INSTALLER_INSTALL_MAC_APPLICATION_H_

#include <chrono>
#include <filesystem>
#include <string>

#include "install/mac_policy.h"
#include "platform/workspace.h"

namespace installer {

// How long the two operations wait. The defaults are the product's; tests
// shorten them.
struct ApplicationWaits {
  // From the request to quit until the copy has ended, per running copy.
  std::chrono::milliseconds quit_timeout{15000};
  // From the start until the application has finished launching.
  std::chrono::milliseconds launch_timeout{30000};
  // How long a started application must keep running to count as launched.
  std::chrono::milliseconds launch_settling = platform::kDefaultLaunchSettlingTime;
};

// Returns when no copy of the policy's application started from `target`
// is running any more. Copies of the same identifier started from another
// location, and other users' copies, are left alone. Throws "app-running"
// when a copy refuses the request or is still running after
// `quit_timeout`, and "path-invalid" for an identifier that is not UTF-8.
void QuitMacApplication(const std::filesystem::path& target, const MacPolicy& policy,
                        const ApplicationWaits& waits = {});

// Checks the bundle at `target` once more (VerifyMacBundle, with
// `release_version`), starts it and returns once it has finished
// launching. Throws "launch-privilege" in a root process or one whose real
// and effective user ids differ, before anything is opened; the bundle
// check's errors unchanged; and "launch-failed" when the application could
// not be started, or ended or had not finished launching by the deadline.
void LaunchMacApplication(const std::filesystem::path& target, const MacPolicy& policy,
                          const std::string& release_version, const ApplicationWaits& waits = {});

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_APPLICATION_H_
