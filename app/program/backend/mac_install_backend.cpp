// The product's install backend.
#include <atomic>
#include <cstdint>
#include <functional>

#include "app/preflight_error.h"
#include "app/program/install_backend_factory.h"

namespace installer {
namespace {

// TEMPORARY, until the macOS backend lands: an install that refuses to
// start, so that a run reaching the install ends in an honest error
// instead of pretending to install. Replaced by MakeMacInstallBackend.
class UnavailableInstallBackend : public InstallBackend {
 public:
  void Prepare(const DownloadResult&, const std::atomic<bool>&) override { Refuse(); }
  uint32_t Install(const DownloadResult&, const std::function<void()>&) override {
    Refuse();
    return 0;
  }
  void VerifyInstalled(const DownloadResult&) override { Refuse(); }
  void LaunchInstalled(const DownloadResult&) override { Refuse(); }

 private:
  [[noreturn]] static void Refuse() {
    throw PreflightError("install-failed", "安装或落地核验失败；请保留恢复记录并重试。", true);
  }
};

}  // namespace

std::unique_ptr<InstallBackend> MakeProgramInstallBackend(MacPolicy, std::filesystem::path) {
  return std::make_unique<UnavailableInstallBackend>();
}

}  // namespace installer
