// The code checks of a bundle or a single executable: its signature against
// a requirement, and whether it holds code for a given architecture.
#ifndef INSTALLER_INSTALL_MAC_CODE_H_
#define INSTALLER_INSTALL_MAC_CODE_H_

#include <filesystem>
#include <string>

namespace installer {

// Strict validity of every architecture and all nested code, then the
// requirement. Throws "path-invalid" when the path or the requirement is not
// UTF-8, "signature-invalid" on any other failure.
void VerifyMacCode(const std::filesystem::path& path, const std::string& requirement);

// Throws "bundle-architecture" unless `architecture` is "arm64" or "x86_64"
// and the executable holds a slice for it.
void VerifyMacExecutableArchitecture(const std::filesystem::path& executable,
                                     const std::string& architecture);

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_CODE_H_
