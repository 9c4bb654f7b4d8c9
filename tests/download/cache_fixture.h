// A throwaway cache directory and install target under a fresh temporary
// directory, with a release whose one file has known content.
#ifndef INSTALLER_TESTS_DOWNLOAD_CACHE_FIXTURE_H_
#define INSTALLER_TESTS_DOWNLOAD_CACHE_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "preflight/preflight_records.h"
#include "support/temp_dir.h"

namespace installer::testing_support {

// Deterministic bytes of the given length.
std::string Content(std::size_t length, char seed = 'a');

// A preflight result for one macOS image of `content`, to be installed at
// `root`/Apps/<bundle> with the cache at `root`/cache.
PreflightResult MakeResult(const std::filesystem::path& root, const std::string& content,
                           const std::string& manifest_text = "{\"manifest\":1}");

// Each test's own temporary directory at `root_`.
class TempDirTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  std::filesystem::path root_ = temp_.path();
};

}  // namespace installer::testing_support

#endif  // INSTALLER_TESTS_DOWNLOAD_CACHE_FIXTURE_H_
