#include "preflight/path_directories.h"

#include <unistd.h>

#include <system_error>

#include "app/preflight_error.h"

namespace installer {
namespace fs = std::filesystem;

fs::path NearestExistingDirectory(const fs::path& path) {
  fs::path current = path;
  for (;;) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    // Anything that cannot be examined counts as absent: the walk goes on to
    // a parent that can, which is what the caller will have to work with.
    if (!error && fs::exists(status)) {
      if (!fs::is_directory(status)) {
        throw PreflightError("path-invalid", "路径中的已有组件不是目录。", false);
      }
      return current;
    }
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) {
      throw PreflightError("path-invalid", "找不到目标卷。", false);
    }
    current = std::move(parent);
  }
}

bool CanWriteDirectory(const fs::path& path) {
  return access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace installer
