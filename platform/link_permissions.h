// Setting the permission bits of a symbolic link itself: the stand-in for
// fchmodat(…, AT_SYMLINK_NOFOLLOW), which macOS honours. Links on this
// system carry no permission bits of their own (they always read 0777 and
// access is decided by their target), so there is nothing to set.
#ifndef INSTALLER_PLATFORM_LINK_PERMISSIONS_H_
#define INSTALLER_PLATFORM_LINK_PERMISSIONS_H_

#include <sys/types.h>

namespace installer::platform {

// Sets `mode` on the link `name` in `directory` without following it.
// Returns 0, or -1 with errno set when the entry cannot be reached or is
// not a symbolic link.
int SetLinkPermissionsAt(int directory, const char* name, mode_t mode);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_LINK_PERMISSIONS_H_
