// The build configuration: constants compiled into the program. Each build
// variant (release, local test, screenshot) links its own definitions; the
// values are never read from the environment or the command line.
#ifndef INSTALLER_APP_BUILD_CONFIG_H_
#define INSTALLER_APP_BUILD_CONFIG_H_

#include <string_view>

namespace installer::config {

extern const std::string_view kApplicationName;     // toolkit application name, data directory
extern const std::string_view kVendorName;
extern const std::string_view kProductId;
extern const std::string_view kReleaseFeedUrl;
extern const std::string_view kInstallerVersion;
extern const std::string_view kReleaseChannel;
extern const std::string_view kAuthorizationApiOrigin;
extern const std::string_view kPreviewAccessToken;
extern const std::string_view kPublisherTeamId;
extern const std::string_view kPrivilegedHelperPath;  // relative to the bundle's Contents
extern const std::string_view kAssetsFolder;          // inside the bundle's Resources
extern const std::string_view kInterfaceFont;
extern const std::string_view kRequiredWebBackend;
extern const std::string_view kDownloadPageUrl;       // official download page, ends in "/download/"
extern const int kManifestTimeoutMs;
extern const int kDownloadStallTimeoutMs;
extern const int kDownloadRetryBaseDelayMs;

// The CFBundleIdentifier of the product's bundle and of the test product's.
// The same in every variant, so they are defined here: libraries that only
// need them do not depend on a config library being linked after them.
inline constexpr std::string_view kBundleIdentifier = "com.velora-cindral.pelmark";
inline constexpr std::string_view kTestBundleIdentifier = "com.velora-cindral.pelmark.installer-test";
// The product id of the test product, which installs under the test bundle
// name and identifier instead of the product's.
inline constexpr std::string_view kTestProductId = "velora-cindral-pelmark-installer-test";
// The code-signing identifiers of the privileged helper, for the product and
// the test product, which a signature requirement names.
inline constexpr std::string_view kHelperSigningIdentifier = "com.velora-cindral.pelmark.installer-helper";
inline constexpr std::string_view kTestHelperSigningIdentifier =
    "com.velora-cindral.pelmark.installer-test.helper";

// Test and screenshot settings: empty in release builds.
extern const std::string_view kTestFeedUrl;
extern const std::string_view kTestAuthorizationApiOrigin;
extern const std::string_view kScreenshotOutputPath;
extern const std::string_view kScreenshotInstallLocation;
extern const std::string_view kScreenshotState;

// Settings of the Linux platform layer.
extern const std::string_view kHostOsVersion;         // the macOS version this host answers as
extern const std::string_view kAuthorizationTool;     // runs the administrator script as root (path and fixed arguments)
extern const std::string_view kSignatureToolPath;     // verifies code signatures inside that script
extern const std::string_view kDiskImageToolPath;     // attaches and detaches disk images (hdiutil)
extern const std::string_view kTrustAnchorPem;        // the signing anchor certificate

}  // namespace installer::config

#endif  // INSTALLER_APP_BUILD_CONFIG_H_
