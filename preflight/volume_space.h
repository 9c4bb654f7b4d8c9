// Proof that every volume the run writes to can hold what goes there: the
// install volume, the cache volume and the temporary volume. Needs that fall
// on one volume are added together and reported once, naming each purpose.
#ifndef INSTALLER_PREFLIGHT_VOLUME_SPACE_H_
#define INSTALLER_PREFLIGHT_VOLUME_SPACE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "manifest/release_manifest.h"
#include "preflight/preflight_records.h"

namespace installer {

// Reads the volume of the existing `directory`. Throws "space-unknown",
// "volume-readonly" or "space-overflow".
VolumeSpace InspectVolume(const std::filesystem::path& directory);

// Returns when `space` has `needed` bytes available; otherwise throws `code`
// (retryable) with a message naming the volume, the purposes and the
// amounts needed, available and missing.
void RequireVolumeSpace(const VolumeSpace& space, std::uint64_t needed,
                        const std::string& purposes, const std::string& code);

// Plans the bytes for the install, the cache and the temporary files of
// `package` on the volumes of `paths` and checks them. `download_bytes` is
// what is still to be downloaded; without it the whole package is counted.
SpacePlan CheckSpace(const ReleasePackage& package, const PathInspection& paths,
                     std::optional<std::uint64_t> download_bytes);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_VOLUME_SPACE_H_
