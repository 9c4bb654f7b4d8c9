// The path a held descriptor stands for now: the stand-in for fcntl
// F_GETPATH. The kernel follows renames of the directory, so the answer is
// where the directory is at this moment, not where it was when opened.
#ifndef INSTALLER_PLATFORM_DESCRIPTOR_PATH_H_
#define INSTALLER_PLATFORM_DESCRIPTOR_PATH_H_

#include <filesystem>
#include <optional>

namespace installer::platform {

// The absolute path of the file or directory open as `fd`; nothing when it
// cannot be told (the descriptor is not open, or its file was removed).
std::optional<std::filesystem::path> DescriptorPath(int fd);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_DESCRIPTOR_PATH_H_
