// Shared by the fuzz targets: the invariant check that ends a run, and a
// private scratch directory for the readers that take a path.
#ifndef INSTALLER_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define INSTALLER_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace installer::fuzz {

// Aborts with `what` when `condition` fails: libFuzzer keeps the input.
inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// A directory of its own under $TMPDIR (tests/fuzz/run-all points that at a
// tmpfs it removes afterwards), removed again when the process exits
// normally.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/installer-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::filesystem::path& Scratch() {
  static ScratchDirectory directory;
  return directory.path();
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out), "scratch file written");
}

// Splits the input into a few leading control bytes and the rest.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : text_(reinterpret_cast<const char*>(data), size) {}
  // The next byte, or 0 when none is left.
  unsigned char Byte() {
    if (text_.empty()) return 0;
    const unsigned char byte = static_cast<unsigned char>(text_.front());
    text_.remove_prefix(1);
    return byte;
  }
  uint64_t Number(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | Byte();
    return value;
  }
  // Text up to the next NUL (consumed), or all that is left.
  std::string_view Field() {
    const size_t end = text_.find('\0');
    const std::string_view field = text_.substr(0, end);
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    return field;
  }
  std::string_view Rest() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace installer::fuzz

#endif  // INSTALLER_TESTS_FUZZ_FUZZ_SUPPORT_H_
