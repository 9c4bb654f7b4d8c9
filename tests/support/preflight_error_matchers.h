// Checks on the PreflightError an action throws.
#ifndef INSTALLER_TESTS_SUPPORT_PREFLIGHT_ERROR_MATCHERS_H_
#define INSTALLER_TESTS_SUPPORT_PREFLIGHT_ERROR_MATCHERS_H_

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "app/preflight_error.h"

namespace installer::testing {

// Runs `action` and checks that it throws PreflightError with `code` and
// `message` (an empty message is not compared).
template <typename Action>
::testing::AssertionResult ThrowsPreflight(Action action, const std::string& code,
                                           const std::string& message = "") {
  try {
    action();
  } catch (const PreflightError& error) {
    if (error.code != code || (!message.empty() && error.what() != message)) {
      return ::testing::AssertionFailure()
             << "threw " << error.code << " \"" << error.what() << "\"";
    }
    return ::testing::AssertionSuccess();
  } catch (const std::exception& error) {
    return ::testing::AssertionFailure() << "threw another exception: " << error.what();
  }
  return ::testing::AssertionFailure() << "did not throw";
}

// Runs `action` and returns the PreflightError it throws (code "" when
// none), for tests that look at more than the code and message.
template <typename Action>
PreflightError Caught(Action&& action) {
  try {
    action();
  } catch (const PreflightError& error) {
    return error;
  }
  return PreflightError("", "", false);
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_PREFLIGHT_ERROR_MATCHERS_H_
