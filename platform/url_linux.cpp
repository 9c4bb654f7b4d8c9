// libcurl's URL API; the flags are the ones that keep the text as written:
// any scheme is read (the caller judges it), dot segments stay in the path.
#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace installer {
namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// The part's text, or nullopt when the URL has none.
std::optional<std::string> Part(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<UrlParts> ReadUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (handle == nullptr ||
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = Part(handle.get(), CURLUPART_SCHEME).value_or("");
  parts.has_user_info = Part(handle.get(), CURLUPART_USER) || Part(handle.get(), CURLUPART_PASSWORD) ||
                        Part(handle.get(), CURLUPART_OPTIONS);
  parts.host = Part(handle.get(), CURLUPART_HOST).value_or("");
  parts.has_zone = Part(handle.get(), CURLUPART_ZONEID).has_value();
  parts.port = Part(handle.get(), CURLUPART_PORT).value_or("");
  parts.path = Part(handle.get(), CURLUPART_PATH).value_or("");
  parts.query = Part(handle.get(), CURLUPART_QUERY);
  parts.fragment = Part(handle.get(), CURLUPART_FRAGMENT);
  return parts;
}

}  // namespace installer
