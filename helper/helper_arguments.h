// The privileged helper's command line, judged before anything else: the
// helper runs as root on text a user wrote, so only the one exact form is
// accepted and every value is checked strictly.
//
//   installer-helper install IMAGE TARGET VERSION SHA256
//
// IMAGE and TARGET are absolute paths in plain form (no empty, "." or ".."
// elements, no trailing "/", no control characters, valid UTF-8, at most
// 4095 bytes with elements of at most 255); TARGET ends in one of the
// product bundle names. VERSION follows the release version rules; SHA256 is
// 64 lower-case hexadecimal digits. Nothing else is accepted: no options,
// no fewer or more arguments.
#ifndef INSTALLER_HELPER_HELPER_ARGUMENTS_H_
#define INSTALLER_HELPER_HELPER_ARGUMENTS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace installer {

struct HelperRequest {
  std::filesystem::path image;
  std::filesystem::path target;
  std::string version;
  std::string sha256;
};

// Judges `arguments` (everything after the program path). Throws the
// non-retryable "helper-arguments" error naming the first broken rule.
HelperRequest ParseHelperArguments(const std::vector<std::string>& arguments);

// True when `path` is an absolute path in the plain form described above.
bool PlainAbsolutePath(const std::string& path);

}  // namespace installer

#endif  // INSTALLER_HELPER_HELPER_ARGUMENTS_H_
