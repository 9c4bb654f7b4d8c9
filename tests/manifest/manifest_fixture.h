// A valid release manifest with all three package kinds, as a JSON value the
// tests change one member at a time.
#ifndef INSTALLER_TESTS_MANIFEST_MANIFEST_FIXTURE_H_
#define INSTALLER_TESTS_MANIFEST_MANIFEST_FIXTURE_H_

#include <nlohmann/json.hpp>

namespace installer::testing {

inline constexpr char kProduct[] = "velora-cindral-pelmark";
inline constexpr char kDigestA[] =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
inline constexpr char kDigestB[] =
    "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

inline nlohmann::json ValidManifestJson() {
  return nlohmann::json::parse(R"({
    "schema_version": 1,
    "product": "velora-cindral-pelmark",
    "version": "1.4.0",
    "minimum_installer_version": "0.4.0",
    "packages": [
      {"platform": "macos", "arch": "arm64", "minimum_os_version": "13.3", "format": "dmg",
       "installed_bytes": 734003200, "staging_bytes": 1468006400,
       "files": [{"name": "Pelmark-1.4.0-arm64.dmg", "role": "image",
                  "url": "https://dl.velora-cindral.com/releases/1.4.0/Pelmark-1.4.0-arm64.dmg",
                  "bytes": 312475648,
                  "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}]},
      {"platform": "macos", "arch": "x86_64", "minimum_os_version": "14.1", "format": "dmg",
       "installed_bytes": 9007199254740991, "staging_bytes": 1,
       "files": [{"name": "Pelmark-1.4.0-x86_64.dmg", "role": "image",
                  "url": "https://dl.velora-cindral.com:8443/releases/1.4.0/x86_64/Pelmark-1.4.0-x86_64.dmg",
                  "bytes": 9007199254740991,
                  "sha256": "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"}]},
      {"platform": "windows", "arch": "x64", "minimum_os_version": "10.0.17763", "format": "nsis",
       "installed_bytes": 800000000, "staging_bytes": 900000000,
       "files": [{"name": "Setup.exe", "role": "installer",
                  "url": "https://dl.velora-cindral.com/releases/1.4.0/Setup.exe",
                  "bytes": 4096,
                  "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
                 {"name": "Core.7z", "role": "data",
                  "url": "https://dl.velora-cindral.com/releases/1.4.0/Core.7z",
                  "bytes": 123456789,
                  "sha256": "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"}]}
    ]
  })");
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_MANIFEST_MANIFEST_FIXTURE_H_
