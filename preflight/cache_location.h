// Where the download cache lives: a default under the user's data folder,
// or the directory the user chose, remembered in a one-line text file
// ("installer-cache-location.txt"). None of these functions fail; an
// unusable stored value falls back to the default.
#ifndef INSTALLER_PREFLIGHT_CACHE_LOCATION_H_
#define INSTALLER_PREFLIGHT_CACHE_LOCATION_H_

#include <filesystem>

namespace installer {

// "installer-cache" in the user's local data folder of the installer.
std::filesystem::path DefaultCacheDirectory();

// The weakly canonical form of `path` when it can be computed and is
// absolute, otherwise `path` unchanged.
std::filesystem::path ResolveCacheDirectory(const std::filesystem::path& path);

// The directory remembered in `settings_file`, or `default_directory` when
// the file is missing, not a regular file, over 4096 bytes, or does not hold
// exactly one absolute path whose root exists.
std::filesystem::path StoredCacheDirectory(const std::filesystem::path& settings_file,
                                           const std::filesystem::path& default_directory);

// Remembers `directory` in `settings_file`, creating its folder. Failures
// are ignored: the old choice, or the default, stays in force.
void StoreCacheDirectory(const std::filesystem::path& settings_file,
                         const std::filesystem::path& directory);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_CACHE_LOCATION_H_
