// The small process runner for the system tools of the disk-image install
// and the privileged helper invocation (hdiutil, osascript).
#ifndef INSTALLER_INSTALL_SYSTEM_TOOL_H_
#define INSTALLER_INSTALL_SYSTEM_TOOL_H_

#include <string>
#include <vector>

#include "platform/unicode.h"

namespace installer {

struct SystemToolResult {
  int status = -1;     // termination status
  std::string output;  // everything written to standard output
};

// Runs the tool at `executable` (a macOS path such as "/usr/bin/hdiutil";
// the platform layer maps it to the tool that stands in for it) with
// `arguments` and exactly the environment LC_ALL=C and
// PATH=/usr/bin:/bin:/usr/sbin:/sbin; standard error goes to the null
// device. Reads standard output to its end and waits for the exit. Throws
// "path-invalid" for an argument that is not UTF-8 and "process-start" (not
// retryable) when the tool cannot be started or, in a process running as
// root, lies where another user could change it.
SystemToolResult RunSystemTool(const std::string& executable,
                               const std::vector<std::string>& arguments);

// Well-formed UTF-8, as the platform layer judges it.
using platform::IsUtf8;

}  // namespace installer

#endif  // INSTALLER_INSTALL_SYSTEM_TOOL_H_
