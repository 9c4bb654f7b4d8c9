#include "install/bundle_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "app/preflight_error.h"
#include "install/directory_tree.h"
#include "install/durable_sync.h"
#include "install/transaction_test_point.h"
#include "platform/file_copy.h"
#include "platform/link_permissions.h"
#include "preflight/scoped_descriptor.h"

namespace installer {
namespace {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kLinkBuffer = 1024;

[[noreturn]] void Fail(const char* message) { throw PreflightError("bundle-copy", message, true); }

void CopyLink(int source, int destination, const std::string& name, const struct stat& status) {
  // The size lstat reports is the length of the link text: a text that
  // does not fit the buffer whole is refused rather than copied cut short.
  std::array<char, kLinkBuffer> text{};
  const ssize_t length = ::readlinkat(source, name.c_str(), text.data(), kLinkBuffer - 1);
  if (length <= 0 || status.st_size != length) Fail("复制 bundle 内部链接失败。");
  if (::symlinkat(text.data(), destination, name.c_str()) != 0) Fail("复制 bundle 内部链接失败。");
  if (platform::SetLinkPermissionsAt(destination, name.c_str(), status.st_mode & 07777) != 0) {
    Fail("保留 bundle 内部链接权限失败。");
  }
}

void CopyRegularFile(int from, int destination, const std::string& name) {
  const ScopedDescriptor to(::openat(destination, name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.get() < 0 ||
      !platform::CopyFileContents(from, to.get(),
                                  platform::kCopyFileData | platform::kCopyFileStat |
                                      platform::kCopyFileXattr)) {
    Fail("应用文件复制失败。");
  }
  if (::fchown(to.get(), ::geteuid(), ::getegid()) != 0) Fail("设置新建成员所有者失败。");
  DurableSync(to.get());
  ReachTransactionTestPoint("stage-file");
}

void CopyTree(int source, int destination_parent, const std::string& name);

void CopyEntry(int source, int destination, const std::string& name) {
  struct stat status {};
  if (::fstatat(source, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail("读取应用成员失败。");
  }
  if (S_ISLNK(status.st_mode)) {
    CopyLink(source, destination, name, status);
    return;
  }
  // Special files are refused by their type before any open: opening a
  // FIFO would wait for a writer, a socket cannot be opened at all.
  const bool directory = S_ISDIR(status.st_mode);
  if (!directory && !(S_ISREG(status.st_mode) && status.st_nlink == 1)) {
    Fail("应用包含特殊成员。");
  }
  const ScopedDescriptor from(::openat(
      source, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                                (directory ? O_DIRECTORY : 0)));
  if (from.get() < 0) Fail("读取应用成员失败。");
  // The entry is judged again on what was opened, in case it was swapped
  // after the first look.
  struct stat opened {};
  if (::fstat(from.get(), &opened) != 0) Fail("读取应用成员失败。");
  if (directory) {
    if (!S_ISDIR(opened.st_mode)) Fail("应用包含特殊成员。");
    CopyTree(from.get(), destination, name);
    return;
  }
  if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1) Fail("应用包含特殊成员。");
  CopyRegularFile(from.get(), destination, name);
}

void CopyTree(int source, int destination_parent, const std::string& name) {
  if (::mkdirat(destination_parent, name.c_str(), 0700) != 0) Fail("无法创建暂存应用目录。");
  const ScopedDescriptor copy(::openat(destination_parent, name.c_str(), kOpenDirectory));
  if (copy.get() < 0) Fail("无法打开暂存目录。");
  for (const std::string& entry : ListDirectory(source)) CopyEntry(source, copy.get(), entry);
  // The directory's own mode and times go last, once nothing more is
  // written into it (a read-only source directory would refuse its entries).
  if (!platform::CopyFileContents(source, copy.get(),
                                  platform::kCopyFileStat | platform::kCopyFileXattr) ||
      ::fchown(copy.get(), ::geteuid(), ::getegid()) != 0) {
    Fail("复制应用目录属性失败。");
  }
  DurableSync(copy.get());
}

}  // namespace

void CopyBundleTree(int source, int destination_parent, const std::string& name) {
  CopyTree(source, destination_parent, name);
}

}  // namespace installer
