// This host answers as the macOS host it stands in for: the product version
// is a build setting, the architecture comes from the kernel.
#include "platform/system_info.h"

#include <sys/utsname.h>

#include <cstring>

#include "app/build_config.h"

namespace installer {

std::optional<std::string> OsProductVersion() {
  // The macOS value arrives in a 128-byte buffer and ends at its first NUL.
  std::string version(config::kHostOsVersion.substr(0, 127));
  version = version.substr(0, version.find('\0'));
  if (version.empty()) return std::nullopt;
  return version;
}

bool HardwareIsArm64() {
  struct utsname name;
  if (uname(&name) != 0) return false;
  return std::strcmp(name.machine, "aarch64") == 0 || std::strcmp(name.machine, "arm64") == 0;
}

}  // namespace installer
