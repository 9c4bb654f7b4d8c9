// The proof that a bundle is the product the installer expects: the right
// identity and version, a safe tree, a valid signature from the configured
// publisher and code for this machine. Read-only.
#ifndef INSTALLER_INSTALL_MAC_BUNDLE_H_
#define INSTALLER_INSTALL_MAC_BUNDLE_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "install/mac_policy.h"

namespace installer {

// What a successful check proves. `seal` (64 lower-case hex characters)
// identifies the signed code and sealed resources: two checks of the same
// bundle give the same seal only when neither changed in between.
struct VerifiedBundle {
  std::string version;
  std::string seal;
  std::uint64_t bytes = 0;  // the sizes of all regular files, summed
};

// Checks the members, the signature against the policy's requirement, the
// Info.plist identity and version contract, the expected version (empty
// accepts any), the entry executable and its architecture. Throws the first
// broken rule's PreflightError; streams every file, memory stays flat.
VerifiedBundle VerifyMacBundle(const std::filesystem::path& bundle, const MacPolicy& policy,
                               const std::string& expected_version);

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_BUNDLE_H_
