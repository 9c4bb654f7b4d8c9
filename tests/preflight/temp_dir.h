// A private temporary directory removed with everything in it at the end of
// a test, plus small helpers to lay out fixtures.
#ifndef INSTALLER_TESTS_PREFLIGHT_TEMP_DIR_H_
#define INSTALLER_TESTS_PREFLIGHT_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/preflight_error.h"

namespace installer::testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/installer-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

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

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_PREFLIGHT_TEMP_DIR_H_
