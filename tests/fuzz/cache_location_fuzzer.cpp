// Fuzzes the stored choice of the download cache directory: the answer is
// either the default or exactly the stored text (less its line ending),
// which is then a one-line absolute path whose root exists; storing that
// answer and reading it again gives it back.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "preflight/cache_location.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace installer;
  using fuzz::Check;
  namespace fs = std::filesystem;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path settings = fuzz::Scratch() / "settings" / "cache-location";
  const fs::path fallback = fuzz::Scratch() / "default-cache";
  fs::create_directories(settings.parent_path());
  fuzz::WriteFile(settings, text);

  const fs::path chosen = StoredCacheDirectory(settings, fallback);
  if (chosen == fallback) return 0;
  std::string_view line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Check(chosen.native() == line, "the stored text itself");
  Check(size <= 4096, "within the size limit");
  Check(line.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos, "one line");
  Check(chosen.has_root_directory(), "absolute");
  Check(fs::exists(chosen.root_path()), "root exists");

  fs::remove(settings);
  StoreCacheDirectory(settings, chosen);
  Check(StoredCacheDirectory(settings, fallback) == chosen, "stored choice reads back");
  return 0;
}
