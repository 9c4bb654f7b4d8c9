// What a package installer's exit code means: the coarse result the install
// service branches on, and the user-facing error of a failed code. Shared by
// every backend; the Windows installer has its own table of codes.
#ifndef INSTALLER_INSTALL_INSTALL_EXIT_H_
#define INSTALLER_INSTALL_INSTALL_EXIT_H_

#include <cstdint>
#include <optional>

#include "app/preflight_error.h"
#include "download/download_result.h"
#include "install/install_backend.h"

namespace installer {

// 0 installed, 1 installed with cleanup left for later, 2 installed but a
// restart is needed first, 3 the user declined (nothing changed), 4 failed.
int DecodeInstallExit(uint32_t exit_code);

// The error for a failed exit code. A failure report with a message takes
// precedence over the table.
PreflightError PackageFailure(uint32_t exit_code, const DownloadResult& result,
                              const std::optional<FailureDetail>& detail);

}  // namespace installer

#endif  // INSTALLER_INSTALL_INSTALL_EXIT_H_
