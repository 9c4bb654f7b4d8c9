// Link tests shared by every part that touches the disk. Nothing the
// installer reads or writes may be reached through a symbolic link, and
// install and cache files must be regular files with a single hard link, so
// that no path can be bent to point at something the user did not choose.
#ifndef INSTALLER_PREFLIGHT_PATH_LINKS_H_
#define INSTALLER_PREFLIGHT_PATH_LINKS_H_

#include <filesystem>

namespace installer {

// True when `path` itself (not followed) is a symbolic link. A path that does
// not exist, or whose parent is not a directory, is not a link; any other
// failure to read its status throws "path-inaccessible".
bool IsLinkOrReparse(const std::filesystem::path& path);

// True when the root of `path`, or any prefix made by appending its elements
// one at a time (the last being `path` itself), is a link.
bool PathContainsLinkOrReparse(const std::filesystem::path& path);

// Throws "path-link" when `path` passes through a link.
void RequireNoLink(const std::filesystem::path& path);

// For members of an installation: throws "install-path" when `path` passes
// through a link or, with `regular_file`, is not a regular file with one link.
void SafePath(const std::filesystem::path& path, bool regular_file);

// For members of the download cache: throws "cache-invalid" when `path`
// passes through a link or exists as anything but a regular file with one
// link. A missing path passes.
void RequireCacheMember(const std::filesystem::path& path);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_PATH_LINKS_H_
