/*
 * Checks that the named backend is this build's libcurl with TLS support and an https protocol
 * entry; any name other than "CURL" is refused before libcurl is asked.
 */
#include "platform/web_backend.h"

#include <cstring>

#include <curl/curl.h>

namespace installer {
namespace {

constexpr std::string_view kBackendName = "CURL";

}  // namespace

bool WebBackendAvailable(std::string_view name) {
  if (name != kBackendName) return false;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return false;
  for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol) {
    if (std::strcmp(*protocol, "https") == 0) return true;
  }
  return false;
}

}  // namespace installer
