// Questions about directories that may not exist yet: where the nearest
// existing one is (the volume a new directory would land on) and whether
// this process may create entries in it.
#ifndef INSTALLER_PREFLIGHT_PATH_DIRECTORIES_H_
#define INSTALLER_PREFLIGHT_PATH_DIRECTORIES_H_

#include <filesystem>

namespace installer {

// Walks from `path` towards its root and returns the first element that
// exists (not followed). Throws "path-invalid" when that element is not a
// directory, or when nothing up to the root exists.
std::filesystem::path NearestExistingDirectory(const std::filesystem::path& path);

// True when the process may write and search `path`.
bool CanWriteDirectory(const std::filesystem::path& path);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_PATH_DIRECTORIES_H_
