// How the installer reads what the download authorization service answered:
// the meaning of each status, the Retry-After header and the strict reading
// of a 200 answer. Pure functions over untrusted input; they never read past
// what they are given and fail only with PreflightError.
#ifndef INSTALLER_DOWNLOAD_AUTHORIZE_ANSWER_H_
#define INSTALLER_DOWNLOAD_AUTHORIZE_ANSWER_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/preflight_error.h"
#include "download/signed_url.h"

namespace installer {

// Answers longer than this are refused while they arrive.
inline constexpr std::size_t kAuthorizeAnswerLimit = 65536;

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

#endif  // INSTALLER_DOWNLOAD_AUTHORIZE_ANSWER_H_
