#include "install/bundle_members.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "app/preflight_error.h"
#include "install/durable_sync.h"
#include "manifest/release_rules.h"
#include "platform/scoped_descriptor.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void Invalid(const char* message) { throw PreflightError("bundle-invalid", message, true); }

void SyncPath(const fs::path& path, int flags) {
  ScopedDescriptor fd(::open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  Require(fd.get() >= 0, "install-sync", "无法同步应用成员。");
  DurableSync(fd.get());
}

// A link passes when its target is relative and, resolved with every link on
// the way, names an existing entry inside the bundle. Only names are
// resolved; nothing is opened through the link.
bool LinkStaysInside(const fs::path& link, const fs::path& root) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error || target.empty() || target.is_absolute()) return false;
  const fs::path resolved = fs::weakly_canonical(link, error);
  if (error) return false;
  const fs::path relative = resolved.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return false;
  return fs::exists(resolved, error) && !error;
}

void CheckMember(const fs::path& path, const fs::path& root, bool sync, std::uint64_t& total) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) Invalid("无法读取应用成员。");
  const mode_t mode = st.st_mode;
  const bool readable = (mode & S_IROTH) != 0;
  const bool searchable = !S_ISDIR(mode) || (mode & S_IXOTH) != 0;
  const bool execute_for_all = (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 || (mode & S_IXOTH) != 0;
  if (!readable || !searchable || !execute_for_all) Invalid("应用成员不具备普通用户读取或执行权限。");
  if (!S_ISLNK(mode) && (mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) != 0) {
    Invalid("应用包含不安全的成员权限。");
  }
  if (S_ISREG(mode)) {
    if (st.st_nlink != 1) Invalid("应用包含硬链接。");
    total = CheckedAdd(total, static_cast<std::uint64_t>(st.st_size));
    if (sync) SyncPath(path, 0);
  } else if (S_ISLNK(mode)) {
    if (!LinkStaysInside(path, root)) Invalid("应用链接越出 bundle 或指向缺失成员。");
  } else if (!S_ISDIR(mode)) {
    Invalid("应用包含特殊文件。");
  }
}

}  // namespace

std::uint64_t CheckBundleMembers(const fs::path& bundle, bool sync) {
  struct stat st;
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Invalid("应用 bundle 无效。");
  if ((st.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) != 0 ||
      (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) {
    Invalid("应用 bundle 根权限不安全。");
  }

  std::error_code error;
  const fs::path root = fs::canonical(bundle, error);
  if (error) Invalid("无法读取应用成员。");
  std::uint64_t total = 0;
  // The iterator does not descend into linked directories; links are judged
  // as entries of their own.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    CheckMember(it->path(), root, sync, total);
  }
  if (error) Invalid("无法读取应用成员。");
  if (sync) SyncPath(root, O_DIRECTORY);
  return total;
}

}  // namespace installer
