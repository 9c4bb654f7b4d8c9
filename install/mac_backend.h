// The macOS install backend: checks the download and the bundle inside its
// disk image before anything is touched, installs directly or through the
// privileged helper, checks the installed bundle again and starts it.
//
// The seal kept by `Prepare` ties the three moments of a run together: the
// bundle checked inside the image, the bundle the transaction moved into
// place (which checks it again itself), and the bundle finally found at the
// target must all carry the same seal.
//
// Threads. Every operation runs on the install service's worker or launch
// thread, one at a time; `prepared_` is written by `Prepare` and read later
// in the same run.
#ifndef INSTALLER_INSTALL_MAC_BACKEND_H_
#define INSTALLER_INSTALL_MAC_BACKEND_H_

#include <filesystem>
#include <memory>
#include <optional>

#include "install/install_backend.h"
#include "install/mac_application.h"
#include "install/mac_bundle.h"
#include "install/mac_policy.h"

namespace installer {

class MacBackend : public InstallBackend {
 public:
  MacBackend(MacPolicy policy, std::filesystem::path helper);

  void Prepare(const DownloadResult& result, const std::atomic<bool>& cancel) override;
  bool NeedsAuthorization(const DownloadResult& result) override;
  uint32_t Install(const DownloadResult& result, const std::function<void()>& started) override;
  void VerifyInstalled(const DownloadResult& result) override;
  void LaunchInstalled(const DownloadResult& result) override;

  // How long the old copy is given to quit and the new one to start; tests
  // shorten them.
  ApplicationWaits waits;

 private:
  const MacPolicy policy_;
  const std::filesystem::path helper_;  // Contents/Helpers/installer-helper of our own bundle
  std::optional<VerifiedBundle> prepared_;
};

std::unique_ptr<InstallBackend> MakeMacInstallBackend(MacPolicy policy, std::filesystem::path helper);

}  // namespace installer

#endif  // INSTALLER_INSTALL_MAC_BACKEND_H_
