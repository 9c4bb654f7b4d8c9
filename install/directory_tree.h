// The directory primitives of the install transaction: the identity that
// proves a directory is the one recorded earlier, listing, and removal of a
// tree relative to a held directory descriptor. Removal never follows a
// symbolic link: a link is removed, not what it points to.
#ifndef INSTALLER_INSTALL_DIRECTORY_TREE_H_
#define INSTALLER_INSTALL_DIRECTORY_TREE_H_

#include <filesystem>
#include <string>
#include <vector>

namespace installer {

// "st_dev:st_ino" of the real directory at `path` (not followed), or empty
// text when nothing is there. Throws "install-path" when the entry is not a
// real directory and a plain std::runtime_error("lstat") when it cannot be
// examined.
std::string DirectoryIdentity(const std::filesystem::path& path);

// Every name in the directory open as `directory`, from its start, without
// "." and "..". The descriptor's own position is left alone. Throws
// "install-path".
std::vector<std::string> ListDirectory(int directory);

// Removes `name` in `directory` and, when it is a directory, everything
// below it. A missing entry is fine. Throws "cleanup-failed".
void RemoveTreeAt(int directory, const std::string& name);

}  // namespace installer

#endif  // INSTALLER_INSTALL_DIRECTORY_TREE_H_
