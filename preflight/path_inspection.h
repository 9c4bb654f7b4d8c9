// Turns the user's install location and the cache directory into a
// PathInspection, refusing every layout the installer cannot handle safely:
// links in the paths, a cache and a product nested in each other, an
// unwritable cache, a non-empty target that is not this product, an
// interrupted transaction whose journal cannot be read.
#ifndef INSTALLER_PREFLIGHT_PATH_INSPECTION_H_
#define INSTALLER_PREFLIGHT_PATH_INSPECTION_H_

#include <atomic>
#include <filesystem>
#include <string>

#include "manifest/host.h"
#include "preflight/preflight_records.h"

namespace installer {

// The bundle the product installs as on macOS ("VeloraInstallerTest.app"
// for the test product).
std::string ProductBundleName(const std::string& product_id);

// Runs on the preflight worker; polls `cancel` between steps and while it
// walks directories. With a non-empty `manifest_text` it also prunes the
// target's obsolete downloads from the cache. Throws PreflightError.
PathInspection InspectPaths(const std::string& location, const std::filesystem::path& cache_dir,
                            const Host& host, const std::atomic<bool>& cancel,
                            const std::string& product_id, const std::string& manifest_text);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_PATH_INSPECTION_H_
