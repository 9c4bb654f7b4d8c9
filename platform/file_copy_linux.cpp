#include "platform/file_copy.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace installer::platform {
namespace {

constexpr std::size_t kBlock = 256 * 1024;

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads and writes through one fixed buffer, from the current offsets.
bool CopyByBlocks(int from_fd, int to_fd) {
  std::vector<char> buffer(kBlock);
  for (;;) {
    const ssize_t got = ::read(from_fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(to_fd, buffer.data(), static_cast<std::size_t>(got))) return false;
  }
}

bool CopyData(int from_fd, int to_fd) {
  if (::lseek(from_fd, 0, SEEK_SET) < 0 || ::lseek(to_fd, 0, SEEK_SET) < 0) return false;
  bool copied_any = false;
  for (;;) {
    const ssize_t got = ::copy_file_range(from_fd, nullptr, to_fd, nullptr, kBlock * 64, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Across file systems, or where the file system has no such call
      // (FUSE image mounts among them), the copy is done by hand; once
      // bytes have moved, a failure is real.
      const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                               errno == EOPNOTSUPP || errno == EBADF;
      if (copied_any || !unsupported) return false;
      return CopyByBlocks(from_fd, to_fd);
    }
    if (got == 0) return true;
    copied_any = true;
  }
}

bool CopyStat(int from_fd, int to_fd) {
  struct stat status {};
  if (::fstat(from_fd, &status) != 0) return false;
  if (::fchmod(to_fd, status.st_mode & 07777) != 0) return false;
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  return ::futimens(to_fd, times) == 0;
}

// The names in a list returned by flistxattr, a NUL-separated block.
std::vector<std::string> AttributeNames(int fd, bool& ok) {
  ok = true;
  std::vector<std::string> names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      // A file system that holds no extended attributes has none to copy.
      ok = errno == ENOTSUP;
      return names;
    }
    if (size == 0) return names;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grew in between
    if (got < 0) {
      ok = false;
      return names;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::string name(list.data() + at);
      at += name.size() + 1;
      names.push_back(name);
    }
    return names;
  }
}

bool CopyUserAttributes(int from_fd, int to_fd) {
  bool ok = false;
  const std::vector<std::string> names = AttributeNames(from_fd, ok);
  if (!ok) return false;
  std::vector<char> value;
  for (const std::string& name : names) {
    if (!std::string_view(name).starts_with("user.")) continue;
    const ssize_t size = ::fgetxattr(from_fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(from_fd, name.c_str(), value.data(), value.size());
    if (got < 0) return false;
    if (::fsetxattr(to_fd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool CopyFileContents(int from_fd, int to_fd, unsigned flags) {
  if ((flags & kCopyFileData) && !CopyData(from_fd, to_fd)) return false;
  if ((flags & kCopyFileXattr) && !CopyUserAttributes(from_fd, to_fd)) return false;
  // The times go last: writing data or attributes would move them again.
  if ((flags & kCopyFileStat) && !CopyStat(from_fd, to_fd)) return false;
  return true;
}

}  // namespace installer::platform
