// An application bundle's Info.plist dictionary, the stand-in for NSBundle's
// infoDictionary: what the running-application list and the workspace read
// to learn a bundle's identifier and main executable.
#ifndef INSTALLER_PLATFORM_BUNDLE_INFO_H_
#define INSTALLER_PLATFORM_BUNDLE_INFO_H_

#include <filesystem>
#include <optional>
#include <string>

#include "platform/property_list.h"

namespace installer::platform {

// An Info.plist larger than this is not read: real ones are a few kilobytes.
inline constexpr std::size_t kMaxBundleInfoBytes = 4 * 1024 * 1024;

// The top-level dictionary of `bundle`/Contents/Info.plist (XML or binary),
// or nullopt when that is not a regular file of at most kMaxBundleInfoBytes
// (a link in its place is not followed) or cannot be read.
std::optional<PropertyListDictionary> BundleInfoDictionary(const std::filesystem::path& bundle);

// The string value of `key`; empty when absent or not a string.
std::string BundleInfoString(const PropertyListDictionary& info, const std::string& key);

// Contents/MacOS/<CFBundleExecutable>, or nullopt when the bundle names no
// executable or names something that is not one plain file name.
std::optional<std::filesystem::path> BundleExecutablePath(const std::filesystem::path& bundle,
                                                          const PropertyListDictionary& info);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_BUNDLE_INFO_H_
