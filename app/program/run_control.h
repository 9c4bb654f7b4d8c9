// The run's rules that need no window: the process exit code an install
// outcome proposes, where the privileged helper and the remembered cache
// location live, and what a request to close the window does while the
// services may still be busy.
#ifndef INSTALLER_APP_PROGRAM_RUN_CONTROL_H_
#define INSTALLER_APP_PROGRAM_RUN_CONTROL_H_

#include <filesystem>

#include "app/installer_state.h"

namespace installer {

// 0 installed, 3010 installed with temporary files left for later, 3011
// installed but the computer must restart first, 1 cancelled, 2 failed.
int InstallExitCode(const InstallStatus& status);

// The helper shipped inside the installer's own bundle: the executable sits
// in Contents/MacOS, the helper below Contents.
std::filesystem::path HelperPath(const std::filesystem::path& executable);

// The one-line file that remembers the cache directory the user chose.
std::filesystem::path CacheSettingsFile();

// What the application does with a close request before the window's own
// handler sees it.
enum class CloseStep {
  kPassOn,            // the window decides (asks while working, else closes)
  kCancelInstall,     // veto; close once the services have stopped
  kCancelDownload,
  kCancelPreflight,
};

struct ServiceActivity {
  bool working = false;  // the state is at a working stage
  bool preflight_busy = false;
  bool download_running = false;
  bool install_busy = false;
};

// A service that still runs behind a finished-looking page (an error while
// the download winds down) must stop before the process may end: the close
// is vetoed and the busiest service cancelled. A close that cannot be
// vetoed always passes.
CloseStep DecideClose(const ServiceActivity& activity, bool can_veto);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_RUN_CONTROL_H_
