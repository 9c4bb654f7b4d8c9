// What an install at a target amounts to, and where its private transaction
// workspace lives.
#ifndef INSTALLER_PREFLIGHT_INSTALL_TARGET_H_
#define INSTALLER_PREFLIGHT_INSTALL_TARGET_H_

#include <filesystem>
#include <string>

namespace installer {

// "fresh" when nothing is installed (`installed_version` empty), "reinstall"
// for the same version, "upgrade" for an older one; a newer installed
// version throws "downgrade". A malformed installed version throws the
// version rules' "manifest-invalid".
std::string CheckInstalledVersion(const std::string& release_version,
                                  const std::string& installed_version);

// The sibling of `target` named "." + product_id + "-" + 24 hex digits of the
// target's identity + ".transaction". Targets that differ only in letter case
// or Unicode composition share it. Lets the identity's errors through.
std::filesystem::path InstallWorkspace(const std::filesystem::path& target,
                                       const std::string& product_id);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_INSTALL_TARGET_H_
