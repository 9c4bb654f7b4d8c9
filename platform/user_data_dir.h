// The installer's folder in the user's local application data: on macOS
// "~/Library/Application Support/<application name>".
#ifndef INSTALLER_PLATFORM_USER_DATA_DIR_H_
#define INSTALLER_PLATFORM_USER_DATA_DIR_H_

#include <filesystem>

namespace installer::platform {

// The folder named after the application (the build's application name)
// inside the user's local data directory. Not created here; may be relative
// or empty when the environment names no home directory.
std::filesystem::path UserLocalDataDirectory();

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_USER_DATA_DIR_H_
