// What the demo product knows about itself: the bundle it was started from
// and the release version that bundle's Info.plist declares. No window
// toolkit here, so the reading can be checked without a display.
#ifndef INSTALLER_TOOLS_DEMO_PRODUCT_PRODUCT_INFO_H_
#define INSTALLER_TOOLS_DEMO_PRODUCT_PRODUCT_INFO_H_

#include <filesystem>
#include <optional>
#include <string>

namespace installer::demo_product {

// The bundle whose Contents/MacOS holds this process's executable, or
// nullopt when the program runs from anywhere else.
std::optional<std::filesystem::path> OwnBundle();

// The release version of `bundle`: "TQReleaseVersion" when present, else
// "CFBundleShortVersionString"; empty when neither can be read.
std::string BundleReleaseVersion(const std::filesystem::path& bundle);

}  // namespace installer::demo_product

#endif  // INSTALLER_TOOLS_DEMO_PRODUCT_PRODUCT_INFO_H_
