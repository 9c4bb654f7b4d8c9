// Installing a verified application bundle at its target so that, whatever
// moment the process dies at, the target holds either the complete new
// bundle, verified, or the previous state, verified. The next install of the
// same product into the same target (or RecoverMacInstall) repairs an
// interrupted one first.
//
// Both functions run with the rights of their caller and block; call them on
// a worker thread. One install at a time runs per target, across processes.
#ifndef INSTALLER_INSTALL_MAC_INSTALL_H_
#define INSTALLER_INSTALL_MAC_INSTALL_H_

#include <filesystem>
#include <functional>
#include <string>

#include "install/mac_policy.h"

namespace installer {

// Called with each stage name as the install passes it: "preparing",
// "stage", "prepared", "backup-moved" (only when a previous bundle existed),
// "backup", "applied-moved", "applied", "verified", "committed". An
// exception it throws fails the install (and rolls it back).
using InstallStageCallback = std::function<void(const std::string& stage)>;

// Installs the bundle at `source` as `target` (whose last element must be
// the policy's bundle name) for release `version`. Throws PreflightError
// with the code of the step that failed, after rolling back; when the
// rollback itself fails its error is thrown instead and the transaction
// directory is kept for the next attempt.
void InstallMacBundle(const std::filesystem::path& source, const std::filesystem::path& target,
                      const MacPolicy& policy, const std::string& version,
                      const InstallStageCallback& on_stage);

// Repairs an interrupted install of `target`, when there is one; does
// nothing otherwise. Holds the same per-target lock as InstallMacBundle, so
// it never rolls back an install that is still running.
void RecoverMacInstall(const std::filesystem::path& target, const MacPolicy& policy);

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_INSTALL_H_
