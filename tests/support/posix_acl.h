// Puts a POSIX ACL entry on a file through its "system.posix_acl_access"
// attribute, as setfacl would, so tests need no extra tool.
#ifndef INSTALLER_TESTS_SUPPORT_POSIX_ACL_H_
#define INSTALLER_TESTS_SUPPORT_POSIX_ACL_H_

#include <sys/types.h>
#include <sys/xattr.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace installer::testing {

// Grants user `uid` read and search on `path` beyond its mode bits (the
// ACL of "u::rwx,u:UID:r-x,g::---,m::r-x,o::---"); with `inherited`, as the
// default ACL that a directory passes on to what is created in it. False
// when the file system refuses.
inline bool AddUserAclEntry(const std::filesystem::path& path, uid_t uid, bool inherited = false) {
  // The kernel's ACL attribute: a version word, then (tag, permissions, id)
  // entries in tag order, all little-endian.
  std::string blob;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto put16 = [&](std::uint16_t v) {
    blob.push_back(static_cast<char>(v & 0xff));
    blob.push_back(static_cast<char>(v >> 8));
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    put16(tag);
    put16(perm);
    put32(id);
  };
  constexpr std::uint32_t kUndefined = 0xffffffff;
  put32(2);
  entry(0x01, 7, kUndefined);  // owner
  entry(0x02, 5, uid);         // the named user
  entry(0x04, 0, kUndefined);  // owning group
  entry(0x10, 5, kUndefined);  // mask
  entry(0x20, 0, kUndefined);  // others
  const char* attribute = inherited ? "system.posix_acl_default" : "system.posix_acl_access";
  return ::setxattr(path.c_str(), attribute, blob.data(), blob.size(), 0) == 0;
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_POSIX_ACL_H_
