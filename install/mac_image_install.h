// The whole disk-image install: the downloaded image is snapshotted,
// re-verified and attached read-only (install/mac_image.h), the product
// bundle on the volume is verified, and the transaction installs it at the
// target, carrying the download's quarantine mark over to the staged copy.
// Runs with the rights of its caller: the user's process, or the privileged
// helper as root. Blocks; call it on a worker thread.
#ifndef INSTALLER_INSTALL_MAC_IMAGE_INSTALL_H_
#define INSTALLER_INSTALL_MAC_IMAGE_INSTALL_H_

#include <filesystem>
#include <functional>
#include <string>

#include "install/mac_image.h"
#include "install/mac_policy.h"

namespace installer {

// The product bundle on the attached volume. Throws "bundle-missing" unless
// it is a real directory (not a symbolic link).
std::filesystem::path MacImageBundle(const MacImage& image, const MacPolicy& policy);

// Installs the bundle inside `image_file` at `target` for release `version`;
// `expected_sha256` is the manifest's digest of the image. `on_stage`, when
// set, is called with "image-mounted" and then with every stage of the
// transaction. The image is detached and its directory removed whatever
// happens; the first error is the one thrown.
void InstallMacImage(const std::filesystem::path& image_file, const std::filesystem::path& target,
                     const MacPolicy& policy, const std::string& version,
                     const std::string& expected_sha256,
                     const std::function<void(const std::string& stage)>& on_stage);

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_IMAGE_INSTALL_H_
