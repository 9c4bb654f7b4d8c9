// What the file system reports about the volume holding a directory: the
// stand-in for stat plus statfs (f_bsize, f_bavail, MNT_RDONLY,
// f_mntonname).
#ifndef INSTALLER_PLATFORM_VOLUME_H_
#define INSTALLER_PLATFORM_VOLUME_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace installer::platform {

struct VolumeStatus {
  std::uint64_t device = 0;            // st_dev of the directory
  std::uint64_t block_size = 0;        // fundamental block size
  std::uint64_t available_blocks = 0;  // blocks available to an unprivileged user
  bool read_only = false;              // mounted read-only
  std::string mount_point;             // empty when it cannot be determined
};

// Reads the volume of the existing directory `directory`. Returns nothing
// when the directory cannot be examined. Does not write anything.
std::optional<VolumeStatus> ReadVolumeStatus(const std::filesystem::path& directory);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_VOLUME_H_
