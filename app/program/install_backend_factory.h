// The install backend the program runs. The application only declares it:
// every installer executable links exactly one definition, as it links one
// build configuration. The product links the macOS backend
// (app/program/backend/mac_install_backend.cpp); the end-to-end test links
// variants that report the package exit codes a real install never returns.
#ifndef INSTALLER_APP_PROGRAM_INSTALL_BACKEND_FACTORY_H_
#define INSTALLER_APP_PROGRAM_INSTALL_BACKEND_FACTORY_H_

#include <filesystem>
#include <memory>

#include "install/install_backend.h"
#include "install/mac_policy.h"

namespace installer {

std::unique_ptr<InstallBackend> MakeProgramInstallBackend(MacPolicy policy,
                                                          std::filesystem::path helper);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_INSTALL_BACKEND_FACTORY_H_
