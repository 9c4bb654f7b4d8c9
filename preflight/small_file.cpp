#include "preflight/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "preflight/scoped_descriptor.h"

namespace installer {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::uint64_t limit) {
  // O_NONBLOCK keeps a FIFO put at the path from stalling the open (it does
  // not change reads of a regular file); fstat then refuses it.
  ScopedDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat status;
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > limit) {
    return std::nullopt;
  }
  const std::size_t expected = static_cast<std::size_t>(status.st_size);
  // One byte more than expected, so that a file grown since fstat is noticed.
  std::string text(expected + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != expected) return std::nullopt;
  text.resize(expected);
  return text;
}

bool IsSmallRegularFile(const std::filesystem::path& path, std::uint64_t limit) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return !ec && size <= limit;
}

}  // namespace installer
