#include "cache_fixture.h"

#include "preflight/digest.h"

namespace installer::testing_support {
namespace fs = std::filesystem;

std::string Content(std::size_t length, char seed) {
  std::string bytes(length, '\0');
  unsigned state = static_cast<unsigned char>(seed);
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

PreflightResult MakeResult(const fs::path& root, const std::string& content,
                           const std::string& manifest_text) {
  PreflightResult result;
  result.manifest.version = "1.2.3";
  result.manifest_text = manifest_text;
  result.package.platform = "macos";
  result.package.arch = "arm64";
  result.package.format = "dmg";
  ReleaseFile file;
  file.name = "Pelmark-1.2.3.dmg";
  file.role = "image";
  file.url = "http://127.0.0.1:8080/releases/1.2.3/Pelmark-1.2.3.dmg";
  file.sha256 = Sha256(content);
  file.bytes = content.size();
  result.package.files.push_back(file);
  result.paths.target = root / "Apps" / "澄岚绘境.app";
  result.paths.cache_dir = root / "cache";
  return result;
}

}  // namespace installer::testing_support
