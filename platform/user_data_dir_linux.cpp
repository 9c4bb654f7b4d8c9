#include "platform/user_data_dir.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <string>

#include "app/build_config.h"

namespace installer::platform {

// The XDG data home, "$XDG_DATA_HOME" or "~/.local/share". wxStandardPaths of
// wxWidgets 3.2 applies its XDG layout to configuration files only and still
// answers "~/.<app>" for the data directories, so the XDG rule is applied
// here with the toolkit's own environment and home-directory lookups.
std::filesystem::path UserLocalDataDirectory() {
  wxString base;
  // A relative value is invalid by the XDG rules and is ignored.
  if (!wxGetEnv("XDG_DATA_HOME", &base) || !base.StartsWith("/")) {
    base = wxFileName::GetHomeDir() + "/.local/share";
  }
  return std::filesystem::path(base.utf8_string()) / std::string(config::kApplicationName);
}

}  // namespace installer::platform
