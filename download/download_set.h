// The check the install backend repeats on a finished download right before
// it installs: the files sat in a user-writable cache in between, so each
// one must still be exactly the manifest's bytes, reached without a link.
#ifndef INSTALLER_DOWNLOAD_DOWNLOAD_SET_H_
#define INSTALLER_DOWNLOAD_DOWNLOAD_SET_H_

#include <atomic>
#include <functional>

#include "download/download_result.h"

namespace installer {

// Throws unless every file of `result` is exactly what the manifest
// promised: "install-contract" for a set of the wrong shape, "install-path"
// for a path through a link or a file that is not a lone regular file,
// "artifact-changed" for other bytes, and the digest's own "cancelled",
// "disk-read" or "cache-invalid". `progress`, when set, receives the
// fraction of all bytes hashed so far. Runs on the caller's thread.
void VerifyDownloadSet(const DownloadResult& result, const std::atomic<bool>& cancel,
                       const std::function<void(double)>& progress);

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_DOWNLOAD_SET_H_
