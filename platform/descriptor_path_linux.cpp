#include "platform/descriptor_path.h"

#include <unistd.h>

#include <string>

namespace installer::platform {

std::optional<std::filesystem::path> DescriptorPath(int fd) {
  if (fd < 0) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  // Anything but an absolute path ("pipe:[…]", "anon_inode:…") is no path,
  // and the kernel marks a removed entry with a " (deleted)" suffix that
  // cannot be told from a real name ending that way, so neither is trusted.
  if (target[0] != '/' || target.ends_with(" (deleted)")) return std::nullopt;
  return std::filesystem::path(target);
}

}  // namespace installer::platform
