// The directory the product itself goes into for a location the user named.
#ifndef INSTALLER_UI_PRODUCT_DIRECTORY_H_
#define INSTALLER_UI_PRODUCT_DIRECTORY_H_

#include <filesystem>

namespace installer {

// The root and an existing, non-empty directory that is not already one of
// our installs get a product folder appended; everything else (a product
// folder already, a new or empty directory, our own install) is kept.
std::filesystem::path ProductDirectory(const std::filesystem::path& path);

}  // namespace installer

#endif  // INSTALLER_UI_PRODUCT_DIRECTORY_H_
