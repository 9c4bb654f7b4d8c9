// A small tmpfs volume mounted on a private temporary directory for the
// lifetime of the object: real volumes with a chosen size and read-only flag
// for the space and lock tests. Needs root; callers skip otherwise.
#ifndef INSTALLER_TESTS_PREFLIGHT_TMPFS_MOUNT_H_
#define INSTALLER_TESTS_PREFLIGHT_TMPFS_MOUNT_H_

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

#endif  // INSTALLER_TESTS_PREFLIGHT_TMPFS_MOUNT_H_
