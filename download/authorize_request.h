// What the installer sends to the download authorization service: the
// endpoint built from the configured origin, the pre-release token rule and
// the request body. Pure functions.
#ifndef INSTALLER_DOWNLOAD_AUTHORIZE_REQUEST_H_
#define INSTALLER_DOWNLOAD_AUTHORIZE_REQUEST_H_

#include <string>

#include "manifest/release_manifest.h"
#include "preflight/preflight_records.h"

namespace installer {

// "<origin>/installer/v1/download-url" for an origin of scheme, host and
// optional port (one trailing "/" allowed). Throws "api-invalid" for an
// origin with any path, query or fragment, or whose endpoint fails the URL
// rules (HTTPS; in test mode plain HTTP to 127.0.0.1 only).
std::string AuthorizeEndpoint(const std::string& api_origin, bool test_mode);

// True when `version` is a pre-release, whose requests carry the token.
bool IsPreRelease(const std::string& version);

// Throws "preview-access" when `version` is a pre-release (contains "-")
// and `preview_token` is not exactly 64 lower-case hexadecimal digits.
void CheckPreviewToken(const std::string& version, const std::string& preview_token);

// The request body: a compact JSON object with the five members "arch",
// "manifest_sha256", "name", "platform" and "version", keys sorted, UTF-8
// written as is. The service compares it byte for byte.
std::string AuthorizeRequestBody(const PreflightResult& result, const ReleaseFile& file);

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_AUTHORIZE_REQUEST_H_
