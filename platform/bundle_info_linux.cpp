#include "platform/bundle_info.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/scoped_descriptor.h"

namespace installer::platform {

std::optional<PropertyListDictionary> BundleInfoDictionary(const std::filesystem::path& bundle) {
  const std::filesystem::path file = bundle / "Contents" / "Info.plist";
  // O_NONBLOCK: a FIFO in the file's place must not block the open.
  ScopedDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > kMaxBundleInfoBytes) {
    return std::nullopt;
  }
  // Read up to one byte past the limit, so a file that grew after the
  // fstat is refused rather than cut short.
  std::string data(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t done = 0;
  while (done < data.size() && done <= kMaxBundleInfoBytes) {
    const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > kMaxBundleInfoBytes || done == data.size()) return std::nullopt;
  data.resize(done);
  return ParsePropertyListDictionary(data);
}

std::string BundleInfoString(const PropertyListDictionary& info, const std::string& key) {
  const auto found = info.find(key);
  if (found == info.end() || !found->second) return "";
  return *found->second;
}

std::optional<std::filesystem::path> BundleExecutablePath(const std::filesystem::path& bundle,
                                                          const PropertyListDictionary& info) {
  const std::string name = BundleInfoString(info, "CFBundleExecutable");
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  return bundle / "Contents" / "MacOS" / name;
}

}  // namespace installer::platform
