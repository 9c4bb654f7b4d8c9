#include "preflight/cache_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/user_data_dir.h"
#include "preflight/scoped_descriptor.h"
#include "preflight/small_file.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxSettingsBytes = 4096;

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

fs::path DefaultCacheDirectory() {
  return ResolveCacheDirectory(platform::UserLocalDataDirectory() / "installer-cache");
}

fs::path ResolveCacheDirectory(const fs::path& path) {
  try {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    if (!error && canonical.is_absolute()) return canonical;
  } catch (const std::exception&) {
    // Out of memory while building the path: keep the caller's text.
  }
  return path;
}

fs::path StoredCacheDirectory(const fs::path& settings_file, const fs::path& default_directory) {
  try {
    // Not a regular file (a link is not followed, a FIFO does not block) or
    // over the limit: no stored choice.
    std::optional<std::string> text = ReadSmallFile(settings_file, kMaxSettingsBytes);
    if (!text) return default_directory;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    if (text->empty() || text->find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
      return default_directory;
    }
    fs::path stored(*text);
    if (!stored.has_root_directory()) return default_directory;
    std::error_code error;
    if (!fs::exists(stored.root_path(), error) || error) return default_directory;
    return stored;
  } catch (const std::exception&) {
    return default_directory;
  }
}

void StoreCacheDirectory(const fs::path& settings_file, const fs::path& directory) {
  try {
    std::error_code error;
    const fs::path folder = settings_file.parent_path();
    if (!folder.empty()) fs::create_directories(folder, error);

    // A temporary file in the same folder renamed over the old one: a crash
    // never leaves half a path behind, and a link or anything else placed
    // at the file's name is replaced rather than written through.
    std::string pattern =
        (folder.empty() ? fs::path(".") : folder) / (settings_file.filename().string() + ".XXXXXX");
    ScopedDescriptor file(mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) return;
    const bool written = fchmod(file.get(), 0644) == 0 && WriteAll(file.get(), directory.string()) &&
                         fsync(file.get()) == 0;
    const bool closed = close(file.release()) == 0;
    if (!written || !closed || rename(pattern.c_str(), settings_file.c_str()) != 0) {
      unlink(pattern.c_str());
    }
  } catch (const std::exception&) {
    // Remembering the choice is a convenience; the run goes on without it.
  }
}

}  // namespace installer
