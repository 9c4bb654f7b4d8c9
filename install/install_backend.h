// The platform half of an install: what the install service asks of the
// machine, one virtual step at a time. The service owns the threads, the
// statuses and the user actions; a backend only does the work.
//
// Threads. Every operation runs on the service's worker or launch thread,
// one at a time, never on the GUI thread. `report_progress` is set by the
// service around `Prepare` and `VerifyInstalled` only; a backend calls it
// when it has a fraction in 0..1 to tell and must not keep it. Every failure
// is a thrown `PreflightError`.
#ifndef INSTALLER_INSTALL_INSTALL_BACKEND_H_
#define INSTALLER_INSTALL_INSTALL_BACKEND_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "download/download_result.h"

namespace installer {

// A failure report left behind by the platform's package installer.
struct FailureDetail {
  std::string code;     // kebab-case
  std::string message;  // UTF-8 user text
};

class InstallBackend {
 public:
  virtual ~InstallBackend() = default;

  // Checks the download and the package content; changes nothing on disk
  // outside private temporary places. Returns early when `cancel` is set.
  virtual void Prepare(const DownloadResult& result, const std::atomic<bool>& cancel) = 0;
  // Whether the install needs administrator rights. When unsure: yes.
  virtual bool NeedsAuthorization(const DownloadResult& result) { return true; }
  // Installs and returns the package exit code (see DecodeInstallExit).
  // `started` is called once the installing itself has begun or been
  // confirmed.
  virtual uint32_t Install(const DownloadResult& result, const std::function<void()>& started) = 0;
  // The failure report of the last install, if the package installer left one.
  virtual std::optional<FailureDetail> ReadFailure() { return std::nullopt; }
  // Checks the installed application against what was prepared.
  virtual void VerifyInstalled(const DownloadResult& result) = 0;
  // Starts the installed application and returns once it has started.
  virtual void LaunchInstalled(const DownloadResult& result) = 0;

  std::function<void(double)> report_progress;
};

}  // namespace installer

#endif  // INSTALLER_INSTALL_INSTALL_BACKEND_H_
