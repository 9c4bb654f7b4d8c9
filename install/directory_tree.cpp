#include "install/directory_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "app/preflight_error.h"
#include "preflight/scoped_descriptor.h"

namespace installer {

std::string DirectoryIdentity(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return "";
    throw std::runtime_error("lstat");
  }
  Require(S_ISDIR(status.st_mode), "install-path", "应用或事务必须为真实目录。");
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

std::vector<std::string> ListDirectory(int directory) {
  // fdopendir takes over the descriptor it is given and reads from its
  // current offset, so a duplicate is rewound and handed over instead.
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  DIR* stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (stream == nullptr) {
    if (copy >= 0) ::close(copy);
    throw PreflightError("install-path", "无法枚举目录。", true);
  }
  ::rewinddir(stream);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  // A listing cut short would let a caller take a directory for emptier
  // than it is.
  Require(error == 0, "install-path", "无法枚举目录。");
  return names;
}

void RemoveTreeAt(int directory, const std::string& name) {
  struct stat status {};
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw PreflightError("cleanup-failed", "读取清理目标失败。", true);
  }
  if (!S_ISDIR(status.st_mode)) {
    Require(::unlinkat(directory, name.c_str(), 0) == 0, "cleanup-failed", "无法清理暂存文件。");
    return;
  }
  // A bundle may hold directories its owner cannot change, list or enter
  // (0555, 0445 and 0045 pass its checks, which judge what others may do);
  // the owner may always give itself those rights back, and without them
  // the entries could never be removed and the transaction never cleared.
  // The change is made on the entry itself, never through a link.
  if (status.st_uid == ::geteuid() && (status.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(directory, name.c_str(), (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }
  {
    const ScopedDescriptor child(
        ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Require(child.get() >= 0, "cleanup-failed", "无法打开清理目录。");
    for (const std::string& entry : ListDirectory(child.get())) RemoveTreeAt(child.get(), entry);
  }
  Require(::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0, "cleanup-failed",
          "无法移除私有暂存目录。");
}

}  // namespace installer
