// Running the macOS system tools the installer calls (hdiutil, the
// authorization tool) as child processes: the stand-in for NSTask. The
// caller names the macOS path; this layer maps it to the tool that stands in
// for it here, refuses a tool that root must not run, and starts it with
// posix_spawn and nothing inherited but what is passed.
#ifndef INSTALLER_PLATFORM_SYSTEM_TOOL_H_
#define INSTALLER_PLATFORM_SYSTEM_TOOL_H_

#include <optional>
#include <string>
#include <vector>

namespace installer::platform {

// The executable that stands in for the macOS tool at `macos_path`:
// "/usr/bin/hdiutil" is the disk-image tool of the build configuration;
// every other path is itself.
std::string SystemToolPath(const std::string& macos_path);

// Empty when this process may run `path`. A process running as root may
// only run a tool whose real path is owned by root in every element and
// writable by nobody else (a sticky directory such as /tmp counts as
// unwritable for the root-owned entry in it), so that no other user can
// change what root executes; otherwise the answer is a sentence that names
// the path and why.
std::string ToolRefusal(const std::string& path);

// The path to start for `path`. A process running as root starts the real
// path that ToolRefusal judged, never `path` again: the links on the way to
// it are not judged, and one that another user owns could name a different
// program by the time the tool starts. Empty, with `refusal` set to
// ToolRefusal's sentence, when root may not run it; `path` itself for any
// other user.
std::string ToolToStart(const std::string& path, std::string& refusal);

struct ToolRun {
  int status = -1;      // exit status, or 128 + signal number
  std::string output;   // everything written to standard output
  std::string errors;   // standard error, when asked for
};

// Runs `path` with `arguments` (argv[1]...) and exactly `environment`
// ("NAME=value" entries). Standard input is /dev/null; standard output is
// read to its end; standard error is read into `errors` with
// `capture_errors`, else it goes to /dev/null. Returns nothing, with errno
// set, when the process cannot be started.
std::optional<ToolRun> RunTool(const std::string& path, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               bool capture_errors = false);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_SYSTEM_TOOL_H_
