#include "preflight/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/preflight_error.h"
#include "platform/sha256.h"
#include "preflight/path_links.h"
#include "preflight/scoped_descriptor.h"

namespace installer {
namespace {

constexpr std::size_t kBlockSize = 262144;

}  // namespace

std::string Sha256(const std::string& text) {
  platform::Sha256Context context;
  context.Update(text.data(), text.size());
  return platform::HexEncode(context.Final());
}

std::string FileSha256(const std::filesystem::path& path, const std::atomic<bool>& cancel,
                       const std::function<void(std::uint64_t)>& progress) {
  RequireCacheMember(path);

  // The checks above judged a path; the file may be swapped before it is
  // opened. Opening without following a link and judging the descriptor
  // closes that gap, and O_NONBLOCK keeps a FIFO put there from stalling the
  // open (it does not change reads of a regular file).
  ScopedDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ELOOP) {
      throw PreflightError("cache-invalid", "缓存路径含链接或重解析点。", false);
    }
    throw PreflightError("disk-read", "无法读取下载文件。", true);
  }
  struct stat status;
  if (fstat(file.get(), &status) != 0) throw PreflightError("disk-read", "无法读取下载文件。", true);
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
    throw PreflightError("cache-invalid", "缓存成员不是独立的普通文件。", false);
  }
  posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  platform::Sha256Context context;
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockSize]);
  std::uint64_t total = 0;
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) {
      throw PreflightError("cancelled", "已取消下载校验。", false);
    }
    ssize_t n;
    do {
      n = read(file.get(), buffer.get(), kBlockSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw PreflightError("disk-read", "读取下载文件失败。", true);
    if (n == 0) break;
    context.Update(buffer.get(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    if (progress) progress(total);
  }
  return platform::HexEncode(context.Final());
}

}  // namespace installer
