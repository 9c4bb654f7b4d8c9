// A private temporary directory removed with everything in it at the end of
// a test, plus small helpers to lay out and read back fixtures.
#ifndef INSTALLER_TESTS_SUPPORT_TEMP_DIR_H_
#define INSTALLER_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace installer::testing {

// Removes the instance-lock files (kept in /tmp for good, by design) of every
// path in the tree at `root` that the tests may have installed to or locked:
// nothing outside the throwaway tree ever uses those targets again, and a
// full test run would otherwise leave about a thousand lock files behind.
void RemoveTargetLockFilesUnder(const std::filesystem::path& root);

class TempDir {
 public:
  // The path is canonical, so that tests comparing it with paths the code
  // resolved see the same text.
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "installer-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    RemoveTargetLockFilesUnder(path_);
    // A test may have left the directory read-only.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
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

// Writes `bytes` to `path`, creating the folders above it; throws when that
// fails, so a fixture is never silently missing.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_TEMP_DIR_H_
