// Housekeeping of the download cache: dropping what superseded manifests
// left, carrying a download over when the user picks another install
// location for the same release, and deleting a release once installed.
// Nothing another running installer or an unfinished installation may still
// need is ever touched.
#ifndef INSTALLER_DOWNLOAD_DOWNLOAD_PRUNING_H_
#define INSTALLER_DOWNLOAD_DOWNLOAD_PRUNING_H_

#include <atomic>
#include <filesystem>
#include <string>

#include "manifest/release_manifest.h"
#include "preflight/preflight_records.h"

namespace installer {

// Cleans the cache directory of `inspection` for its target: stale
// snapshots of this target are removed, the same release cached for another
// location is moved into this target's slot, other releases of other
// locations are removed while their instance lock is held. Throws only
// "cancelled", identity errors of the current target and lock failures other
// than "instance-locked".
void PruneObsoleteDownloads(const PathInspection& inspection, const std::string& manifest_text,
                            const std::atomic<bool>& cancel, const std::string& product_id);

// Deletes the entries of one slot (the release `manifest_text` / `package`
// cached for `target` in `cache_dir`) and its then empty directories.
// Never fails.
void RemoveSnapshotDownloads(const std::filesystem::path& cache_dir,
                             const std::filesystem::path& target,
                             const std::string& manifest_text, const ReleasePackage& package);

// Deletes the cached files of the release just installed. Never fails.
void RemoveInstalledDownload(const PreflightResult& result);

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_DOWNLOAD_PRUNING_H_
