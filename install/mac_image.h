// A downloaded disk image turned into a mounted, read-only volume that
// nobody else can swap: the image is snapshotted into a private directory
// under the machine's temporary directory, the snapshot's SHA-256 is checked
// again, and only the snapshot is attached, at a private mount point.
//
// A private directory is named for one user and one install target (see
// MacImagePrefix) and holds only "lock" (flocked while a run uses it),
// "payload.dmg" (the snapshot) and "volume" (the mount point). A run that
// died leaves its directory, maybe with the volume still attached; the next
// OpenMacImage of the same user and target detaches and removes it unless
// its lock is still held. All calls block; run them on a worker thread.
#ifndef INSTALLER_INSTALL_MAC_IMAGE_H_
#define INSTALLER_INSTALL_MAC_IMAGE_H_

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "preflight/target_lock.h"

namespace installer {

// An attached private image. Move-only; destroying it closes it quietly
// (errors swallowed, so that the first error of a failed run is the one
// reported), then releases the target lock and the directory lock.
struct MacImage {
  MacImage() = default;
  ~MacImage();
  MacImage(MacImage&& other) noexcept;
  MacImage& operator=(MacImage&&) = delete;
  MacImage(const MacImage&) = delete;
  MacImage& operator=(const MacImage&) = delete;

  std::filesystem::path directory;  // empty once removed
  bool mounted = false;             // the volume is attached at directory/"volume"
  int lock_fd = -1;                 // directory/"lock", exclusively flocked
  std::unique_ptr<TargetLock> target_lock;  // the target's ".macos-image" lock
  // Pause between two detach attempts of a busy volume.
  std::chrono::milliseconds detach_retry_delay{200};

  std::filesystem::path volume() const { return directory / "volume"; }
  std::filesystem::path snapshot() const { return directory / "payload.dmg"; }
};

// "velora-image-" + effective user id + "-" + the first 24 hex digits of
// Sha256(TargetLockIdentity(target)) + "-": the name prefix of the private
// directories of this user and target.
std::string MacImagePrefix(const std::filesystem::path& target);

// Cleans up this user's leftover directories of `target`, snapshots
// `image_file`, checks the snapshot against `expected_sha256` and attaches
// it read-only. Throws "image-temp", "image-cleanup", "image-space",
// "image-copy", "artifact-changed", "image-mount", and the errors of the
// path, volume and digest checks; nothing stays mounted or on disk then.
MacImage OpenMacImage(const std::filesystem::path& image_file, const std::string& expected_sha256,
                      const std::filesystem::path& target);

// Detaches the volume (three tries, a busy volume waits between them) and
// removes the private directory. Throws "image-cleanup" when the volume
// stays attached; a failed removal throws the file system's error.
void CloseMacImage(MacImage& image);

// Carries the snapshot's quarantine attribute ("user.com.apple.quarantine")
// over to `staged` (not followed). A snapshot without the attribute, or on a
// file system that holds no user attributes, has none to carry. Throws
// "quarantine".
void CopyImageQuarantine(const MacImage& image, const std::filesystem::path& staged);

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_IMAGE_H_
