// Fuzzes the reading of the install record of a non-empty target folder
// that holds a few owned files: every refusal is "installed-unknown"; what
// is accepted names a valid version and counts the record plus owned files
// that exist, never more than all of them.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/preflight_error.h"
#include "fuzz_support.h"
#include "manifest/release_rules.h"
#include "preflight/install_record.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using fuzz::Check;

constexpr char kProduct[] = "velora-cindral-pelmark";
constexpr uint64_t kOwnedBytes = 1000 + 234 + 5;

// The target: "app.exe" (1000 bytes), "data/core.bin" (234), "notes.txt" (5)
// and an empty folder; seeds list these.
const fs::path& Target() {
  static const fs::path target = [] {
    const fs::path dir = fuzz::Scratch() / "Product";
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "empty");
    fuzz::WriteFile(dir / "app.exe", std::string(1000, 'x'));
    fuzz::WriteFile(dir / "data" / "core.bin", std::string(234, 'y'));
    fuzz::WriteFile(dir / "notes.txt", "notes");
    return dir;
  }();
  return target;
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace installer;
  fuzz::Input input(data, size);
  const bool windows = input.Byte() & 1;
  const std::string_view text = input.Rest();
  fuzz::WriteFile(Target() / std::string(kInstallRecordName), text);

  PathInspection inspection;
  inspection.target = Target();
  const std::atomic<bool> cancel{false};
  try {
    ReadInstallRecord(inspection, kProduct, windows ? "windows" : "macos", cancel);
  } catch (const PreflightError& error) {
    Check(error.code == "installed-unknown", "only installed-unknown");
    Check(!error.retryable, "refusals are final");
    Check(!inspection.installed_version && inspection.existing_bytes == 0,
          "a refusal fills in nothing");
    return 0;
  }
  Check(inspection.installed_version.has_value(), "version filled in");
  try {
    ValidateVersion(*inspection.installed_version, false);
  } catch (const PreflightError&) {
    Check(false, "version valid");
  }
  Check(inspection.existing_bytes >= text.size() &&
            inspection.existing_bytes <= text.size() + kOwnedBytes,
        "record plus owned files present");
  return 0;
}
