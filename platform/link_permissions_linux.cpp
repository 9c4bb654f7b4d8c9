#include "platform/link_permissions.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace installer::platform {

int SetLinkPermissionsAt(int directory, const char* name, mode_t mode) {
  struct stat status {};
  if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISLNK(status.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // The kernel refuses to change a link's mode (EOPNOTSUPP); a link has no
  // mode to keep, so that refusal is success.
  if (::fchmodat(directory, name, mode, AT_SYMLINK_NOFOLLOW) != 0 && errno != EOPNOTSUPP &&
      errno != ENOTSUP) {
    return -1;
  }
  return 0;
}

}  // namespace installer::platform
