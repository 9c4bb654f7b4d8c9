// The user's own temporary directory: the stand-in for
// confstr(_CS_DARWIN_USER_TEMP_DIR).
#ifndef INSTALLER_PLATFORM_USER_TEMP_DIR_H_
#define INSTALLER_PLATFORM_USER_TEMP_DIR_H_

#include <string>

namespace installer::platform {

// $XDG_RUNTIME_DIR when it names a real directory owned by this user that
// nobody else may enter (mode 0700), else "/tmp". macOS gives every user a
// private one; here the shared "/tmp" is the fallback, so callers make
// their own private directory inside it.
std::string UserTempDirectory();

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_USER_TEMP_DIR_H_
