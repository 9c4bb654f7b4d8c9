// The preflight result a download run starts from, made from the manifest
// the local release server serves: its one package, installed under
// `root`/Apps with the cache in `root`/cache. Header-only, because the child
// program that the kill test runs needs exactly the same result (the cache
// slot is a function of it).
#ifndef INSTALLER_TESTS_DOWNLOAD_RELEASE_PREFLIGHT_H_
#define INSTALLER_TESTS_DOWNLOAD_RELEASE_PREFLIGHT_H_

#include <filesystem>
#include <memory>
#include <string>

#include "manifest/manifest_parser.h"
#include "preflight/preflight_records.h"

namespace installer::testing_support {

inline std::shared_ptr<const PreflightResult> PreflightFromManifest(
    const std::string& manifest_text, const std::filesystem::path& root) {
  auto result = std::make_shared<PreflightResult>();
  result->manifest = ParseManifest(manifest_text, true, "velora-cindral-pelmark");
  result->package = result->manifest.packages.at(0);
  result->manifest_text = manifest_text;
  result->paths.target = root / "Apps" / "澄岚绘境.app";
  result->paths.cache_dir = root / "cache";
  result->install_action = "fresh";
  return result;
}

}  // namespace installer::testing_support

#endif  // INSTALLER_TESTS_DOWNLOAD_RELEASE_PREFLIGHT_H_
