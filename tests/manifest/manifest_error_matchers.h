// Assertions on the error the manifest rules throw: code, full message and
// the retryable flag together, so a wrong detail is a failure.
#ifndef INSTALLER_TESTS_MANIFEST_MANIFEST_ERROR_MATCHERS_H_
#define INSTALLER_TESTS_MANIFEST_MANIFEST_ERROR_MATCHERS_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/preflight_error.h"

namespace installer::testing {

// Runs `body` and checks that it throws PreflightError with exactly this
// code, message and retryable flag.
inline ::testing::AssertionResult ThrowsError(const std::function<void()>& body,
                                              const std::string& code,
                                              const std::string& message, bool retryable) {
  try {
    body();
  } catch (const PreflightError& e) {
    if (e.code == code && e.what() == message && e.retryable == retryable) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "threw code=" << e.code << " message=" << e.what()
           << " retryable=" << e.retryable << "; expected code=" << code
           << " message=" << message << " retryable=" << retryable;
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw another exception: " << e.what();
  }
  return ::testing::AssertionFailure() << "did not throw; expected " << message;
}

// The "manifest-invalid" rejection with `detail` after the fixed prefix.
inline ::testing::AssertionResult ThrowsManifestInvalid(const std::function<void()>& body,
                                                        const std::string& detail) {
  return ThrowsError(body, "manifest-invalid", "版本清单无效：" + detail, false);
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_MANIFEST_MANIFEST_ERROR_MATCHERS_H_
