// The per-target instance lock that keeps two installers, in two processes
// or in one, off the same install target, and the identity string that names
// a target for the lock, the transaction workspace and the cache.
#ifndef INSTALLER_PREFLIGHT_TARGET_LOCK_H_
#define INSTALLER_PREFLIGHT_TARGET_LOCK_H_

#include <filesystem>
#include <memory>
#include <string>

namespace installer {

// The weakly canonical form of `path`, composed to NFC, lower-cased and
// without trailing "/" (unless it is "/"): two spellings of one directory on
// a case- and normalisation-insensitive volume get the same identity. Throws
// "path-invalid" when the canonical path is not UTF-8; errors of the
// canonicalisation itself propagate as std::filesystem::filesystem_error.
std::string TargetLockIdentity(const std::filesystem::path& path);

// Selects the constructor that locks a digest directly.
struct DigestTag {};

// An exclusive advisory lock on "/tmp/velora-cindral-pelmark-installer-" +
// digest + ".lock", held until destruction. Lock files are left in place.
class TargetLock {
 public:
  // Locks the target's identity digest. Throws "instance-locked" (or the
  // identity's errors).
  explicit TargetLock(const std::filesystem::path& target);

  // Locks `digest`, which must be 64 lower-case hex digits. Throws
  // "instance-locked".
  TargetLock(DigestTag, std::string digest);

  // Releases the lock.
  ~TargetLock();

  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

  // The lock of another target, or nothing when `digest` is not a valid
  // digest or the target is locked by someone else. Other errors throw.
  static std::unique_ptr<TargetLock> TryForDigest(const std::string& digest);

  // The 64-character digest of the locked target.
  const std::string& digest() const { return digest_; }

  // The descriptor holding the lock.
  int fd() const { return fd_; }

 private:
  void Lock();

  std::string digest_;
  int fd_ = -1;
};

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_TARGET_LOCK_H_
