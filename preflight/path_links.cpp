#include "preflight/path_links.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app/preflight_error.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

// Missing elements and non-directory parents both mean "nothing there".
bool IsAbsentError(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// True when `path` (not followed) is a regular file with exactly one link.
// One lstat answers both, so a link swapped in between cannot be followed.
bool IsSingleRegularFile(const fs::path& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

}  // namespace

bool IsLinkOrReparse(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) {
    if (IsAbsentError(error)) return false;
    throw PreflightError("path-inaccessible", "无法读取目录属性。", false);
  }
  return fs::is_symlink(status);
}

bool PathContainsLinkOrReparse(const fs::path& path) {
  fs::path prefix = path.root_path();
  if (!prefix.empty() && IsLinkOrReparse(prefix)) return true;
  for (const fs::path& element : path.relative_path()) {
    // A trailing separator yields an empty element; the prefix before it
    // has been judged already, and re-testing it with a separator appended
    // would follow a link instead of seeing it.
    if (element.empty()) continue;
    prefix /= element;
    if (IsLinkOrReparse(prefix)) return true;
  }
  return false;
}

void RequireNoLink(const fs::path& path) {
  if (PathContainsLinkOrReparse(path)) {
    throw PreflightError("path-link", "安装目录不能经过符号链接或重解析点。", false);
  }
}

void SafePath(const fs::path& path, bool regular_file) {
  if (PathContainsLinkOrReparse(path)) {
    throw PreflightError("install-path", "安装路径含链接或重解析点。", false);
  }
  if (regular_file && !IsSingleRegularFile(path)) {
    throw PreflightError("install-path", "安装成员必须为独立普通文件。", false);
  }
}

void RequireCacheMember(const fs::path& path) {
  if (PathContainsLinkOrReparse(path)) {
    throw PreflightError("cache-invalid", "缓存路径含链接或重解析点。", false);
  }
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error ? IsAbsentError(error) : !fs::exists(status)) return;
  if (!IsSingleRegularFile(path)) {
    throw PreflightError("cache-invalid", "缓存成员不是独立的普通文件。", false);
  }
}

}  // namespace installer
