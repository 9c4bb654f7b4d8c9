// Fuzzes ParseManifest: every input either yields a record that holds every
// invariant downstream code relies on, or is refused with "manifest-invalid".
// Anything else (another error, a broken record, a sanitizer report) aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/preflight_error.h"
#include "manifest/host.h"
#include "manifest/manifest_parser.h"
#include "manifest/release_rules.h"

namespace installer {
namespace {

constexpr char kProduct[] = "velora-cindral-pelmark";
constexpr std::string_view kPrefix = "版本清单无效：";

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "manifest invariant broken: %s\n", what);
    std::abort();
  }
}

bool InByteRange(uint64_t bytes) { return bytes >= 1 && bytes <= kMaxByteCount; }

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Throws (and so fails the check) when a rule the parser applied is broken.
bool Holds(void (*rule)(const std::string&, bool), const std::string& text, bool flag) {
  try {
    rule(text, flag);
    return true;
  } catch (const PreflightError&) {
    return false;
  }
}

// The path as written: from the first "/" after "//" to the end.
std::string_view PathOf(std::string_view url) {
  const size_t authority = url.find("//");
  if (authority == std::string_view::npos) return {};
  const size_t start = url.find('/', authority + 2);
  return start == std::string_view::npos ? std::string_view() : url.substr(start);
}

void CheckRecord(const ReleaseManifest& m, bool test_mode) {
  Check(m.product == kProduct, "product");
  Check(Holds(ValidateVersion, m.version, false), "version valid");
  Check(Holds(ValidateVersion, m.minimum_installer_version, false), "installer version valid");
  Check(VersionChannel(m.minimum_installer_version) == "stable", "installer version stable");
  Check(!m.packages.empty(), "at least one package");
  std::set<std::string> combinations;
  for (const ReleasePackage& p : m.packages) {
    const std::string combination = p.platform + "/" + p.arch;
    const bool windows = combination == "windows/x64";
    Check(windows || combination == "macos/arm64" || combination == "macos/x86_64",
          "allowed combination");
    Check(combinations.insert(combination).second, "unique combination");
    Check(p.format == (windows ? "nsis" : "dmg"), "format fits platform");
    Check(Holds(ValidateVersion, p.minimum_os_version, true), "system version valid");
    Check(CompareVersions(p.minimum_os_version, MinimumOsVersion(p.platform)) >= 0,
          "system version at or above baseline");
    Check(InByteRange(p.installed_bytes) && InByteRange(p.staging_bytes), "package byte bounds");
    Check(!p.files.empty(), "at least one file");
    if (!windows) Check(p.files.size() == 1 && p.files[0].role == "image", "one disk image");
    int installers = 0;
    std::set<std::string> names;
    for (const ReleaseFile& f : p.files) {
      if (f.role == "installer") ++installers;
      Check(!windows || f.role == "installer" || f.role == "data", "windows roles");
      Check(ValidArtifactName(f.name, p.format, f.role), "artifact name");
      Check(names.insert(Lower(f.name)).second, "names unique ignoring case");
      Check(ValidSha256(f.sha256), "digest");
      Check(InByteRange(f.bytes), "file byte bounds");
      Check(Holds(ValidateUrl, f.url, test_mode), "URL valid");
      Check(f.url.find('?') == std::string::npos && f.url.find('#') == std::string::npos,
            "no query or fragment");
      const std::string_view path = PathOf(f.url);
      Check(path.find("/" + m.version + "/") != std::string_view::npos, "path holds version");
      Check(path.ends_with("/" + f.name), "path ends with name");
      Check(path.find('%') == std::string_view::npos, "no escapes in path");
      Check(path.find("/../") == std::string_view::npos &&
                path.find("/./") == std::string_view::npos,
            "no dot segments");
    }
    if (windows) Check(installers == 1, "one installer");
  }
}

void RunOne(std::string_view text, bool test_mode) {
  std::optional<ReleaseManifest> manifest;
  try {
    manifest = ParseManifest(text, test_mode, kProduct);
  } catch (const PreflightError& e) {
    Check(e.code == "manifest-invalid", "only manifest-invalid is thrown");
    Check(!e.retryable, "rejections are not retryable");
    Check(std::string_view(e.what()).starts_with(kPrefix), "message prefix");
    Check(std::string_view(e.what()).size() > kPrefix.size(), "message detail");
    return;
  }
  // Outside the try: a rule that throws on an accepted record escapes and
  // ends the run as a crash.
  CheckRecord(*manifest, test_mode);
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  installer::RunOne(text, false);
  installer::RunOne(text, true);
  return 0;
}
