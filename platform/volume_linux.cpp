#include "platform/volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace installer::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// mountinfo writes space, tab, newline and backslash in mount points as a
// backslash and three octal digits.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// True when `mount_point` is `path` or one of its ancestors, compared by
// whole elements so that "/mnt/a" does not contain "/mnt/ab".
bool ContainsPath(const std::string& mount_point, const std::string& path) {
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mount_point.size(), mount_point) != 0) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

// The mount point of `path` (an absolute path without links): the longest
// mount point in /proc/self/mountinfo that contains it; among mounts stacked
// on one directory the last one listed is the visible one. Entries of the
// directory's own device are preferred, so that an unrelated mount listed
// later does not win.
std::string MountPointOf(const std::string& path, std::uint64_t device) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  if (!mountinfo) return {};
  std::string best, best_same_device;
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, major_minor, root, mount_point;
    if (!(fields >> id >> parent >> major_minor >> root >> mount_point)) continue;
    mount_point = UnescapeMountField(mount_point);
    if (!ContainsPath(mount_point, path)) continue;
    if (mount_point.size() >= best.size()) best = mount_point;
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream numbers(major_minor);
    if (numbers >> major >> colon >> minor && colon == ':' &&
        makedev(major, minor) == device && mount_point.size() >= best_same_device.size()) {
      best_same_device = mount_point;
    }
  }
  // A device number that matches (btrfs subvolumes do not) is the stronger
  // evidence, but only when no other mount sits deeper on the path.
  if (!best_same_device.empty() && best_same_device.size() == best.size()) {
    return best_same_device;
  }
  return best;
}

}  // namespace

std::optional<VolumeStatus> ReadVolumeStatus(const std::filesystem::path& directory) {
  // Every question is asked of one open descriptor, so the answers describe
  // one directory even if the path is changed meanwhile.
  // O_PATH needs only search permission on the way, like stat.
  Descriptor fd(open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;

  struct stat st;
  struct statfs fs;
  struct statvfs vfs;
  if (fstat(fd.get(), &st) != 0 || fstatfs(fd.get(), &fs) != 0 ||
      fstatvfs(fd.get(), &vfs) != 0) {
    return std::nullopt;
  }

  VolumeStatus status;
  status.device = st.st_dev;
  // f_frsize is the unit of the block counts (statfs' f_bsize on macOS).
  status.block_size = vfs.f_frsize != 0 ? vfs.f_frsize : static_cast<std::uint64_t>(fs.f_bsize);
  status.available_blocks = vfs.f_bavail;
  status.read_only = (vfs.f_flag & ST_RDONLY) != 0;

  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
  std::vector<char> target(4096);
  for (;;) {
    const ssize_t n = readlink(link, target.data(), target.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < target.size()) {
      status.mount_point = MountPointOf(std::string(target.data(), n), status.device);
      break;
    }
    if (target.size() >= (1u << 20)) break;
    target.resize(target.size() * 2);
  }
  return status;
}

}  // namespace installer::platform
