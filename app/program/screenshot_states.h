// Fabricated states the window can be pictured in, by name.
#ifndef INSTALLER_APP_PROGRAM_SCREENSHOT_STATES_H_
#define INSTALLER_APP_PROGRAM_SCREENSHOT_STATES_H_

#include <wx/string.h>

#include "app/installer_state.h"

namespace installer {

// Puts `state` into the named state ("skin", "error", "exit-installing", ...).
// Returns false, changing nothing, for an unknown name (names are exact and
// case-sensitive).
bool SetGrabState(InstallerState& state, const wxString& name);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_SCREENSHOT_STATES_H_
