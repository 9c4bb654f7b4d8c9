#include "platform/extended_acl.h"

#include <errno.h>
#include <sys/xattr.h>

namespace installer::platform {
namespace {

constexpr const char* kAclAttributes[] = {"system.posix_acl_access", "system.posix_acl_default"};

// A file system without ACL support (ENOTSUP) holds no ACL.
bool MissingAttribute(int error) { return error == ENODATA || error == ENOTSUP; }

}  // namespace

ExtendedAcl ReadExtendedAcl(int fd) {
  for (const char* name : kAclAttributes) {
    if (::fgetxattr(fd, name, nullptr, 0) >= 0) return ExtendedAcl::kHasEntries;
    if (!MissingAttribute(errno)) return ExtendedAcl::kUnreadable;
  }
  return ExtendedAcl::kNone;
}

bool ClearExtendedAcl(int fd) {
  for (const char* name : kAclAttributes) {
    if (::fremovexattr(fd, name) != 0 && !MissingAttribute(errno)) return false;
  }
  return true;
}

}  // namespace installer::platform
