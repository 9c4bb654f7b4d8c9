// Extended access control lists on a held descriptor: the stand-in for
// acl_get_fd_np / acl_set_fd_np with ACL_TYPE_EXTENDED. Here the ACLs are
// the POSIX ACL attributes ("system.posix_acl_access" and
// "system.posix_acl_default"); the kernel drops them when they say no more
// than the mode bits, so any one present is an entry beyond the mode.
#ifndef INSTALLER_PLATFORM_EXTENDED_ACL_H_
#define INSTALLER_PLATFORM_EXTENDED_ACL_H_

namespace installer::platform {

enum class ExtendedAcl {
  kNone,        // no extended ACL: nothing beyond the mode bits grants access
  kHasEntries,  // at least one entry grants or denies beyond the mode bits
  kUnreadable,  // the ACL could not be read; treat as unsafe
};

ExtendedAcl ReadExtendedAcl(int fd);

// Sets an empty extended ACL on `fd`, removing every entry. False when that
// fails.
bool ClearExtendedAcl(int fd);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_EXTENDED_ACL_H_
