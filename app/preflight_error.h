// The one error type of the installer: a user-facing sentence, a stable
// machine-readable code and whether repeating the same step may succeed.
#ifndef INSTALLER_APP_PREFLIGHT_ERROR_H_
#define INSTALLER_APP_PREFLIGHT_ERROR_H_

#include <stdexcept>
#include <string>

namespace installer {

class PreflightError : public std::runtime_error {
 public:
  // `message` is the complete UTF-8 sentence shown to the user; `code` is
  // lower-case words joined by hyphens and is never part of the message.
  PreflightError(std::string code, const std::string& message, bool retryable)
      : std::runtime_error(message), code(std::move(code)), retryable(retryable) {}

  std::string code;
  bool retryable;
};

// Throws a retryable PreflightError when `condition` is false. Install steps
// whose failure is worth repeating as they are use it.
void Require(bool condition, const char* code, const char* message);

// Throws the non-retryable "install-contract" error when an artifact's
// product, version or file set is not what the caller was promised.
void RequireContract(bool condition);

}  // namespace installer

#endif  // INSTALLER_APP_PREFLIGHT_ERROR_H_
