#include "install/mac_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "app/preflight_error.h"
#include "install/system_tool.h"
#include "manifest/release_rules.h"
#include "platform/file_copy.h"
#include "platform/private_tmp.h"
#include "platform/volume.h"
#include "preflight/digest.h"
#include "preflight/path_links.h"
#include "preflight/scoped_descriptor.h"
#include "preflight/volume_space.h"

namespace installer {
namespace fs = std::filesystem;
namespace {

constexpr const char* kHdiutil = "/usr/bin/hdiutil";
constexpr const char* kQuarantine = "user.com.apple.quarantine";
constexpr std::uint64_t kSnapshotReserve = 4194304;
constexpr std::size_t kSnapshotBlock = 1 << 20;

// True when `volume` is itself a mount point: statfs of it names that very
// path, not a volume further up that merely contains it. A volume whose
// file system process is gone (killed with the run that attached it) no
// longer answers at all (ENOTCONN), yet stays attached until it is
// detached; it counts as mounted, or it would never be detached.
bool IsMountPoint(const fs::path& volume) {
  const auto status = platform::ReadVolumeStatus(volume);
  if (status) return status->mount_point == volume.string();
  struct stat ignored;
  return lstat(volume.c_str(), &ignored) != 0 && errno == ENOTCONN;
}

// The names inside `directory`; false when it cannot be listed.
bool ListNames(const fs::path& directory, std::vector<std::string>& names) {
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) return false;
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  return true;
}

// A leftover of an earlier run of this user for this target: detached and
// removed, unless a live run still holds its lock.
void CleanUpLeftover(const fs::path& directory) {
  static const std::set<std::string> kAllowed = {"lock", "volume", "payload.dmg"};
  std::vector<std::string> names;
  if (!ListNames(directory, names)) return;
  for (const std::string& name : names) {
    if (kAllowed.count(name) == 0) {
      throw PreflightError("image-temp", "镜像恢复目录包含未知内容，保留现场。", true);
    }
  }
  // O_NONBLOCK: a FIFO put in place of the lock file cannot stall the open.
  ScopedDescriptor lock(
      open((directory / "lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (lock.get() >= 0 && flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
  const fs::path volume = directory / "volume";
  if (IsMountPoint(volume) && RunSystemTool(kHdiutil, {"detach", volume.string()}).status != 0) {
    throw PreflightError("image-cleanup", "中断后的镜像仍被占用。", true);
  }
  std::error_code ignored;
  fs::remove_all(directory, ignored);
}

// Scans the temporary directory for this user's directories of the target.
// Only real directories owned by this user with mode 0700 are touched: in a
// sticky directory nobody else can have made or changed them.
void CleanUpLeftovers(const std::string& prefix) {
  const fs::path temp = platform::PrivateTmpDirectory();
  std::vector<std::string> names;
  if (!ListNames(temp, names)) return;
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const fs::path directory = temp / name;
    struct stat status;
    if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & 07777) != 0700) {
      continue;
    }
    CleanUpLeftover(directory);
  }
}

// Moves exactly `size` bytes from `from` to `to` in bounded steps; false
// when fewer can be read or a write fails.
bool CopyExactly(int from, int to, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kSnapshotBlock, size - done));
    const ssize_t moved = copy_file_range(from, nullptr, to, nullptr, want, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) break;  // no such call here: by hand below, from where it stopped
    if (moved == 0) return false;
    done += static_cast<std::uint64_t>(moved);
  }
  std::vector<char> block(done < size ? kSnapshotBlock : 0);
  while (done < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    const ssize_t got = read(from, block.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = write(to, block.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      written += put;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The snapshot: the `size` bytes measured on `from` and its user attributes
// (the quarantine mark among them) into a new file only this user can read.
// No more than the measured bytes are copied, so a download that grows
// meanwhile cannot fill the volume past the space that was checked.
void Snapshot(int from, std::uint64_t size, const fs::path& snapshot) {
  ScopedDescriptor to(
      open(snapshot.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.get() < 0 || !CopyExactly(from, to.get(), size) ||
      !platform::CopyFileContents(from, to.get(), platform::kCopyFileXattr) ||
      close(to.release()) != 0) {
    throw PreflightError("image-copy", "无法快照已下载镜像。", true);
  }
}

}  // namespace

MacImage::MacImage(MacImage&& other) noexcept
    : directory(std::move(other.directory)),
      mounted(other.mounted),
      lock_fd(other.lock_fd),
      target_lock(std::move(other.target_lock)),
      detach_retry_delay(other.detach_retry_delay) {
  other.directory.clear();
  other.mounted = false;
  other.lock_fd = -1;
}

MacImage::~MacImage() {
  try {
    CloseMacImage(*this);
  } catch (const std::exception&) {
    // Quiet by design: the error that ended the run is the one to report.
  }
  target_lock.reset();
  if (lock_fd >= 0) close(lock_fd);
}

std::string MacImagePrefix(const fs::path& target) {
  return "velora-image-" + std::to_string(geteuid()) + "-" +
         Sha256(TargetLockIdentity(target)).substr(0, 24) + "-";
}

MacImage OpenMacImage(const fs::path& image_file, const std::string& expected_sha256,
                      const fs::path& target) {
  MacImage image;
  image.target_lock = std::make_unique<TargetLock>(target / ".macos-image");
  const std::string prefix = MacImagePrefix(target);
  CleanUpLeftovers(prefix);

  std::string pattern = (platform::PrivateTmpDirectory() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw PreflightError("image-temp", "无法创建镜像私有目录。", true);
  }
  // From here on the destructor removes the directory whatever fails.
  image.directory = pattern;
  image.lock_fd = open((image.directory / "lock").c_str(),
                       O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (image.lock_fd < 0 || flock(image.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    throw PreflightError("image-temp", "无法锁定镜像私有目录。", true);
  }

  SafePath(image_file, true);
  // The image is judged, measured and copied through one descriptor.
  // O_NONBLOCK keeps a FIFO put at the path after the check from stalling
  // the open.
  ScopedDescriptor from(open(image_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat image_status;
  if (from.get() < 0 || fstat(from.get(), &image_status) != 0 || !S_ISREG(image_status.st_mode)) {
    throw PreflightError("image-copy", "无法快照已下载镜像。", true);
  }
  const auto image_size = static_cast<std::uint64_t>(image_status.st_size);
  const VolumeSpace space = InspectVolume(image.directory);
  if (space.available_bytes < CheckedAdd(image_size, kSnapshotReserve)) {
    throw PreflightError("image-space", "镜像私有快照所在卷空间不足。", true);
  }
  Snapshot(from.get(), image_size, image.snapshot());
  // Only the snapshot is used from here on, so a change to the downloaded
  // file after this check cannot reach the volume.
  const std::atomic<bool> never_cancelled{false};
  if (FileSha256(image.snapshot(), never_cancelled, {}) != expected_sha256) {
    throw PreflightError("artifact-changed", "镜像快照摘要与固定清单不符。", true);
  }

  mkdir(image.volume().c_str(), 0700);
  const SystemToolResult attach =
      RunSystemTool(kHdiutil, {"attach", "-readonly", "-nobrowse", "-noautoopen", "-noautofsck",
                               "-plist", "-mountpoint", image.volume().string(),
                               image.snapshot().string()});
  image.mounted = IsMountPoint(image.volume());
  const auto volume = platform::ReadVolumeStatus(image.volume());
  if (attach.status != 0 || !image.mounted || !volume || !volume->read_only) {
    throw PreflightError("image-mount", "镜像损坏或未能只读挂载。", true);
  }
  return image;
}

void CloseMacImage(MacImage& image) {
  for (int attempt = 0; attempt < 3 && image.mounted; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(image.detach_retry_delay);
    if (RunSystemTool(kHdiutil, {"detach", image.volume().string()}).status == 0) {
      image.mounted = false;
    }
  }
  if (image.mounted) {
    throw PreflightError("image-cleanup", "镜像仍被占用，无法卸载；请关闭占用后重试。", true);
  }
  if (!image.directory.empty()) {
    fs::remove_all(image.directory);
    image.directory.clear();
  }
}

void CopyImageQuarantine(const MacImage& image, const fs::path& staged) {
  const fs::path snapshot = image.snapshot();
  const ssize_t size = lgetxattr(snapshot.c_str(), kQuarantine, nullptr, 0);
  if (size < 0) {
    // No mark, or a file system that holds no user attributes at all.
    if (errno == ENODATA || errno == ENOTSUP) return;
    throw PreflightError("quarantine", "读取隔离标记失败。", true);
  }
  std::vector<char> value(static_cast<std::size_t>(size));
  const ssize_t again = lgetxattr(snapshot.c_str(), kQuarantine, value.data(), value.size());
  if (again != size) throw PreflightError("quarantine", "读取隔离标记失败。", true);
  if (lsetxattr(staged.c_str(), kQuarantine, value.data(), value.size(), 0) != 0) {
    throw PreflightError("quarantine", "保留隔离标记失败。", true);
  }
}

}  // namespace installer
