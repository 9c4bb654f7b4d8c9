#include "preflight/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "app/preflight_error.h"
#include "manifest/release_rules.h"
#include "platform/private_tmp.h"
#include "platform/unicode.h"
#include "preflight/digest.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

// flock excludes other open file descriptions, not other descriptors of this
// process that open the file anew, so the process keeps its own set of held
// digests. Never destroyed: locks may be released during static destruction.
struct Registry {
  std::mutex mutex;
  std::set<std::string> digests;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

[[noreturn]] void ThrowLockUnavailable() {
  throw PreflightError("instance-locked", "另一安装器持有此目录的实例锁，或锁文件不可访问。", true);
}

// Opens the lock file without following a link. O_NONBLOCK keeps a FIFO put
// at the path from stalling the open; the descriptor is judged afterwards.
int OpenLockFile(const fs::path& path) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    // The umask may have narrowed the mode; other users' installers must be
    // able to open the file to contend for it.
    if (fchmod(fd, 0644) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) return -1;
  return open(path.c_str(), flags);
}

}  // namespace

std::string TargetLockIdentity(const fs::path& path) {
  const std::string canonical = fs::weakly_canonical(path).string();
  std::optional<std::string> folded = platform::PrecomposedLowercase(canonical);
  if (!folded) throw PreflightError("path-invalid", "安装目录不是有效的 UTF-8 路径。", false);
  std::string identity = std::move(*folded);
  while (identity.size() > 1 && identity.back() == '/') identity.pop_back();
  return identity;
}

TargetLock::TargetLock(const fs::path& target) : digest_(Sha256(TargetLockIdentity(target))) {
  Lock();
}

TargetLock::TargetLock(DigestTag, std::string digest) : digest_(std::move(digest)) {
  // The digest becomes part of a file name in a shared directory: anything
  // but hex digits could name another file.
  if (!ValidSha256(digest_)) ThrowLockUnavailable();
  Lock();
}

void TargetLock::Lock() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  if (registry.digests.count(digest_) != 0) {
    throw PreflightError("instance-locked", "另一安装器正在操作此安装目录。", true);
  }

  const fs::path path =
      platform::PrivateTmpDirectory() / ("velora-cindral-pelmark-installer-" + digest_ + ".lock");
  const int fd = OpenLockFile(path);
  if (fd < 0) ThrowLockUnavailable();

  // Only a regular file with one link is the lock file; a second link could
  // let another name stand for it, and anything else is not ours.
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    ThrowLockUnavailable();
  }
  registry.digests.insert(digest_);
  fd_ = fd;
}

TargetLock::~TargetLock() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  if (fd_ == -1) return;
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
  registry.digests.erase(digest_);
}

std::unique_ptr<TargetLock> TargetLock::TryForDigest(const std::string& digest) {
  if (!ValidSha256(digest)) return nullptr;
  try {
    return std::make_unique<TargetLock>(DigestTag{}, digest);
  } catch (const PreflightError& error) {
    if (error.code == "instance-locked") return nullptr;
    throw;
  }
}

}  // namespace installer
