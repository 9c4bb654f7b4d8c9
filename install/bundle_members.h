// The file-tree check of an application bundle before it is trusted: safe
// modes, no hard links, no special files, no link that leaves the bundle.
// It reads modes and link targets only, never file contents, and never
// follows a link.
#ifndef INSTALLER_INSTALL_BUNDLE_MEMBERS_H_
#define INSTALLER_INSTALL_BUNDLE_MEMBERS_H_

#include <cstdint>
#include <filesystem>

namespace installer {

// Returns the sum of the sizes of the bundle's regular files. Throws
// "bundle-invalid" at the first unsafe member and, with `sync`, flushes every
// file and then the root to stable storage ("install-sync" on failure).
std::uint64_t CheckBundleMembers(const std::filesystem::path& bundle, bool sync);

}  // namespace installer

#endif  // INSTALLER_INSTALL_BUNDLE_MEMBERS_H_
