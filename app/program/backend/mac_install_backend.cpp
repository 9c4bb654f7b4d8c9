// The product's install backend: the macOS backend, with the helper that
// ships inside the installer's own bundle.
#include <utility>

#include "app/program/install_backend_factory.h"
#include "install/mac_backend.h"

namespace installer {

std::unique_ptr<InstallBackend> MakeProgramInstallBackend(MacPolicy policy,
                                                          std::filesystem::path helper) {
  return MakeMacInstallBackend(std::move(policy), std::move(helper));
}

}  // namespace installer
