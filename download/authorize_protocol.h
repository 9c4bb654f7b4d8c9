// The wire protocol of the download authorization service, apart from the
// transport: the endpoint built from the configured origin, the request
// body, the meaning of each answer status and the strict reading of a 200
// answer. Pure functions, so that every rule can be exercised directly.
#ifndef INSTALLER_DOWNLOAD_AUTHORIZE_PROTOCOL_H_
#define INSTALLER_DOWNLOAD_AUTHORIZE_PROTOCOL_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/preflight_error.h"
#include "download/signed_url.h"
#include "manifest/release_manifest.h"
#include "preflight/preflight_records.h"

namespace installer {

// Answers longer than this are refused while they arrive.
inline constexpr std::size_t kAuthorizeAnswerLimit = 65536;

// "<origin>/installer/v1/download-url" for an origin of scheme, host and
// optional port (one trailing "/" allowed). Throws "api-invalid" for an
// origin with any path, query or fragment, or whose endpoint fails the URL
// rules (HTTPS; in test mode plain HTTP to 127.0.0.1 only).
std::string AuthorizeEndpoint(const std::string& api_origin, bool test_mode);

// Throws "preview-access" when `version` is a pre-release (contains "-")
// and `preview_token` is not exactly 64 lower-case hexadecimal digits.
void CheckPreviewToken(const std::string& version, const std::string& preview_token);

// True when `version` is a pre-release, whose requests carry the token.
bool IsPreRelease(const std::string& version);

// The request body: a compact JSON object with the five members "arch",
// "manifest_sha256", "name", "platform" and "version", keys sorted, UTF-8
// written as is. The service compares it byte for byte.
std::string AuthorizeRequestBody(const PreflightResult& result, const ReleaseFile& file);

// The value of a Retry-After header: 1 to 6 ASCII digits read as decimal
// seconds; anything else (an HTTP date included) gives -1.
int RetryAfterSeconds(std::string_view value);

// The error of a finished request from its status (0: no response), whether
// the transfer completed, and the Retry-After seconds (-1: none). Empty only
// for a completed 200, whose body is then read with ReadAuthorizeAnswer.
std::optional<PreflightError> AuthorizeStatusError(int status, bool completed, int retry_after);

// Reads the body of a 200 answer for the file at `file_url`: a JSON object
// whose "data" object holds a string "url" that CheckSignedUrl accepts, a
// string "expires_at" of the form "dddd-dd-ddTdd:dd:ddZ" and an integer
// "ttl_seconds" from 1 to 86400; other members are ignored. Throws
// "authorize-invalid". The result is issued at `issued`.
SignedUrl ReadAuthorizeAnswer(std::string_view body, const std::string& file_url,
                              std::chrono::steady_clock::time_point issued);

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_AUTHORIZE_PROTOCOL_H_
