// A test variant of the product's install backend: the real macOS backend,
// whose successful install then reports the package exit code
// E2E_PACKAGE_EXIT_CODE (3010: temporary files left for later, 3011: restart
// required), codes a disk-image install never returns, so that the program's
// handling of them can be seen end to end.
#include <atomic>
#include <cstdint>
#include <functional>

#include "app/program/install_backend_factory.h"
#include "install/mac_backend.h"

namespace installer {
namespace {

class ExitCodeBackend : public InstallBackend {
 public:
  explicit ExitCodeBackend(std::unique_ptr<InstallBackend> real) : real_(std::move(real)) {}

  void Prepare(const DownloadResult& result, const std::atomic<bool>& cancel) override {
    real_->report_progress = report_progress;
    real_->Prepare(result, cancel);
  }
  bool NeedsAuthorization(const DownloadResult& result) override {
    return real_->NeedsAuthorization(result);
  }
  uint32_t Install(const DownloadResult& result, const std::function<void()>& started) override {
    const uint32_t code = real_->Install(result, started);
    return code == 0 ? E2E_PACKAGE_EXIT_CODE : code;
  }
  std::optional<FailureDetail> ReadFailure() override { return real_->ReadFailure(); }
  void VerifyInstalled(const DownloadResult& result) override {
    real_->report_progress = report_progress;
    real_->VerifyInstalled(result);
  }
  void LaunchInstalled(const DownloadResult& result) override { real_->LaunchInstalled(result); }

 private:
  std::unique_ptr<InstallBackend> real_;
};

}  // namespace

std::unique_ptr<InstallBackend> MakeProgramInstallBackend(MacPolicy policy,
                                                          std::filesystem::path helper) {
  return std::make_unique<ExitCodeBackend>(
      MakeMacInstallBackend(std::move(policy), std::move(helper)));
}

}  // namespace installer
