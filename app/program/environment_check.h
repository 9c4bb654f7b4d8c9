// The start-up checks that the machine can show the interface and download.
#ifndef INSTALLER_APP_PROGRAM_ENVIRONMENT_CHECK_H_
#define INSTALLER_APP_PROGRAM_ENVIRONMENT_CHECK_H_

#include <functional>
#include <optional>

#include <wx/string.h>

namespace installer {

// The fatal message for the first missing facility, or nothing when both
// are present. The font is checked first: without it nothing can be shown,
// so the network is asked about only when the font is there.
std::optional<wxString> EnvironmentProblem(const std::function<bool()>& font_available,
                                           const std::function<bool()>& web_backend_available);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_ENVIRONMENT_CHECK_H_
