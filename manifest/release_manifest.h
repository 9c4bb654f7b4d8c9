// The parsed, validated release manifest. Plain value records: everything
// downstream trusts their shape without checking it again.
#ifndef INSTALLER_MANIFEST_RELEASE_MANIFEST_H_
#define INSTALLER_MANIFEST_RELEASE_MANIFEST_H_

#include <cstdint>
#include <string>
#include <vector>

namespace installer {

struct ReleaseFile {
  std::string name;    // as written, case kept
  std::string role;    // "image", "installer" or "data"
  std::string url;
  std::string sha256;  // 64 lower-case hex digits
  uint64_t bytes = 0;
};

struct ReleasePackage {
  std::string platform;  // "macos" or "windows"
  std::string arch;      // "arm64", "x86_64" or "x64"
  std::string minimum_os_version;
  std::string format;    // "dmg" or "nsis"
  uint64_t installed_bytes = 0;
  uint64_t staging_bytes = 0;
  std::vector<ReleaseFile> files;
};

struct ReleaseManifest {
  std::string version;
  std::string minimum_installer_version;
  std::vector<ReleasePackage> packages;
  std::string product = "velora-cindral-pelmark";
};

}  // namespace installer

#endif  // INSTALLER_MANIFEST_RELEASE_MANIFEST_H_
