// URLs as the HTTP layer reads them: libcurl's URL API, the same parser that
// later fetches them, so that a URL is never judged by one reading and
// fetched by another.
#ifndef INSTALLER_PLATFORM_URL_H_
#define INSTALLER_PLATFORM_URL_H_

#include <optional>
#include <string>

namespace installer {

struct UrlParts {
  std::string scheme;  // lower case
  bool has_user_info = false;  // a user name, password or login options, even empty
  std::string host;    // an IPv6 literal keeps its brackets
  bool has_zone = false;  // an IPv6 zone ("%25eth0")
  std::string port;    // decimal as read; empty when none is written
  std::string path;    // as written: dot segments are kept
  std::optional<std::string> query;
  std::optional<std::string> fragment;  // an empty fragment reads as none
};

// Reads an absolute URL of any scheme; nullopt when the parser refuses it.
// Never throws. Safe on any thread.
std::optional<UrlParts> ReadUrl(const std::string& url);

}  // namespace installer

#endif  // INSTALLER_PLATFORM_URL_H_
