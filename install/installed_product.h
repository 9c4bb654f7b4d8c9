// What already sits at a macOS install target: this product's bundle and
// its version, the remains of an interrupted transaction, or nothing this
// reader recognises. Reads only; never repairs.
#ifndef INSTALLER_INSTALL_INSTALLED_PRODUCT_H_
#define INSTALLER_INSTALL_INSTALLED_PRODUCT_H_

#include <atomic>
#include <string>

#include "preflight/preflight_records.h"

namespace installer {

// The CFBundleIdentifier the product's bundle carries (the test product has
// its own).
std::string ProductBundleIdentifier(const std::string& product_id);

// With `inspection.target` set to the bundle's full path: true when the
// target is this product's bundle or an interrupted transaction of it, and
// then `installed_version` and `existing_bytes` are filled in; false when
// nothing here is recognised. Throws "installed-unknown" for a target that
// must be refused and "cancelled" when `cancel` is seen during a walk; file
// system errors, a malformed journal and invalid versions propagate.
bool ReadMacInstalled(PathInspection& inspection, const std::string& product_id,
                      const std::atomic<bool>& cancel);

}  // namespace installer

#endif  // INSTALLER_INSTALL_INSTALLED_PRODUCT_H_
