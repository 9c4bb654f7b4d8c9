// Fuzzes the journals an interrupted installation leaves in its workspace,
// as path inspection reads them (the current schema and the older one). The
// text "@TARGET@" in the input stands for the target's identity, so that
// seeds can name it. Every refusal is a PreflightError of the inspection's
// codes; what is accepted names a valid version or none, and counts the
// workspace's bytes.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/preflight_error.h"
#include "fuzz_support.h"
#include "manifest/host.h"
#include "manifest/release_rules.h"
#include "preflight/install_target.h"
#include "preflight/path_inspection.h"
#include "preflight/target_lock.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using fuzz::Check;

constexpr char kProduct[] = "velora-cindral-pelmark";

std::string WithTarget(std::string_view text, const std::string& identity) {
  std::string out(text);
  for (size_t at = out.find("@TARGET@"); at != std::string::npos;
       at = out.find("@TARGET@", at + identity.size())) {
    out.replace(at, 8, identity);
  }
  return out;
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace installer;
  static const fs::path location = fuzz::Scratch() / "Apps";
  static const fs::path cache = fuzz::Scratch() / "cache";
  static const Host host{"macos", "arm64", "14.5"};
  static const fs::path target = [] {
    fs::create_directories(location);
    PathInspection probe = InspectPaths(location.string(), cache, host, std::atomic<bool>(false),
                                        kProduct, "");
    return probe.target;
  }();
  static const fs::path workspace = InstallWorkspace(target, kProduct);
  static const std::string identity = TargetLockIdentity(target);

  const std::string text =
      WithTarget(std::string_view(reinterpret_cast<const char*>(data), size), identity);
  fs::create_directories(workspace);
  fuzz::WriteFile(workspace / "journal.json", text);

  const std::atomic<bool> cancel{false};
  try {
    const PathInspection inspection =
        InspectPaths(location.string(), cache, host, cancel, kProduct, "");
    Check(inspection.existing_bytes == text.size(), "the workspace's bytes");
    if (inspection.installed_version) {
      try {
        ValidateVersion(*inspection.installed_version, false);
      } catch (const PreflightError&) {
        Check(false, "version valid");
      }
    }
  } catch (const PreflightError& error) {
    static const std::set<std::string> codes = {"installed-unknown", "manifest-invalid"};
    Check(codes.count(error.code) == 1, "only the journal's codes");
    Check(!error.retryable, "refusals are final");
  }
  return 0;
}
