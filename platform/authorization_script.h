// Running the administrator script: the stand-in for NSAppleScript running
// `do shell script "…" with administrator privileges` inside a try block.
//
// Only the five-line script the installer builds is accepted. Its shell
// command line is un-escaped and matched against the one shape the
// installer writes (make a private root-owned directory, copy the staged
// helper into it, verify the copy's signature, run it with quoted
// arguments); the fields are re-quoted and the macOS paths in it mapped to
// their stand-ins ("/private/tmp" is "/tmp", "/usr/bin/codesign" is the
// signature tool of the build configuration). The command line then runs as
// root through the authorization tool of the build configuration (pkexec,
// which shows the system's dialog; the tests use "sudo -n" with a rule for
// their account), as `/bin/sh -c COMMAND`.
//
// The answer has the script's own form: "OK:" and the command's standard
// output (less one final line feed), or "ERROR:", a number, one space and a
// text. A dismissed or refused authorization answers "ERROR:-128 User
// canceled."; a failing command answers its exit status and its standard
// error; an authorization tool that cannot be started answers an error too,
// never a hang. Blocks until the command has finished.
#ifndef INSTALLER_PLATFORM_AUTHORIZATION_SCRIPT_H_
#define INSTALLER_PLATFORM_AUTHORIZATION_SCRIPT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer::platform {

// The parts of the administrator command line, as the installer quoted them.
struct AdministratorCommand {
  std::string staged_helper;             // the file copied into the root directory
  std::string requirement;               // the verify requirement, with its leading "="
  std::vector<std::string> arguments;    // the helper's arguments
};

// `text` as one single-quoted word of a POSIX shell: a quote inside it
// becomes '\'' (end the quoted part, an escaped quote, quote again).
std::string QuoteShellWord(const std::string& text);

// The command line inside `source` when `source` is exactly the script the
// installer builds; nothing otherwise.
std::optional<AdministratorCommand> ParseAdministratorScript(const std::string& source);

// The command line that runs here: the same shape with this system's paths
// and every field quoted again.
std::string LinuxAdministratorCommandLine(const AdministratorCommand& command);

// Runs the script (see above) through the configured authorization tool.
// Nothing when it is not the installer's script, the stand-in for a script
// that does not compile.
std::optional<std::string> RunAuthorizationScript(const std::string& source);

// The same through `tool`: the tool's path and fixed arguments, separated by
// spaces. A tool named "sudo" is asked first whether it would run the
// command ("-l"), since its exit status cannot tell a refusal from a
// failing command; any other tool's status 126 (pkexec's dismissed dialog)
// is a cancelled authorization.
std::optional<std::string> RunAuthorizationScriptWithTool(const std::string& source,
                                                          std::string_view tool);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_AUTHORIZATION_SCRIPT_H_
