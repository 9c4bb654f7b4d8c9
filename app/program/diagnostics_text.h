// What the help offers about a failed run: the diagnostics text, as the help
// dialog copies it and the error report file keeps it (which code, the
// sentence the user saw, the release it was about, the machine), and the
// address of the full package. Pure text; the caller supplies the host,
// described afresh.
#ifndef INSTALLER_APP_PROGRAM_DIAGNOSTICS_TEXT_H_
#define INSTALLER_APP_PROGRAM_DIAGNOSTICS_TEXT_H_

#include <string>
#include <string_view>

#include <wx/string.h>

#include "app/installer_state.h"
#include "manifest/host.h"

namespace installer {

// Lines separated by a single line feed, none after the last:
//   "小安装器 0.4.0  ·  错误 " and the status's code
//   the status's message (possibly empty)
//   "完整包 " and the release version, only when the status carries a
//     preflight result
//   the host's platform, architecture and system version, blank-separated
wxString DiagnosticsText(const InstallStatus& status, const Host& host);

// Where the browser fetches the full package for `host`, which the user may
// save anywhere, another disk included: `api_origin` (the built-in
// authorization origin, never a test override) + "/installer/v1/full/" +
// platform + "/" + architecture.
std::string FullPackageUrl(std::string_view api_origin, const Host& host);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_DIAGNOSTICS_TEXT_H_
