// Names inside the download cache: "downloads-v1"/slot/{partials,payload,
// records}. A slot holds the package files of one manifest snapshot, for
// one platform and architecture, for one install location.
#ifndef INSTALLER_DOWNLOAD_CACHE_LAYOUT_H_
#define INSTALLER_DOWNLOAD_CACHE_LAYOUT_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace installer {

inline constexpr std::string_view kCacheRootName = "downloads-v1";
inline constexpr std::string_view kPartialsName = "partials";
inline constexpr std::string_view kPayloadName = "payload";
inline constexpr std::string_view kRecordsName = "records";

// The slot digest: SHA-256 of target + "\n" + snapshot + "\n" + platform +
// "\n" + arch, where target and snapshot are themselves digests.
std::string CacheSlotName(const std::string& target, const std::string& snapshot,
                          const std::string& platform, const std::string& arch);

// The target digest: SHA-256 of the install target's lock identity, so the
// same location written differently shares one slot.
std::string CacheTargetDigest(const std::filesystem::path& target);

// The three files of entry `index` in the slot directory `slot`.
std::filesystem::path CachePartialPath(const std::filesystem::path& slot, std::size_t index);
std::filesystem::path CachePayloadPath(const std::filesystem::path& slot, const std::string& name);
std::filesystem::path CacheRecordPath(const std::filesystem::path& slot, std::size_t index);

// Removes the file (or empty directory) at `path` after its member check
// (RequireCacheMember). Nothing there is success whatever the error said: a
// read-only volume reports EROFS before it looks the name up. Any other
// failure throws std::filesystem::filesystem_error.
void RemoveCacheMember(const std::filesystem::path& path);

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_CACHE_LAYOUT_H_
