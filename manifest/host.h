// The machine the installer runs on and the choice of its package.
#ifndef INSTALLER_MANIFEST_HOST_H_
#define INSTALLER_MANIFEST_HOST_H_

#include <string>

#include "manifest/release_manifest.h"

namespace installer {

struct Host {
  std::string platform;    // "macos" (or "windows")
  std::string arch;        // "arm64" or "x86_64" ("x64" on Windows)
  std::string os_version;  // as the system reports it, validated when compared
};

// Describes the running system. Throws "platform-unsupported" when the
// system version cannot be read.
Host NativeHost();

// The oldest system the product supports on `platform`.
std::string MinimumOsVersion(const std::string& platform);

// Throws "os-too-old" when the host is older than its platform baseline.
void CheckHostSupported(const Host& host);

// The manifest's package for `host`; throws "installer-too-old",
// "os-too-old" or "no-version".
const ReleasePackage& SelectPackage(const ReleaseManifest& manifest, const Host& host,
                                    const std::string& installer_version);

}  // namespace installer

#endif  // INSTALLER_MANIFEST_HOST_H_
