// Which product a bundle must be and who must have signed it: the policy the
// bundle checks are made against, and the requirement text handed to the
// signature check (in process, and to the signature tool inside the
// privileged command line).
#ifndef INSTALLER_INSTALL_MAC_POLICY_H_
#define INSTALLER_INSTALL_MAC_POLICY_H_

#include <filesystem>
#include <string>

namespace installer {

// A value type, copied freely.
struct MacPolicy {
  std::string product_id;
  std::string team_id;  // the publisher's 10-character team identifier

  // "VeloraInstallerTest.app" for the test product, "澄岚绘境.app" otherwise.
  std::string BundleName() const;
  // The CFBundleIdentifier the product's bundle carries.
  std::string Identifier() const;
};

// Throws "install-contract" (not retryable) for an unknown product id and,
// for the test product, "test-isolation" (not retryable) unless an element of
// `target` is exactly "VeloraInstallerTest".
void ValidateProductTarget(const std::string& product_id, const std::filesystem::path& target);

// The requirement text for the product's bundle, or with `helper` for the
// privileged helper. Throws "publisher-unconfigured" for an unknown product
// id or a team id that is not 10 upper-case letters and digits.
std::string MacRequirement(const MacPolicy& policy, bool helper);

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_POLICY_H_
