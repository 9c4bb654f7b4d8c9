// The machine-wide temporary directory "/private/tmp", shared by all users
// and sticky, where instance lock files and private disk-image directories
// live.
#ifndef INSTALLER_PLATFORM_PRIVATE_TMP_H_
#define INSTALLER_PLATFORM_PRIVATE_TMP_H_

#include <filesystem>

namespace installer::platform {

std::filesystem::path PrivateTmpDirectory();

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_PRIVATE_TMP_H_
