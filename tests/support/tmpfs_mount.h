// A small tmpfs volume mounted on a private temporary directory for the
// lifetime of the object: real volumes with a chosen size and read-only flag
// for the space and lock tests. Needs root; callers skip otherwise.
#ifndef INSTALLER_TESTS_SUPPORT_TMPFS_MOUNT_H_
#define INSTALLER_TESTS_SUPPORT_TMPFS_MOUNT_H_

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace installer::testing {

inline bool RunningAsRoot() { return geteuid() == 0; }

// Root inside a container may still lack the mount capability; one probe
// mount tells, and its answer is kept.
inline bool CanMountVolumes() {
  static const bool can = [] {
    if (!RunningAsRoot()) return false;
    char pattern[] = "/tmp/installer-probe-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    const bool mounted = mount("tmpfs", pattern, "tmpfs", 0, "size=64k") == 0;
    if (mounted) umount2(pattern, MNT_DETACH);
    rmdir(pattern);
    return mounted;
  }();
  return can;
}

#define INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED()                                        \
  if (!::installer::testing::CanMountVolumes())                                      \
  GTEST_SKIP() << "mounting a tmpfs needs root with the mount capability"

class TmpfsMount {
 public:
  // Mounts a tmpfs of `size_bytes` (rounded to pages by the kernel). The
  // volume is made read-only after `populate` has run, when asked.
  template <typename Populate>
  TmpfsMount(std::uint64_t size_bytes, bool read_only, Populate populate) {
    char pattern[] = "/tmp/installer-volume-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
    if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      const int error = errno;
      rmdir(dir_.c_str());
      throw std::runtime_error(std::string("mount tmpfs: ") + std::strerror(error));
    }
    mounted_ = true;
    // The destructor does not run for a constructor that throws, so undo the
    // mount here if the rest fails.
    try {
      populate(dir_);
      if (read_only &&
          mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                nullptr) != 0) {
        throw std::runtime_error(std::string("remount read-only: ") + std::strerror(errno));
      }
    } catch (...) {
      Release();
      throw;
    }
  }
  TmpfsMount(std::uint64_t size_bytes, bool read_only = false)
      : TmpfsMount(size_bytes, read_only, [](const std::filesystem::path&) {}) {}

  ~TmpfsMount() { Release(); }

  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  void Release() {
    // A lazy unmount cannot be refused by a descriptor a failed test left open.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    mounted_ = false;
    rmdir(dir_.c_str());
  }

  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_TMPFS_MOUNT_H_
