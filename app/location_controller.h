// Holds the run's state and the install location the user edits, and hands
// the chosen location to whoever starts the preflight.
#ifndef INSTALLER_APP_LOCATION_CONTROLLER_H_
#define INSTALLER_APP_LOCATION_CONTROLLER_H_

#include <functional>

#include <wx/string.h>

#include "app/installer_state.h"

namespace installer {

class LocationController {
 public:
  std::function<void(const wxString&)> on_install_requested;
  std::function<void()> on_help_requested;
  InstallerState state;
  wxString location = DefaultInstallDirectory();

  static wxString DefaultInstallDirectory();

  // The location, trimmed of white space at both ends, is not empty.
  bool CanRequestInstall() const;

  // Passes the location, as typed, to on_install_requested. Returns false
  // (and calls nothing) when there is no location to install to.
  bool RequestInstall();
};

}  // namespace installer

#endif  // INSTALLER_APP_LOCATION_CONTROLLER_H_
