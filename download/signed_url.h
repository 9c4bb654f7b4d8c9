// A short-lived signed download address and the two rules the download
// service applies to it: whether it belongs to a file of the manifest, and
// whether it may still be used. Plain values and pure functions.
#ifndef INSTALLER_DOWNLOAD_SIGNED_URL_H_
#define INSTALLER_DOWNLOAD_SIGNED_URL_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace installer {

struct SignedUrl {
  std::string file_url;  // the manifest's URL of the file the signature is for
  std::string url;       // file_url + "?sign=" + signature
  // When the answer was accepted on this machine. The lifetime runs on the
  // monotonic clock, so a wall clock set wrong neither shortens nor extends it.
  std::chrono::steady_clock::time_point issued;
  std::int32_t ttl_seconds = 0;  // 1 to 86400 once accepted
};

// Throws "authorize-invalid" unless `signed_url` is exactly `file_url`
// followed by "?sign=" and 1 to 256 characters from [A-Za-z0-9-]. A file URL
// that already has a query or fragment is never signable: the signed form
// would change what the manifest named.
void CheckSignedUrl(const std::string& file_url, const std::string& signed_url);

// True while at least `margin` of the signature's lifetime is left (strictly
// more: exactly `margin` left is not fresh).
bool Fresh(const SignedUrl& signed_url, std::chrono::steady_clock::time_point now,
           std::chrono::seconds margin);

}  // namespace installer

#endif  // INSTALLER_DOWNLOAD_SIGNED_URL_H_
