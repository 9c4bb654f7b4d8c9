// Facts about the running system, as sysctlbyname reports them on macOS:
// the product version ("kern.osproductversion") and whether the hardware is
// Apple silicon ("hw.optional.arm64").
#ifndef INSTALLER_PLATFORM_SYSTEM_INFO_H_
#define INSTALLER_PLATFORM_SYSTEM_INFO_H_

#include <optional>
#include <string>

namespace installer {

// The system's product version text (for example "14.5"), or nullopt when it
// cannot be read. Not validated here.
std::optional<std::string> OsProductVersion();

// True on arm64 hardware, also when the process itself runs translated.
// A system that cannot answer counts as not arm64.
bool HardwareIsArm64();

}  // namespace installer

#endif  // INSTALLER_PLATFORM_SYSTEM_INFO_H_
