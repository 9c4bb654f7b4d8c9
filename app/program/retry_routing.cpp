#include "app/program/retry_routing.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "preflight/location_rules.h"

namespace installer {
namespace {

// Failures a retry in place cannot cure unless the user first frees space
// or moves the cache or the install elsewhere.
constexpr std::array<std::string_view, 9> kNextStepCodes = {
    "space-insufficient", "cache-space-insufficient", "cache-unwritable",
    "cache-invalid",      "disk-write",               "volume-readonly",
    "space-unknown",      "path-inaccessible",        "path-link",
};

}  // namespace

RetryRoute RouteRetry(const std::string& code, int active_service) {
  if (std::find(kNextStepCodes.begin(), kNextStepCodes.end(), code) != kNextStepCodes.end()) {
    return RetryRoute::kNextStep;
  }
  if (NeedsPathSelection(code) || code == "download-missing") return RetryRoute::kPreflight;
  // The file was replaced on the server: the download starts over, whatever
  // ran last.
  if (code == "artifact-changed") return RetryRoute::kDownload;
  switch (active_service) {
    case kDownloadService:
      return RetryRoute::kDownload;
    case kInstallService:
      return RetryRoute::kInstall;
    default:
      return RetryRoute::kPreflight;
  }
}

int ServiceOf(RetryRoute route) {
  switch (route) {
    case RetryRoute::kPreflight:
      return kPreflightService;
    case RetryRoute::kDownload:
      return kDownloadService;
    case RetryRoute::kInstall:
      return kInstallService;
    case RetryRoute::kNextStep:
      break;
  }
  return -1;
}

std::filesystem::path ChosenCacheDirectory(const std::filesystem::path& picked,
                                           const std::string& product_id) {
  return picked / (product_id + "-installer-cache");
}

void SwitchCacheDirectory(std::filesystem::path& cache_dir,
                          std::vector<std::filesystem::path>& retired,
                          const std::filesystem::path& next) {
  if (next == cache_dir) return;
  retired.push_back(cache_dir);
  cache_dir = next;
}

}  // namespace installer
