#include "app/program/run_control.h"

#include <string>

#include "app/build_config.h"
#include "platform/user_data_dir.h"

namespace installer {

int InstallExitCode(const InstallStatus& status) {
  switch (status.stage) {
    case Stage::Success:
      if (status.reboot_required) return 3011;
      if (status.cleanup_deferred) return 3010;
      return 0;
    case Stage::Cancelled:
      return 1;
    default:
      return 2;
  }
}

std::filesystem::path HelperPath(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / std::string(config::kPrivilegedHelperPath);
}

std::filesystem::path CacheSettingsFile() {
  return platform::UserLocalDataDirectory() / "installer-cache-location.txt";
}

CloseStep DecideClose(const ServiceActivity& activity, bool can_veto) {
  if (activity.working || !can_veto) return CloseStep::kPassOn;
  if (activity.install_busy) return CloseStep::kCancelInstall;
  if (activity.download_running) return CloseStep::kCancelDownload;
  if (activity.preflight_busy) return CloseStep::kCancelPreflight;
  return CloseStep::kPassOn;
}

}  // namespace installer
