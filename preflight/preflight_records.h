// The records the preflight hands over: the options it is built with, the
// inspection of the install and cache paths, and the frozen result that the
// download and install services work from. Plain values, no behaviour.
#ifndef INSTALLER_PREFLIGHT_PREFLIGHT_RECORDS_H_
#define INSTALLER_PREFLIGHT_PREFLIGHT_RECORDS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "manifest/host.h"
#include "manifest/release_manifest.h"

namespace installer {

struct PreflightOptions {
  std::string feed_url;  // empty: no feed configured
  bool test_mode = false;
  std::string installer_version;
  Host host;
  std::filesystem::path cache_dir;
  int timeout_ms = 15000;
  std::string product_id;
  std::string channel;  // empty: no channel check
};

struct VolumeSpace {
  std::string id;  // st_dev in decimal; empty: unknown
  uint64_t available_bytes = 0;
  bool supports_permissions = true;
  std::string mount_point;
};

struct PathInspection {
  std::filesystem::path target;     // weakly canonical
  std::filesystem::path cache_dir;  // weakly canonical
  VolumeSpace target_volume;
  VolumeSpace cache_volume;
  VolumeSpace temp_volume;
  uint64_t existing_bytes = 0;
  std::optional<std::string> installed_version;  // empty for a fresh target
  bool needs_authorization = false;
};

struct SpacePlan {
  uint64_t install_bytes = 0;
  uint64_t cache_bytes = 0;
  bool same_volume = false;
};

// Created once by the preflight worker and shared read-only afterwards.
struct PreflightResult {
  ReleaseManifest manifest;
  ReleasePackage package;
  std::string manifest_text;  // the response body exactly as parsed
  PathInspection paths;
  SpacePlan space;
  std::string install_action;  // "fresh", "reinstall" or "upgrade"
};

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_PREFLIGHT_RECORDS_H_
