// Handing an install to the privileged helper: the installer never runs
// anything as root itself and never asks for a password. It builds one
// shell command line, wraps it in an administrator script and lets the
// system ask for authorization. The helper is checked against the
// publisher's requirement twice: here before it is staged, and as root
// after the script copied it into a private root-owned directory, right
// before it runs, so the bytes root executes cannot be changed by the user
// any more.
#ifndef INSTALLER_INSTALL_PRIVILEGED_INSTALL_H_
#define INSTALLER_INSTALL_PRIVILEGED_INSTALL_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download/download_result.h"
#include "install/mac_policy.h"

namespace installer {

// `text` wrapped for a POSIX shell: in single quotes, each single quote
// inside written as '\'' .
std::string ShellQuote(const std::string& text);

// The five-line administrator script that copies `staged_helper` into a
// private root-owned directory, verifies it against the helper requirement
// of `policy` and runs it with `arguments`; it answers "OK:" and the
// helper's output, or "ERROR:", the error number, a space and the text.
std::string MacAuthorizationScript(const std::string& staged_helper,
                                   const std::vector<std::string>& arguments,
                                   const MacPolicy& policy);

// Runs the script and returns its answer. Throws "path-invalid" for a
// source that is not UTF-8 and "authorization-script" when it cannot run.
std::string RunMacAuthorizationScript(const std::string& source);

// The helper's detail of a failed answer, as shown in the error message:
// the text before the first space, then the last line of the rest, cut to
// at most 160 bytes (back to the start of a character that would be split).
std::string AuthorizationFailureDetail(const std::string& answer);

// The authorization branch of the install: verifies and stages `helper`,
// asks for authorization and runs
//   helper install IMAGE TARGET VERSION SHA256
// as root. Returns 0 when the helper confirmed the install (after calling
// `started`), 1 when the user cancelled the authorization; throws
// "helper-stage", "authorization-install", "authorization-script", and the
// errors of the helper's path and signature checks. The staging directory
// is removed on every path.
std::uint32_t RunPrivilegedInstall(const DownloadResult& result,
                                   const std::function<void()>& started, const MacPolicy& policy,
                                   const std::filesystem::path& helper);

}  // namespace installer

#endif  // INSTALLER_INSTALL_PRIVILEGED_INSTALL_H_
