// Rules about the install location: whether the text the user entered can
// be a location at all, which error codes send the user back to choose
// another directory, and which directory to offer on Windows when the chosen
// one holds something else.
#ifndef INSTALLER_PREFLIGHT_LOCATION_RULES_H_
#define INSTALLER_PREFLIGHT_LOCATION_RULES_H_

#include <filesystem>
#include <string>

namespace installer {

// Judges `location` (UTF-8, as entered) for `platform` ("macos" or
// "windows") before anything touches the disk. Throws "path-invalid" or
// "platform-unsupported", never retryable.
void ValidateInstallPath(const std::string& location, const std::string& platform);

// True when an error with `code` means the user must choose another
// directory.
bool NeedsPathSelection(const std::string& code);

// A directory to offer instead of `product_directory`: the directory itself
// when it is free or holds this product, else the first free "name (N)"
// beside it. `same_as_location` tells that `product_directory` is the
// location the user entered, whose existing files are not taken for an
// installation. Never throws; falls back to `product_directory`.
std::filesystem::path SuggestedWindowsDirectory(const std::filesystem::path& product_directory,
                                                const std::string& product_id,
                                                bool same_as_location);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_LOCATION_RULES_H_
