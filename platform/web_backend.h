// Whether the system's web request backend the installer downloads through
// is present and can speak HTTPS.
#ifndef INSTALLER_PLATFORM_WEB_BACKEND_H_
#define INSTALLER_PLATFORM_WEB_BACKEND_H_

#include <string_view>

namespace installer {

// True when the backend called `name` is this system's web backend and it
// supports HTTPS. Unknown names are not available.
bool WebBackendAvailable(std::string_view name);

}  // namespace installer

#endif  // INSTALLER_PLATFORM_WEB_BACKEND_H_
